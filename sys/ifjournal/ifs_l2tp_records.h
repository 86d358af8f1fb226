#pragma once
// L2TP configuration of the services PICs and its ifstate records: per
// card a global node (type 36), under it tunnel groups (type 32), under a
// group its tunnels (type 30), under a tunnel its sessions (type 31). The
// routing socket keeps the nodes (netrtsock/rtsock_l2tp.h) and writes the
// records; the peers read the layouts here to relay them.

#include "ifjournal/rtsock_ifstate.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

MALLOC_DECLARE(M_L2TP);

struct rt;

constexpr int IFS_TYPE_L2TP_TUNNEL = 30, IFS_TYPE_L2TP_SESSION = 31,
	IFS_TYPE_L2TP_TUN_GROUP = 32, IFS_TYPE_L2TP_GLOBAL = 36;
constexpr uint32_t L2TP_BLOB_MAX = 512000;
// Group and global blobs, and every deletion blob, keep their length in
// 16 bits.
constexpr uint32_t L2TP_BLOB16_MAX = 0xffff;

// A card's global node (M_L2TP, zeroed), keyed by its card id written
// most significant byte first.
struct l2tp_global_node {
	patnode l2tp_global_node;
	uint8_t key[2];
	uint16_t pic;
	patroot l2tp_global_tun_group_cfg_root;	// its groups, by index
	uint16_t tun_group_cnt;
	uint16_t len;
	uint8_t *blob;
	rts_ifstate *ifs;
};
static_assert(offsetof(l2tp_global_node, key) == sizeof(patnode));

// A tunnel group (M_L2TP, zeroed), keyed by its index in the global
// node's tree.
struct l2tp_tun_group_node {
	patnode l2tp_tun_group_node;
	uint8_t key[2];
	uint16_t tun_grp_idx;
	uint16_t pic;
	patroot l2tp_tun_cfg_root;	// its tunnels, by local address and id
	uint16_t tun_cnt;
	uint16_t len;
	uint8_t *blob;
	rts_ifstate *ifs;
	l2tp_global_node *global;
};
static_assert(offsetof(l2tp_tun_group_node, key) == sizeof(patnode));

// A tunnel (M_L2TP, zeroed), keyed by its local address (most
// significant byte first) and id in its group's tree; addresses and
// ports in host order. It holds one reference on its route.
struct l2tp_tun_node {
	patnode l2tp_tun_node;
	uint8_t key[8];
	uint32_t la;
	uint16_t tunnel_id;
	uint16_t lp;
	uint32_t ra;
	uint16_t rp;
	uint8_t af;
	rt *route;
	uint16_t len;
	uint8_t *blob;
	patroot l2tp_tun_session_root;	// its sessions, by id
	uint16_t ses_cnt;
	rts_ifstate *ifs;
	l2tp_tun_group_node *group;
};
static_assert(offsetof(l2tp_tun_node, key) == sizeof(patnode));

// A session (M_L2TP, zeroed), keyed by its id in its tunnel's tree.
struct l2tp_ses_node {
	patnode l2tp_ses_node;
	uint8_t key[2];
	uint16_t sid;
	uint16_t len;
	uint8_t *blob;
	rts_ifstate *ifs;
	l2tp_tun_node *tunnel;
};
static_assert(offsetof(l2tp_ses_node, key) == sizeof(patnode));

// What a deleted node leaves in its record (M_IFSTATE): its keys and the
// deletion blob the deleting request passed (M_L2TP, or none).
struct l2tp_del_ident {
	uint16_t tun_grp_idx;
	uint16_t pic;
	uint16_t len;
	uint8_t *blob;
	uint16_t tunnel_id;	// tunnels and sessions
	uint16_t sid;		// sessions
	uint32_t la;		// tunnels and sessions: the tunnel's local address
};

struct rts_l2tp_ifstate {
	rts_ifstate ifs;
	l2tp_del_ident *del;
};
static_assert(sizeof(void *) != 4 || sizeof(rts_l2tp_ifstate) == 64);

template <typename Node>
Node *
l2tp_node_of(rts_ifstate *record)
{
	return rts_ifstate_owner<Node>(record, offsetof(Node, ifs));
}

// A record as the peers send it: the live node's fields, or for a delete
// its identity's.
// Endpoints are 0 in a delete's view.
struct l2tp_cfg_view {
	uint16_t pic;		// its low byte names the card
	uint16_t tun_grp_idx;
	uint16_t len;
	const uint8_t *data;
	uint16_t tunnel_id = 0, sid = 0;
	uint32_t la = 0, ra = 0;
	uint16_t lp = 0, rp = 0;
};

// The fault of a live tunnel without its group or session without its
// tunnel, or null.
inline const char *
l2tp_node_hanging(rts_ifstate *record, int op)
{
	if (record == nullptr || op == IFS_OP_DEL)
		return nullptr;
	if (record->ifs_ident.type == IFS_TYPE_L2TP_TUNNEL) {
		const auto *t = l2tp_node_of<l2tp_tun_node>(record);
		return t != nullptr && t->group == nullptr ?
		    "tunnel hanging without a tunnel group" : nullptr;
	}
	if (record->ifs_ident.type == IFS_TYPE_L2TP_SESSION) {
		const auto *s = l2tp_node_of<l2tp_ses_node>(record);
		return s != nullptr && (s->tunnel == nullptr || s->tunnel->group == nullptr) ?
		    "session hanging without a tunnel" : nullptr;
	}
	return nullptr;
}

// The view of an L2TP record for an operation (3: its deletion
// identity); false when the record holds neither, or names a tunnel
// without its group or a session without its tunnel (l2tp_node_hanging).
inline bool
l2tp_cfg_view_of(rts_ifstate *record, int op, l2tp_cfg_view *out)
{
	if (record == nullptr)
		return false;
	if (op == IFS_OP_DEL) {
		const l2tp_del_ident *id = reinterpret_cast<rts_l2tp_ifstate *>(record)->del;
		if (id == nullptr)
			return false;
		*out = {id->pic, id->tun_grp_idx, id->len, id->blob, id->tunnel_id, id->sid, id->la};
		return true;
	}
	switch (record->ifs_ident.type) {
	case IFS_TYPE_L2TP_GLOBAL: {
		const auto *g = l2tp_node_of<l2tp_global_node>(record);
		if (g == nullptr)
			return false;
		*out = {g->pic, 0, g->len, g->blob};
		return true;
	}
	case IFS_TYPE_L2TP_TUN_GROUP: {
		const auto *t = l2tp_node_of<l2tp_tun_group_node>(record);
		if (t == nullptr)
			return false;
		*out = {t->pic, t->tun_grp_idx, t->len, t->blob};
		return true;
	}
	case IFS_TYPE_L2TP_TUNNEL: {
		const auto *t = l2tp_node_of<l2tp_tun_node>(record);
		if (t == nullptr)
			return false;
		if (t->group == nullptr)
			return false;
		*out = {t->group->pic, t->group->tun_grp_idx, t->len, t->blob, t->tunnel_id, 0, t->la,
		    t->ra, t->lp, t->rp};
		return true;
	}
	case IFS_TYPE_L2TP_SESSION: {
		const auto *s = l2tp_node_of<l2tp_ses_node>(record);
		if (s == nullptr)
			return false;
		if (s->tunnel == nullptr || s->tunnel->group == nullptr)
			return false;
		const l2tp_tun_node *t = s->tunnel;
		*out = {t->group->pic, t->group->tun_grp_idx, s->len, s->blob, t->tunnel_id, s->sid,
		    t->la};
		return true;
	}
	default:
		return false;
	}
}

} // namespace kernel
