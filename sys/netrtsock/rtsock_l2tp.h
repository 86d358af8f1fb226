#pragma once
// The L2TP configuration store and its routing-socket family (type 56,
// plain): per services card a global node and its tunnel groups, each
// with a blob copied from and to the requesting process and published as
// an ifstate record (types 36 and 32) for the card.

#include "ifjournal/ifs_l2tp_records.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtcb;

constexpr uint8_t RTS_L2TP_TYPE = 56, RTS_L2TP_VERSION = 92;
constexpr uint32_t RTS_L2TP_FIXLEN = 60;
enum : uint8_t { L2TP_OBJ_TUNNEL = 1, L2TP_OBJ_SESSION = 2, L2TP_OBJ_TUN_GROUP = 3,
	L2TP_OBJ_GLOBAL = 4 };

// The fixed part, in host byte order; the object kind is the header's
// last byte.
struct l2tp_msg {
	rts_msghdr hdr;
	uint8_t reserved0[4];
	uint8_t af;		// of the endpoints: IPv4 only
	uint8_t reserved1;
	uint16_t pic;
	uint8_t ifname_flag;
	uint8_t reserved2;
	uint16_t tun_grp_idx;
	uint16_t tunnel_id;
	uint16_t sid;
	uint32_t cfg_len;	// blob length; a get's buffer size; a reply's stored length
	uint32_t cfg_addr;	// the blob or buffer in the requesting process
	uint8_t reserved3[12];
};
static_assert(sizeof(l2tp_msg) == RTS_L2TP_FIXLEN);
static_assert(offsetof(l2tp_msg, af) == 28 && offsetof(l2tp_msg, pic) == 30);
static_assert(offsetof(l2tp_msg, tun_grp_idx) == 34 && offsetof(l2tp_msg, cfg_len) == 40);

// The cards' global nodes, made on first use.
extern patroot l2tp_global_root;
extern bool global_root_initialized;

l2tp_global_node *l2tp_get_global_node_from_idx(uint16_t pic);
l2tp_tun_group_node *l2tp_get_tunnel_group_node_from_idx(uint16_t pic, uint16_t tun_grp_idx);

int rts_l2tpmproc(void *message, mbuf **reply, rtcb *cb);
[[nodiscard]] int l2tp_global_request(const l2tp_msg *msg, l2tp_global_node **out);
[[nodiscard]] int l2tp_tunnel_group_request(const l2tp_msg *msg, l2tp_tun_group_node **out);

uint32_t l2tp_global_mlen(const l2tp_global_node *node);
uint32_t l2tp_tunnel_group_mlen(const l2tp_tun_group_node *node);
// Write over a copy of the request (the reply reuses its other fields).
uint32_t rts_l2tp_globalmput(int op, uint32_t seq, const l2tp_global_node *node, uint8_t *buf);
uint32_t rts_l2tp_tunnel_groupmput(int op, uint32_t seq, const l2tp_tun_group_node *node,
    uint8_t *buf);

void rts_l2tp_global_ifstate_attach(l2tp_global_node *node);
void rts_l2tp_global_ifstate_change(l2tp_global_node *node);
void rts_l2tp_global_ifstate_detach(l2tp_global_node *node, uint8_t *del_blob, uint16_t len);
void rts_l2tp_tun_group_ifstate_attach(l2tp_tun_group_node *node);
void rts_l2tp_tun_group_ifstate_change(l2tp_tun_group_node *node);
void rts_l2tp_tun_group_ifstate_detach(l2tp_tun_group_node *node, uint8_t *del_blob,
    uint16_t len);

// Registers types 36 and 32 (start-up).
void rts_l2tp_ifstate_init(void *);

} // namespace kernel
