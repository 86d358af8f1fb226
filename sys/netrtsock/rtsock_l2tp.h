#pragma once
// The L2TP configuration store and its routing-socket family (type 56,
// plain): per services card a global node, its tunnel groups, their
// tunnels and the tunnels' sessions, each with a blob copied from and to
// the requesting process and published as an ifstate record (types 36,
// 32, 30, 31) for the card; each tunnel holds a route that steers its
// UDP traffic to the card.

#include "ifjournal/ifs_l2tp_records.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/types.h"

namespace kernel {

struct ifl;
struct mbuf;
struct rt;
struct rtcb;

constexpr uint8_t RTS_L2TP_TYPE = 56, RTS_L2TP_VERSION = 92;
constexpr uint32_t RTS_L2TP_FIXLEN = 60;
// An IPv4 endpoint in a request's tail and in replies.
constexpr uint32_t L2TP_SOCKADDR_LEN = 16;
constexpr uint32_t RTS_L2TP_TUNNEL_LEN = RTS_L2TP_FIXLEN + 2 * L2TP_SOCKADDR_LEN;
constexpr uint32_t RTS_L2TP_SESSION_LEN = RTS_L2TP_FIXLEN + L2TP_SOCKADDR_LEN;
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
static_assert(offsetof(l2tp_msg, hdr.rtm_aux) == 23);

// The object kind (L2TP_OBJ_*) the message is about.
inline uint8_t
obj_kind(const l2tp_msg &m)
{
	return m.hdr.rtm_aux;
}

// A request's tail in host order: a tunnel's endpoints and, on an add,
// its services device's name; a session's tunnel's local endpoint.
struct l2tp_tail {
	uint32_t la, ra;
	uint16_t lp, rp;
	const char *ifname;	// NUL-terminated within the message, or null
};

// The cards' global nodes, made on first use.
extern patroot l2tp_global_root;
extern bool global_root_initialized;

l2tp_global_node *l2tp_get_global_node_from_idx(uint16_t pic);
l2tp_tun_group_node *l2tp_get_tunnel_group_node_from_idx(uint16_t pic, uint16_t tun_grp_idx);

int rts_l2tpmproc(void *message, mbuf **reply, rtcb *cb);
[[nodiscard]] int l2tp_global_request(const l2tp_msg *msg, l2tp_global_node **out);
[[nodiscard]] int l2tp_tunnel_group_request(const l2tp_msg *msg, l2tp_tun_group_node **out);
[[nodiscard]] int l2tp_tunnel_request(const l2tp_msg *msg, const l2tp_tail *tail,
    l2tp_tun_node **out);
[[nodiscard]] int l2tp_session_request(const l2tp_msg *msg, const l2tp_tail *tail,
    l2tp_ses_node **out);
l2tp_tun_node *l2tp_get_tunnel_node_from_key(patroot *tunnels, uint16_t tunnel_id, uint32_t la);
// A tunnel tree's node is its tunnel: the tree node comes first.
inline l2tp_tun_node *
patnode_to_l2tp_tun_node(patnode *p)
{
	static_assert(offsetof(l2tp_tun_node, l2tp_tun_node) == 0);
	return reinterpret_cast<l2tp_tun_node *>(p);
}
// The services device's unit 0: 0, or 2 when either is missing.
[[nodiscard]] int l2tp_check_ifl_from_pic(const char *name, ifl **out);

// The tunnel's route: 88 bits of local and remote address, the UDP
// protocol number and the local port, all in network order.
constexpr uint16_t L2TP_TUN_RT_PLEN = 88;
void l2tp_build_tun_rt_prefix(const l2tp_tun_node *t, uint8_t *key, uint16_t *plen);
// Installs the route through the services unit, or takes one more
// reference on the route another tunnel of the same key installed.
[[nodiscard]] int l2tp_tun_add_routes(l2tp_tun_node *t, ifl *services);
// Drops the tunnel's reference; the last one deletes the route.
int l2tp_tun_delete_routes(l2tp_tun_node *t);
// A route's reference count as the tunnels hold it, 0 for another.
uint16_t l2tp_tun_route_refs(const rt *r);

uint32_t l2tp_global_mlen(const l2tp_global_node *node);
uint32_t l2tp_tunnel_group_mlen(const l2tp_tun_group_node *node);
uint32_t l2tp_tunnel_mlen(const l2tp_tun_node *node);
uint32_t l2tp_session_mlen(const l2tp_ses_node *node);
// Write over a copy of the request (the reply reuses its other fields).
uint32_t rts_l2tp_globalmput(int op, uint32_t seq, const l2tp_global_node *node, uint8_t *buf);
uint32_t rts_l2tp_tunnel_groupmput(int op, uint32_t seq, const l2tp_tun_group_node *node,
    uint8_t *buf);
uint32_t rts_l2tp_tunnelmput(int op, uint32_t seq, const l2tp_tun_node *node, uint8_t *buf);
uint32_t rts_l2tp_sessionmput(int op, uint32_t seq, const l2tp_ses_node *node, uint8_t *buf);

void rts_l2tp_global_ifstate_attach(l2tp_global_node *node);
void rts_l2tp_global_ifstate_change(l2tp_global_node *node);
void rts_l2tp_global_ifstate_detach(l2tp_global_node *node, uint8_t *del_blob, uint16_t len);
void rts_l2tp_tun_group_ifstate_attach(l2tp_tun_group_node *node);
void rts_l2tp_tun_group_ifstate_change(l2tp_tun_group_node *node);
void rts_l2tp_tun_group_ifstate_detach(l2tp_tun_group_node *node, uint8_t *del_blob,
    uint16_t len);

void rts_l2tp_tunnel_ifstate_attach(l2tp_tun_node *node);
void rts_l2tp_tunnel_ifstate_change(l2tp_tun_node *node);
void rts_l2tp_tunnel_ifstate_detach(l2tp_tun_node *node, uint8_t *del_blob, uint16_t len);
void rts_l2tp_session_ifstate_attach(l2tp_ses_node *node);
void rts_l2tp_session_ifstate_change(l2tp_ses_node *node);
void rts_l2tp_session_ifstate_detach(l2tp_ses_node *node, uint8_t *del_blob, uint16_t len);

// Registers types 36, 32, 30 and 31 (start-up).
void rts_l2tp_ifstate_init(void *);
// Each type's free method: the deletion identity and its blob, then the
// record.
void rts_l2tp_global_ifstate_free(rts_ifstate *record);
void rts_l2tp_tun_group_ifstate_free(rts_ifstate *record);
void rts_l2tp_tunnel_ifstate_free(rts_ifstate *record);
void rts_l2tp_session_ifstate_free(rts_ifstate *record);

// The store on the console, for debugging: the cards (with their groups,
// when recurse), one card's groups (and their tunnels), one group's
// tunnels (and their sessions), one tunnel's sessions; each level's lines
// start with the prefix it is given.
void dump_global_cfg_tree(bool recurse);
void dump_tunnel_group_cfg_tree(uint16_t pic, bool recurse, const char *prefix);
void dump_tunnel_cfg_tree(uint16_t pic, uint16_t tun_grp_idx, bool recurse, const char *prefix);
void dump_session_cfg_tree(uint16_t pic, uint16_t tun_grp_idx, uint16_t tunnel_id, uint32_t la,
    const char *prefix);
// A request's dump: the fields say nothing beyond the tree dumps, so it
// prints nothing.
void l2tp_dump_l2tpm(const l2tp_msg *msg);

} // namespace kernel
