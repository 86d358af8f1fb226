#pragma once
// Route messages to the forwarding engines (PFE IPC type 9): route tables,
// prefixes, prefix statistics, route class-of-service entries and
// name-table classes. Payload integers are big-endian; every builder
// zero-fills its payload first, so bytes no field names are 0.

#include "ifjournal/ifs_peer_report.h"
#include "sys/types.h"

namespace kernel {

struct pfe_peer;
struct pfestat_req;
struct rt;
struct rtb;
struct rtdata;
struct rt_cos_data;
struct rts_ifstate;

enum : uint16_t {
	RT_IPC_PREFIX_ADD = 1,
	RT_IPC_PREFIX_DELETE = 2,
	RT_IPC_PREFIX_CHANGE = 3,
	RT_IPC_PREFIX_STATS = 4,
	RT_IPC_PREFIX_STATS_REPLY = 5,
	RT_IPC_DISCARD_SAMPLE = 6,
	RT_IPC_COS_ADD = 7,
	RT_IPC_COS_DELETE = 8,
	RT_IPC_TABLE_ADD = 9,
	RT_IPC_TABLE_CHANGE = 10,
	RT_IPC_TABLE_DELETE = 11,
	RT_IPC_CLASS_ADD = 12,
	RT_IPC_CLASS_DELETE = 13,
};

constexpr int RT_IPC_TABLE_NAMEMAX = 127;

// The VPLS words come from the VPLS layer (if_pfe_vpls): its two
// attribute words for every VPLS table, its parameters and tags only in
// the add of a table of proto 27. The table records keep no cookie.
struct rt_ipc_table_add {
	uint32_t ifl_index;	// the table's local logical interface, 0 without
	uint32_t rtb_cookie;
	uint32_t vpls_token;
	uint16_t rtb_id;
	uint16_t flags;
	uint16_t attr;
	uint16_t rtb_params[4];
	uint16_t local_ch;
	uint16_t vpls_flags;
	uint8_t reserved0[2];
	uint32_t vpls_param1;
	uint32_t vpls_param0;
	uint32_t vpls_param3;
	uint16_t rtb_vpls_tags[4];
	uint16_t rtb_ext[3];
	uint8_t namelen;
	uint8_t proto;
	uint8_t reserved1;
	char name[131];
};
static_assert(sizeof(rt_ipc_table_add) == 192);
static_assert(offsetof(rt_ipc_table_add, rtb_params) == 18);
static_assert(offsetof(rt_ipc_table_add, local_ch) == 26);
static_assert(offsetof(rt_ipc_table_add, vpls_param1) == 32);
static_assert(offsetof(rt_ipc_table_add, rtb_vpls_tags) == 44);
static_assert(offsetof(rt_ipc_table_add, rtb_ext) == 52);
static_assert(offsetof(rt_ipc_table_add, rtb_cookie) == 4);
static_assert(offsetof(rt_ipc_table_add, rtb_id) == 12);
static_assert(offsetof(rt_ipc_table_add, namelen) == 58);
static_assert(offsetof(rt_ipc_table_add, name) == 61);

struct rt_ipc_table_change {
	uint32_t rtb_cookie;
	uint32_t vpls_token;
	uint16_t rtb_id;
	uint16_t flags;
	uint16_t attr;
	uint16_t rtb_params[4];
	uint16_t vpls_flags;
	uint16_t rtb_ext[3];
	uint8_t namelen;
	uint8_t proto;
	uint8_t reserved;
	char name[159];
};
static_assert(sizeof(rt_ipc_table_change) == 192);
static_assert(offsetof(rt_ipc_table_change, rtb_params) == 14);
static_assert(offsetof(rt_ipc_table_change, rtb_id) == 8);
static_assert(offsetof(rt_ipc_table_change, vpls_flags) == 22);
static_assert(offsetof(rt_ipc_table_change, rtb_ext) == 24);
static_assert(offsetof(rt_ipc_table_change, namelen) == 30);
static_assert(offsetof(rt_ipc_table_change, name) == 33);

struct rt_ipc_table_delete {
	uint16_t rtb_id;
	uint8_t proto;
	uint8_t reserved0;
	uint32_t reserved1;
};
static_assert(sizeof(rt_ipc_table_delete) == 8);

// Prefix add and change; the key and any attribute block follow.
struct rt_ipc_prefix {
	uint32_t nh_index;
	uint32_t ifindex;
	uint32_t list_id;
	uint16_t cos_index;
	uint16_t plen;
	uint16_t table_id;
	uint16_t rt_aux2;
	uint16_t rt_aux3;
	uint16_t rt_flags;
	uint8_t reserved;
	uint8_t kind;
	uint8_t rt_pfe_proto;
	uint8_t flags;
	uint32_t rt_aux4;
};
static_assert(sizeof(rt_ipc_prefix) == 32);
static_assert(offsetof(rt_ipc_prefix, cos_index) == 12);
static_assert(offsetof(rt_ipc_prefix, rt_flags) == 22);
static_assert(offsetof(rt_ipc_prefix, kind) == 25);
static_assert(offsetof(rt_ipc_prefix, rt_aux2) == 18 && offsetof(rt_ipc_prefix, rt_aux3) == 20);
static_assert(offsetof(rt_ipc_prefix, rt_pfe_proto) == 26);
static_assert(offsetof(rt_ipc_prefix, rt_aux4) == 28);

struct rt_ipc_prefix_delete {
	uint32_t ifindex;
	uint16_t plen;
	uint16_t table_id;
	uint8_t rt_pfe_proto;
	uint8_t flags;
	uint8_t reserved[2];
	uint32_t rt_aux4;
};
static_assert(sizeof(rt_ipc_prefix_delete) == 16);
static_assert(offsetof(rt_ipc_prefix_delete, rt_pfe_proto) == 8);
static_assert(offsetof(rt_ipc_prefix_delete, rt_aux4) == 12);

struct rt_ipc_prefix_stats {
	uint16_t request_id;
	uint16_t peer;
	uint16_t plen;
	uint16_t table_id;
	uint8_t proto;
	uint8_t reserved[3];
	uint32_t uniquifier;
};
static_assert(sizeof(rt_ipc_prefix_stats) == 16);

struct rt_ipc_prefix_stats_reply {
	uint32_t counters[8];	// u64 pairs: second 0, second 1, first 0, first 1
	uint16_t request_id;
	uint16_t peer;
	uint16_t echo1;
	uint16_t echo2;
};
static_assert(sizeof(rt_ipc_prefix_stats_reply) == 40);
static_assert(offsetof(rt_ipc_prefix_stats_reply, request_id) == 32);

struct rt_ipc_cos_add {
	uint16_t index;
	uint16_t value;
	uint8_t queue[8];	// class 0 priority 0, class 0 priority 1, ...
};
static_assert(sizeof(rt_ipc_cos_add) == 12);

struct rt_ipc_cos_delete {
	uint16_t index;
	uint16_t reserved;
};
static_assert(sizeof(rt_ipc_cos_delete) == 4);

struct rt_ipc_class_add {
	uint8_t table;
	char name[64];
	uint8_t reserved;
	uint16_t index;
};
static_assert(sizeof(rt_ipc_class_add) == 68);
static_assert(offsetof(rt_ipc_class_add, index) == 66);

struct rt_ipc_class_delete {
	uint8_t table;
	uint8_t reserved;
	uint16_t index;
};
static_assert(sizeof(rt_ipc_class_delete) == 4);

// The flag byte of prefix messages.
constexpr uint8_t RT_IPC_F_VARDATA = 0x01;
// Route flags never sent to the engines.
constexpr uint16_t RT_IPC_FLAGS_SENT = 0xae7f;

const char *rt_ipc_get_subtype_string(uint32_t subtype);

// Variable data: the key, then (for route data of the opaque kind whose
// type word has bit 0x2000) one attribute block: u16 type (low 12 bits of
// the type word), u16 length L, L bytes, padded to 4. The opaque data's
// length is the low 16 bits of its request word.
uint32_t rt_pfe_variable_data_len(uint16_t plen, const rtdata *data);
// Writes the key and the block at dst; sets the flag bit when a block
// went. Returns the bytes written.
uint32_t rt_pfe_copy_variable_data(const uint8_t *key, uint16_t plen, uint8_t *dst,
    const rtdata *data, uint8_t *flag_byte);

// Builders: 0 when sent, or when the peer does not take the subtype;
// ENOMEM when the message cannot be built; otherwise peer_send's result.
[[nodiscard]] int rt_msg_table_add(pfe_peer *peer, uint8_t proto, const rtb *t);
[[nodiscard]] int rt_msg_table_change(pfe_peer *peer, uint8_t proto, const rtb *t);
[[nodiscard]] int rt_msg_table_delete(pfe_peer *peer, uint8_t proto, uint16_t table_id);
[[nodiscard]] int rt_msg_prefix_add(pfe_peer *peer, uint8_t proto, const rt *r, const void *nh,
    uint16_t table_id);
[[nodiscard]] int rt_msg_prefix_change(pfe_peer *peer, uint8_t proto, const rt *r,
    const void *nh, uint16_t table_id);
[[nodiscard]] int rt_msg_prefix_delete(pfe_peer *peer, uint8_t proto, const rt *r,
    uint16_t table_id);
[[nodiscard]] int rt_msg_prefix_delete_with_ifstate(pfe_peer *peer, rts_ifstate *record);
[[nodiscard]] int rt_msg_prefix_stats(uint8_t proto, uint16_t plen, const uint8_t *key,
    uint16_t request_id, uint16_t table_id, const rt *r, pfestat_req *request);
[[nodiscard]] int rt_msg_cos_add(pfe_peer *peer, const rt_cos_data *entry);
[[nodiscard]] int rt_msg_cos_delete(pfe_peer *peer, uint16_t index);
[[nodiscard]] int rt_msg_class_add(pfe_peer *peer, uint8_t table, const char *name,
    uint16_t index);
[[nodiscard]] int rt_msg_class_delete(pfe_peer *peer, uint8_t table, uint16_t index);

} // namespace kernel
