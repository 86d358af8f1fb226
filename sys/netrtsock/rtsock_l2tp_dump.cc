// The L2TP store on the console, level by level, for debugging.

#include "netrtsock/rtsock_l2tp.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Entries stand two spaces in from their level's header.
constexpr const char *ENTRY = "  ";

template <typename Node>
Node *
first_node(patroot *root)
{
	return reinterpret_cast<Node *>(patricia_find_next(root, nullptr));
}

template <typename Node>
Node *
next_node(patroot *root, Node *n)
{
	return reinterpret_cast<Node *>(patricia_find_next(root, reinterpret_cast<patnode *>(n)));
}

// The prefix of the level below: two more spaces, within a bound.
struct deeper {
	char b[64];
	explicit deeper(const char *prefix) { snprintf(b, sizeof b, "%s  ", prefix); }
};

} // namespace

void
dump_global_cfg_tree(bool recurse)
{
	l2tp_global_node *n = global_root_initialized ?
	    first_node<l2tp_global_node>(&l2tp_global_root) : nullptr;
	if (n == nullptr) {
		printf("Global tree empty\n");
		return;
	}
	for (; n != nullptr; n = next_node(&l2tp_global_root, n)) {
		printf("Global PIC 0x%02x, tun group cnt %d, cfg len %d\n", n->pic, n->tun_group_cnt,
		    n->len);
		if (recurse)
			dump_tunnel_group_cfg_tree(n->pic, true, "  ");
	}
}

void
dump_tunnel_group_cfg_tree(uint16_t pic, bool recurse, const char *prefix)
{
	printf("%sTunnel group config tree:\n", prefix);
	l2tp_global_node *g = l2tp_get_global_node_from_idx(pic);
	patroot *root = g != nullptr ? &g->l2tp_global_tun_group_cfg_root : nullptr;
	l2tp_tun_group_node *n = root != nullptr ? first_node<l2tp_tun_group_node>(root) : nullptr;
	if (n == nullptr) {
		printf("%sThe tunnel group cfg root is empty\n", prefix);
		return;
	}
	for (; n != nullptr; n = next_node(root, n)) {
		printf("%sTun grp Idx %d, PIC 0x%02x, tun cnt %d, cfg len %d\n", prefix, n->tun_grp_idx,
		    n->pic, n->tun_cnt, n->len);
		if (recurse)
			dump_tunnel_cfg_tree(pic, n->tun_grp_idx, true, prefix);
	}
}

void
dump_tunnel_cfg_tree(uint16_t pic, uint16_t tun_grp_idx, bool recurse, const char *prefix)
{
	l2tp_tun_group_node *g = l2tp_get_tunnel_group_node_from_idx(pic, tun_grp_idx);
	if (g == nullptr) {
		printf("Tunnel group tree is empty\n");
		return;
	}
	printf("%sTunnel Config tree:\n", prefix);
	patroot *root = &g->l2tp_tun_cfg_root;
	l2tp_tun_node *t = patnode_to_l2tp_tun_node(patricia_find_next(root, nullptr));
	if (t == nullptr) {
		printf("%sThe tunnel cfg root is empty\n", prefix);
		return;
	}
	const deeper below(prefix);
	for (; t != nullptr;
	    t = patnode_to_l2tp_tun_node(patricia_find_next(root, &t->l2tp_tun_node))) {
		printf("%s%sId %d, la 0x%x, ra 0x%x lp %d, rp %d\n", prefix, ENTRY, t->tunnel_id, t->la,
		    t->ra, t->lp, t->rp);
		printf("%s%sAF %d, cfg Len %d, ses cnt %d\n", prefix, ENTRY, t->af, t->len, t->ses_cnt);
		if (recurse)
			dump_session_cfg_tree(pic, tun_grp_idx, t->tunnel_id, t->la, below.b);
	}
}

void
dump_session_cfg_tree(uint16_t pic, uint16_t tun_grp_idx, uint16_t tunnel_id, uint32_t la,
    const char *prefix)
{
	l2tp_tun_group_node *g = l2tp_get_tunnel_group_node_from_idx(pic, tun_grp_idx);
	l2tp_tun_node *t = g != nullptr ?
	    l2tp_get_tunnel_node_from_key(&g->l2tp_tun_cfg_root, tunnel_id, la) : nullptr;
	if (t == nullptr) {
		printf("%sTunnel ID not found\n", prefix);
		return;
	}
	printf("%s  Session Config tree:\n", prefix);
	patroot *root = &t->l2tp_tun_session_root;
	l2tp_ses_node *s = first_node<l2tp_ses_node>(root);
	if (s == nullptr) {
		printf("%sSession CFG tree empty\n", prefix);
		return;
	}
	for (; s != nullptr; s = next_node(root, s))
		printf("%s%s  SID %d, cfg Len %d\n", prefix, ENTRY, s->sid, s->len);
}

void
l2tp_dump_l2tpm(const l2tp_msg *)
{
}

} // namespace kernel
