#pragma once
// Passive-monitoring instances and their ifstate records (type 19). The
// forwarding-engine peers own the instances (netpfe/families/pfe_monitor.h): their
// tree, their resolution to a device and unit, and the relay to the
// engines and PICs (IPC type 19). The routing socket serves the monitor
// (43) and monitoring-state (44) messages, reports to listeners and writes
// the records. Both read the layouts here and reach each other only
// through the two hook records below. The message layouts and their
// checked parsing are netrtsock-free and live beside them
// (ifjournal/ifs_monitor_msg.cc).

#include "ifjournal/rtsock_ifstate.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct ifd;
struct ifl;
struct socket;

constexpr int IFS_TYPE_MONITOR = 19;
constexpr uint8_t RTS_MON_TYPE = 43, RTS_MON_VERSION = 91;
constexpr uint8_t RTS_MON_STATE_TYPE = 44, RTS_MON_STATE_VERSION = 89;
constexpr uint32_t RTS_MON_FIXLEN = 276, RTS_MON_STATE_FIXLEN = 44;
constexpr uint32_t MON_NAME_MAX = 60;		// characters, without the terminator
constexpr uint32_t MON_TEXT_MAX = 32;		// with the terminator
constexpr uint32_t MON_MAX_DEST = 8;
constexpr uint32_t MON_KEY_LEN = 68;
constexpr uint32_t MON_ADDR_LEN = 16;
constexpr uint32_t MON_ADDR_BITS = 128;
constexpr uint32_t MON_STATE_BLOCKS = 5;
constexpr uint8_t MON_STATE_BLOCK_LEN[MON_STATE_BLOCKS] = {24, 40, 48, 48, 24};
constexpr uint32_t MON_STATE_REPLY_LEN = 200;	// the engines' reply payload

// The monitoring-state message (type 44) as it crosses the routing socket:
// the common 24-byte header under this message's field names, then the
// fixed part. A request's interface name follows at fixed_len; a reply's
// present blocks follow in bit order, each block_len[i] long.
struct rts_mon_state_msg {
	uint32_t format;
	uint8_t version, type, op, flags;
	uint32_t rtsms_msglen;
	uint32_t seq;
	uint32_t origin;
	uint16_t fixed_len;		// 44
	uint16_t aux;
	uint32_t query;			// the engine's first reply word
	uint32_t ifd_index;		// used when no name is given
	uint32_t block_mask;		// bits 0-4: blocks wanted, or present
	uint16_t reserved;
	uint8_t name_len;		// request: name with its terminator, or 0
	uint8_t block_len[MON_STATE_BLOCKS];
};
static_assert(sizeof(rts_mon_state_msg) == RTS_MON_STATE_FIXLEN);
static_assert(offsetof(rts_mon_state_msg, rtsms_msglen) == 8 &&
    offsetof(rts_mon_state_msg, fixed_len) == 20 && offsetof(rts_mon_state_msg, query) == 24);
static_assert(offsetof(rts_mon_state_msg, block_mask) == 32 &&
    offsetof(rts_mon_state_msg, name_len) == 38 && offsetof(rts_mon_state_msg, block_len) == 39);

// The instance key: device name (zero padded), unit, monitor type, key word.
struct mon_key {
	char name[MON_NAME_MAX];
	uint16_t unit;
	uint8_t monitor_type;
	uint8_t zero;
	uint32_t instance_key;
};
static_assert(sizeof(mon_key) == MON_KEY_LEN);

// The parameters of an instance, as kept in its node and copied into a
// deleted record.
struct mon_params {
	uint16_t name_len;		// with the terminator
	uint32_t collector_select;
	uint32_t count;			// destinations, 0..8
	uint8_t dst[MON_MAX_DEST][MON_ADDR_LEN];
	uint16_t dplen[MON_MAX_DEST];
	uint16_t dport[MON_MAX_DEST];
	uint8_t format[MON_MAX_DEST];
	uint8_t src[MON_ADDR_LEN];
	char text[MON_TEXT_MAX];
	uint16_t splen;
	uint16_t text_len;		// with the terminator, at most 32
	uint16_t sport;
	uint16_t group_idx;
	uint16_t inactive_timeout;
	uint16_t active_timeout;
	uint16_t tcp_fin_timeout;
	uint16_t aggr_export_interval;
	uint8_t proto;
	uint8_t eng_type;
	uint8_t eng_id;
	uint32_t iif_index;
	uint32_t oif_index;
	uint32_t as_type;
	uint32_t aggr_types;
	uint32_t caida_compliant;
	uint32_t sample_rate;
};

// One monitoring instance (M_MONITORING), in the owner's tree by its key.
struct mon_node {
	patnode intf_patnode;
	mon_key key;			// follows the node: the tree's key
	uint32_t ifd_index;		// 0xffff when unresolved
	uint32_t ifl_index;		// all ones when unresolved
	uint32_t fpc;
	uint32_t pic;
	uint8_t resolved;
	uint8_t last_op;
	mon_params p;
	rts_ifstate *ifs;		// the instance's record
};
static_assert(offsetof(mon_node, key) == sizeof(patnode));
constexpr uint32_t MON_IFD_UNRESOLVED = 0xffff, MON_IFL_UNRESOLVED = 0xffffffffu;

