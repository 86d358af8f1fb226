#pragma once
// L2TP configuration of the services PICs and its ifstate records: per
// card a global node (type 36) and under it tunnel groups (type 32). The
// routing socket keeps the nodes (netrtsock/rtsock_l2tp.h) and writes the
// records; the peers read the layouts here to relay them.

#include "ifjournal/rtsock_ifstate.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

MALLOC_DECLARE(M_L2TP);

constexpr int IFS_TYPE_L2TP_TUN_GROUP = 32, IFS_TYPE_L2TP_GLOBAL = 36;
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
	uint16_t tun_cnt;
	uint16_t len;
	uint8_t *blob;
	rts_ifstate *ifs;
	l2tp_global_node *global;
};
static_assert(offsetof(l2tp_tun_group_node, key) == sizeof(patnode));

// What a deleted node leaves in its record (M_IFSTATE): its keys and the
// deletion blob the deleting request passed (M_L2TP, or none).
struct l2tp_del_ident {
	uint16_t tun_grp_idx;
	uint16_t pic;
	uint16_t len;
	uint8_t *blob;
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
	if (record == nullptr || record->rts_ifs_ptr == nullptr)
		return nullptr;
	return reinterpret_cast<Node *>(reinterpret_cast<char *>(record->rts_ifs_ptr) -
	    offsetof(Node, ifs));
}

// A record as the peers send it: the live node's fields, or for a delete
// its identity's.
struct l2tp_cfg_view {
	uint16_t pic;		// its low byte names the card
	uint16_t tun_grp_idx;
	uint16_t len;
	const uint8_t *data;
};

// The view of a group (32) or global (36) record for an operation (3:
// its deletion identity); false when the record holds neither.
inline bool
l2tp_cfg_view_of(rts_ifstate *record, int op, l2tp_cfg_view *out)
{
	if (record == nullptr)
		return false;
	if (op == IFS_OP_DEL) {
		const l2tp_del_ident *id = reinterpret_cast<rts_l2tp_ifstate *>(record)->del;
		if (id == nullptr)
			return false;
		*out = {id->pic, id->tun_grp_idx, id->len, id->blob};
		return true;
	}
	if (record->ifs_ident.type == IFS_TYPE_L2TP_GLOBAL) {
		const auto *g = l2tp_node_of<l2tp_global_node>(record);
		if (g == nullptr)
			return false;
		*out = {g->pic, 0, g->len, g->blob};
		return true;
	}
	const auto *t = l2tp_node_of<l2tp_tun_group_node>(record);
	if (t == nullptr)
		return false;
	*out = {t->pic, t->tun_grp_idx, t->len, t->blob};
	return true;
}

} // namespace kernel
