#pragma once
// The MSS a listener uses per route table and per peer, and the MSS of
// one connection, as the routing daemons configure them with the
// TCP_MSS_TABLE socket option. The SYN cache looks the peer up; deleting a
// route table deletes its settings.

#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct tcpcb;
struct rtb;

MALLOC_DECLARE(M_TCPMSS);

// The option value, in host order as the daemons build it.
struct tcp_mss_record {
	uint8_t tmr_addr[16];	// IPv4 in the first 4 bytes, the rest zero
	uint16_t tmr_mss;
	uint16_t tmr_op;	// TCPMSS_OP_*
	uint16_t tmr_kind;	// TCPMSS_KIND_*
	uint8_t tmr_namelen;	// record length - 24
	char tmr_name[1];	// route table, NUL-terminated (kind 2)
};
static_assert(sizeof(tcp_mss_record) == 24);
static_assert(offsetof(tcp_mss_record, tmr_mss) == 16 && offsetof(tcp_mss_record, tmr_name) == 23);

enum : uint16_t { TCPMSS_OP_ADD = 1, TCPMSS_OP_DELETE = 2, TCPMSS_OP_CHANGE = 3 };
enum : uint16_t { TCPMSS_KIND_CONN = 1, TCPMSS_KIND_TABLE = 2 };
constexpr int TCPMSS_REC_CONN_LEN = 24;
constexpr int TCPMSS_REC_TABLE_MIN = 25;
constexpr int TCPMSS_REC_TABLE_MAX = 232;
constexpr int TCPMSS_NAME_MAX = 128;	// with the NUL
// Peer entries over all listeners and tables together: each costs kernel
// memory a daemon could otherwise grow without bound.
constexpr int TCPMSS_MAX_ENTRIES = 4096;
// A configured MSS is kept within what output can use: never below the
// floor of every MSS path, never the "follow the table" mark.
constexpr uint16_t TCPMSS_MSS_MIN = 64;
constexpr uint16_t TCPMSS_MSS_MAX = 0xfffe;
constexpr uint16_t TCPMSS_FOLLOW_TABLE = 0xffff;

// One peer's MSS.
struct tcpmss_entry {
	tcpmss_entry *tme_next;
	uint8_t tme_key[16];
	uint16_t tme_mss;
	uint8_t tme_refcnt;	// adds of the same MSS not yet deleted
};

// The settings of one listener in one table. Key: {u16 logical router,
// u8 family, u8 0, u16 local port (network order), table name with NUL}.
constexpr int TCPMSS_KEY_MAX = 6 + TCPMSS_NAME_MAX;
struct tcpmss_rtb_aux {
	tcpmss_rtb_aux *tma_next;
	uint8_t tma_key[TCPMSS_KEY_MAX];
	int tma_keylen;		// name length + 7
	tcpmss_entry *tma_entries;
};

// The settings of every listener; exists only while some node does.
struct tcpmss_root {
	tcpmss_rtb_aux *tmr_nodes;
	int tmr_entries;	// over all nodes, at most TCPMSS_MAX_ENTRIES
};
extern tcpmss_root *tcpmss_rtb_aux_root;

// Applies one record to the connection (its PCB locked): 0, EINVAL for a
// malformed record, EPERM for table settings from an unprivileged socket,
// ENOMEM without memory, ENOBUFS beyond the entry limit. len: the option's
// length.
[[nodiscard]] int tcpmss_set_mssinfo(tcpcb *tp, const tcp_mss_record *rec, int len);

[[nodiscard]] int tcpmss_rtb_aux_init();
[[nodiscard]] int tcpmss_init_rtb_aux_node(tcpmss_rtb_aux **node, uint8_t lr_index,
    uint16_t local_port, int family, const char *name);
tcpmss_rtb_aux *tcpmss_find_rtb_aux_node(uint8_t lr_index, uint16_t local_port, int family,
    const char *name);
[[nodiscard]] int tcpmss_init_mssinfo_node(tcpmss_entry **entry, const tcp_mss_record *rec);
tcpmss_entry *tcpmss_find_mssinfo_node(tcpmss_rtb_aux *node, const uint8_t *address);
void tcpmss_delete_mssinfo_node(tcpmss_rtb_aux *node, tcpmss_entry *entry);

} // namespace kernel
