// L2TP nodes in the ifstate queue (types 36, 32, 30, 31): each reaches a
// client after its parent (a group after its card's global node, a
// tunnel after its group, a session after its tunnel), and a deleted
// node leaves its keys and deletion blob for the cards.

#include "ifjournal/rtsock_ifstate_log.h"
#include "netrtsock/rtsock_ifstate_stamped.h"
#include "netrtsock/rtsock_l2tp.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

rts_l2tp_ifstate *
rec_of(rts_ifstate *record)
{
	return reinterpret_cast<rts_l2tp_ifstate *>(record);
}

void
rts_l2tp_ifstate_free(rts_ifstate *record)
{
	if (l2tp_del_ident *id = rec_of(record)->del) {
		if (id->blob != nullptr)
			free(id->blob, M_L2TP);
		free(id, M_IFSTATE);
	}
	free(record, M_IFSTATE);
}

rts_ifstate *
parent_if_interesting(rts_ifstate_client *client, rts_ifstate *parent)
{
	return parent != nullptr ? rts_ifstate_chk_if_interesting(client, parent, 0) : nullptr;
}

rts_ifstate *
rts_l2tp_tun_group_cfg_get_parent(rts_ifstate_client *client, rts_ifstate *record)
{
	const auto *n = l2tp_node_of<l2tp_tun_group_node>(record);
	return n != nullptr && n->global != nullptr ?
	    parent_if_interesting(client, n->global->ifs) : nullptr;
}

rts_ifstate *
rts_l2tp_tunnel_cfg_get_parent(rts_ifstate_client *client, rts_ifstate *record)
{
	const auto *n = l2tp_node_of<l2tp_tun_node>(record);
	return n != nullptr && n->group != nullptr ? parent_if_interesting(client, n->group->ifs) :
	    nullptr;
}

rts_ifstate *
rts_l2tp_session_cfg_get_parent(rts_ifstate_client *client, rts_ifstate *record)
{
	const auto *n = l2tp_node_of<l2tp_ses_node>(record);
	return n != nullptr && n->tunnel != nullptr ?
	    parent_if_interesting(client, n->tunnel->ifs) : nullptr;
}

constexpr rts_ifstate_methods
methods(rts_ifstate *(*get_parent)(rts_ifstate_client *, rts_ifstate *),
    void (*free_record)(rts_ifstate *))
{
	return {nullptr, get_parent, nullptr, free_record, nullptr, nullptr, nullptr, nullptr,
	    nullptr};
}

const rts_ifstate_methods rts_l2tp_global_methods = methods(nullptr,
    rts_l2tp_global_ifstate_free);
const rts_ifstate_methods rts_l2tp_tun_group_methods = methods(rts_l2tp_tun_group_cfg_get_parent,
    rts_l2tp_tun_group_ifstate_free);
const rts_ifstate_methods rts_l2tp_tunnel_cfg_methods = methods(rts_l2tp_tunnel_cfg_get_parent,
    rts_l2tp_tunnel_ifstate_free);
const rts_ifstate_methods rts_l2tp_session_cfg_methods =
    methods(rts_l2tp_session_cfg_get_parent, rts_l2tp_session_ifstate_free);

template <typename Node>
void
attach(Node *n, int type)
{
	rts_ifstate_attach_stamped<rts_l2tp_ifstate>(type, &n->ifs);
}

template <typename Node>
void
change(Node *n)
{
	rts_ifstate_change_stamped(n->ifs);
}

// The identity (its keys filled in) takes the deletion blob.
void
detach(rts_ifstate *record, l2tp_del_ident keys, uint8_t *del_blob, uint16_t len)
{
	if (record == nullptr) {
		if (del_blob != nullptr)
			free(del_blob, M_L2TP);
		return;
	}
	auto *id = rts_ifstate_alloc<l2tp_del_ident>();
	*id = keys;
	id->len = len;
	id->blob = del_blob;
	rec_of(record)->del = id;
	rts_ifstate_delete_stamped(record);
}

} // namespace

