// L2TP global and tunnel-group nodes in the ifstate queue (types 36 and
// 32): a group reaches a client after its card's global node, and a
// deleted node leaves its keys and deletion blob for the cards.

#include "ifjournal/rtsock_ifstate_log.h"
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
rts_l2tp_tun_group_cfg_get_parent(rts_ifstate_client *client, rts_ifstate *record)
{
	const auto *n = l2tp_node_of<l2tp_tun_group_node>(record);
	if (n == nullptr || n->global == nullptr || n->global->ifs == nullptr)
		return nullptr;
	return rts_ifstate_chk_if_interesting(client, n->global->ifs, 0);
}

const rts_ifstate_methods rts_l2tp_global_methods = {nullptr, nullptr, nullptr,
    rts_l2tp_ifstate_free, nullptr, nullptr, nullptr, nullptr, nullptr};
const rts_ifstate_methods rts_l2tp_tun_group_methods = {nullptr,
    rts_l2tp_tun_group_cfg_get_parent, nullptr, rts_l2tp_ifstate_free, nullptr, nullptr,
    nullptr, nullptr, nullptr};

template <typename Node>
void
attach(Node *n, int type)
{
	auto *rec = rts_ifstate_alloc<rts_l2tp_ifstate>();
	rts_ifstate_new(&rec->ifs, type, &n->ifs, nullptr, 0, IFS_MODE_TAIL);
	rts_ifstate_stamp_sender(&rec->ifs);
}

template <typename Node>
void
change(Node *n)
{
	if (rts_ifstate_changed(n->ifs))
		rts_ifstate_stamp_sender(n->ifs);
}

// The identity takes the deletion blob.
void
detach(rts_ifstate *record, uint16_t pic, uint16_t tun_grp_idx, uint8_t *del_blob,
    uint16_t len)
{
	if (record == nullptr) {
		if (del_blob != nullptr)
			free(del_blob, M_L2TP);
		return;
	}
	auto *id = rts_ifstate_alloc<l2tp_del_ident>();
	*id = {tun_grp_idx, pic, len, del_blob};
	rec_of(record)->del = id;
	rts_ifstate_stamp_sender(record);
	(void)rts_ifstate_selective_del(record, ifstate_all_clients_mask, 1);
}

} // namespace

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
	detach(n->ifs, n->pic, 0, del_blob, len);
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
	detach(n->ifs, n->pic, n->tun_grp_idx, del_blob, len);
}

void
rts_l2tp_ifstate_init(void *)
{
	int ret = rts_ifstate_register(IFS_TYPE_L2TP_GLOBAL, &rts_l2tp_global_methods, 0);
	ret += rts_ifstate_register(IFS_TYPE_L2TP_TUN_GROUP, &rts_l2tp_tun_group_methods, 0);
	if (ret != 0)
		panic("ret == 0");
}
SYSINIT(rts_l2tp_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_l2tp_ifstate_init, nullptr);

} // namespace kernel