// The deletion identity (356 bytes, M_IFSTATE, zeroed), in this order.
struct mon_del_ident {
	char name[MON_NAME_MAX];
	uint16_t unit;
	uint32_t ifd_index;
	uint32_t ifl_index;
	uint32_t nic;
	uint32_t pic;
	uint8_t valid;
	uint16_t name_len;
	uint32_t collector_select;
	uint32_t count;
	uint8_t dst[MON_MAX_DEST][MON_ADDR_LEN];
	uint16_t dplen[MON_MAX_DEST];
	uint16_t dport[MON_MAX_DEST];
	uint8_t format[MON_MAX_DEST];
	uint8_t src[MON_ADDR_LEN];
	char text[MON_TEXT_MAX];
	uint16_t splen;
	uint16_t text_len;
	uint16_t sport;
	uint16_t group_idx;
	uint16_t inactive_timeout;
	uint16_t active_timeout;
	uint16_t tcp_fin_timeout;
	uint16_t aggr_export_interval;
	uint8_t proto;
	uint8_t eng_type;
	uint8_t eng_id;
	uint8_t monitor_type;
	uint32_t instance_key;
	uint32_t iif_index;
	uint32_t oif_index;
	uint32_t as_type;
	uint32_t aggr_types;
	uint32_t caida_compliant;
	uint32_t sample_rate;
};
static_assert(sizeof(mon_del_ident) == 356);
static_assert(offsetof(mon_del_ident, instance_key) == 328);

struct rts_monitor_ifstate {
	rts_ifstate ifs;
	mon_del_ident *del;
	uint64_t ackmask;
};
static_assert(sizeof(void *) != 4 || sizeof(rts_monitor_ifstate) == 72);

inline mon_node *
mon_node_of(rts_ifstate *record)
{
	if (record == nullptr || record->rts_ifs_ptr == nullptr)
		return nullptr;
	return reinterpret_cast<mon_node *>(reinterpret_cast<char *>(record->rts_ifs_ptr) -
	    offsetof(mon_node, ifs));
}

// ----- messages (ifjournal/ifs_monitor_msg.cc)

// A type-43 message whose every length was checked against its bytes:
// the fixed part's fields and the tail's items located.
struct mon_msg_view {
	const uint8_t *msg;
	uint32_t len;
	uint8_t op;
	mon_key key;
	mon_params p;
};
// Checks and reads a monitor message: 0, EMSGSIZE (40) for lengths that
// do not fit the message, EINVAL (22) for a fixed part below 276, a
// count above 8, a name longer than 60, a prefix longer than 128 bits, a
// text longer than 32 or length fields that disagree with their strings.
// Nothing is read before its length is checked.
[[nodiscard]] int mon_msg_parse(const uint8_t *msg, uint32_t len, mon_msg_view *out);

// The message length of an instance (its key and parameters) and, with a
// buffer, its writing: every field but the header's first 20 bytes (the
// total length included); the bytes written.
uint32_t get_monitoring_params(uint8_t *buf, const mon_key &key, const mon_params &p);
void mon_del_ident_fill(mon_del_ident *id, const mon_node *node);
uint32_t get_monitor_params_from_ident(uint8_t *buf, const mon_del_ident *id);
// Whole messages: an instance's (operation and sequence given) and a
// deleted record's (operation 3, sequence 0), header included; with a
// null buffer their lengths.
uint32_t rts_mon_mput(int op, uint32_t seq, const mon_node *node, uint8_t *buf);
uint32_t mon_msg_len(const mon_node *node);
uint32_t rts_mon_mlen(const mon_node *node);
uint32_t rts_mon_delmput(const mon_del_ident *id, uint8_t *buf);
uint32_t rts_mon_delmlen(const mon_del_ident *id);

// The engines' state reply (IPC 19 subtypes 5 and 8), in host order.
struct mon_state_reply {
	uint32_t query;
	uint32_t ifd_index;
	uint32_t flags;
	uint16_t slot;
	uint16_t seq;
	uint8_t blocks[MON_STATE_REPLY_LEN - 16];	// as received
};
void mon_state_reply_from_wire(mon_state_reply *r, const uint8_t *payload);
uint32_t mon_state_msg_len(const mon_state_reply *r);
// Writes the type-44 reply (mon_state_msg_len bytes): the bytes written.
uint32_t rts_mon_state_mput(int op, uint32_t seq, const mon_state_reply *r, uint8_t *buf);

// ----- hooks

// What the monitoring owner asks of the routing socket: listeners' reports
// (op 1 add, 2 change, 3 delete), the record's attach, change and detach,
// the state report to listeners, the delivery of a state reply to the
// socket that asked (only while it is still an open routing socket; the
// message is taken either way).
struct rts_monitor_ops {
	void (*report)(int op, mon_node *node);
	void (*attach)(mon_node *node);
	void (*change)(mon_node *node);
	void (*detach)(mon_node *node);
	void (*state_report)(int op, const mon_state_reply *reply);
	void (*state_deliver)(socket *so, mbuf *msg);
};
extern const rts_monitor_ops *rts_monitor_hooks;

// What the routing socket asks of the owner, which installs it at start-up:
// the monitor request (its instance for gets) and the state request of a
// socket (asynchronous: the reply is delivered later, never waited for).
// The owner follows the interface layer's changes as a device and unit
// watcher (ifjournal/ifs_if_watch.h).
struct pfe_monitor_owner_ops {
	int (*request)(const mon_msg_view *msg, mon_node **out);
	int (*state_request)(const uint8_t *msg, uint32_t len, socket *so, bool wait);
};
extern const pfe_monitor_owner_ops *pfe_monitor_owner;

} // namespace kernel