// The four kinds leave the same identity: one release serves them all.
void
rts_l2tp_global_ifstate_free(rts_ifstate *record)
{
	rts_l2tp_ifstate_free(record);
}

void
rts_l2tp_tun_group_ifstate_free(rts_ifstate *record)
{
	rts_l2tp_ifstate_free(record);
}

void
rts_l2tp_tunnel_ifstate_free(rts_ifstate *record)
{
	rts_l2tp_ifstate_free(record);
}

void
rts_l2tp_session_ifstate_free(rts_ifstate *record)
{
	rts_l2tp_ifstate_free(record);
}

void
rts_l2tp_global_ifstate_attach(l2tp_global_node *n)
{
	attach(n, IFS_TYPE_L2TP_GLOBAL);
}

void
rts_l2tp_global_ifstate_change(l2tp_global_node *n)
{
	change(n);
}

void
rts_l2tp_global_ifstate_detach(l2tp_global_node *n, uint8_t *del_blob, uint16_t len)
{
	detach(n->ifs, {0, n->pic}, del_blob, len);
}

void
rts_l2tp_tun_group_ifstate_attach(l2tp_tun_group_node *n)
{
	attach(n, IFS_TYPE_L2TP_TUN_GROUP);
}

void
rts_l2tp_tun_group_ifstate_change(l2tp_tun_group_node *n)
{
	change(n);
}

void
rts_l2tp_tun_group_ifstate_detach(l2tp_tun_group_node *n, uint8_t *del_blob, uint16_t len)
{
	detach(n->ifs, {n->tun_grp_idx, n->pic}, del_blob, len);
}

void
rts_l2tp_tunnel_ifstate_attach(l2tp_tun_node *n)
{
	attach(n, IFS_TYPE_L2TP_TUNNEL);
}

void
rts_l2tp_tunnel_ifstate_change(l2tp_tun_node *n)
{
	change(n);
}

void
rts_l2tp_tunnel_ifstate_detach(l2tp_tun_node *n, uint8_t *del_blob, uint16_t len)
{
	detach(n->ifs, {n->group->tun_grp_idx, n->group->pic, 0, nullptr, n->tunnel_id, 0, n->la},
	    del_blob, len);
}

void
rts_l2tp_session_ifstate_attach(l2tp_ses_node *n)
{
	attach(n, IFS_TYPE_L2TP_SESSION);
}

void
rts_l2tp_session_ifstate_change(l2tp_ses_node *n)
{
	change(n);
}

void
rts_l2tp_session_ifstate_detach(l2tp_ses_node *n, uint8_t *del_blob, uint16_t len)
{
	const l2tp_tun_node *t = n->tunnel;
	if (t == nullptr)
		panic("%s: session hanging without a tunnel\n", "rts_l2tp_session_ifstate_detach");
	detach(n->ifs, {t->group->tun_grp_idx, t->group->pic, 0, nullptr, t->tunnel_id, n->sid,
	    t->la}, del_blob, len);
}

void
rts_l2tp_ifstate_init(void *)
{
	int ret = rts_ifstate_register(IFS_TYPE_L2TP_GLOBAL, &rts_l2tp_global_methods, 0);
	ret += rts_ifstate_register(IFS_TYPE_L2TP_TUN_GROUP, &rts_l2tp_tun_group_methods, 0);
	ret += rts_ifstate_register(IFS_TYPE_L2TP_TUNNEL, &rts_l2tp_tunnel_cfg_methods, 0);
	ret += rts_ifstate_register(IFS_TYPE_L2TP_SESSION, &rts_l2tp_session_cfg_methods, 0);
	if (ret != 0)
		panic("ret == 0");
}
SYSINIT(rts_l2tp_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_l2tp_ifstate_init, nullptr);

} // namespace kernel
