// The VPLS family's route reporter. An MPLS route flagged as a VE route
// and keyed by a unit's index names the labelled path to that pseudowire
// endpoint: its add records the VE in its instance's floods, its change
// moves the VE and what it learnt to the new path, its delete forgets all.

#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_registry.h"
#include "nettag/tag_desc.h"
#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_route_watch.h"
#include "netvpls/vpls_stat.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t MPLS_AF = 37;

// The unit a VE route names, or 0xffffffff.
uint32_t
ve_index(const rt *r)
{
	if (r->rt_plen != 32)
		return 0xffffffff;
	return uint32_t(r->rt_key[0]) << 24 | uint32_t(r->rt_key[1]) << 16 |
	    uint32_t(r->rt_key[2]) << 8 | r->rt_key[3];
}

bool
pushes_labels(uint8_t op)
{
	return op == TAGOP_PUSH || op == TAGOP_PUSH2 || op == TAGOP_PUSH3 ||
	    op == TAGOP_SWAP_PUSH || op == TAGOP_SWAP_PUSH2;
}

// Only a path that pushes a label stack reaches a pseudowire.
bool
reaches_pseudowire(rt *r)
{
	rnh *nh = rt_get_final_nexthop(r, 1);
	if (nh != nullptr && nh->rnh_type == RNH_INDEXED)
		nh = rtnhidxd_get_default_fwd_nh(r, nh);
	return nh != nullptr && rnh_has_valid_tag(nh) && pushes_labels(rnh_get_tag(nh)[0]);
}

// The family's token unicast route, while its table exists.
int
token_route_op(iff *f, int op)
{
	if (vrtb_find(f->iff_rtbindex) == nullptr || vpls_iff_aux_get(f->iff_ifl->ifl_index) == nullptr)
		return 0;
	return vpls_if_aux_token_ucast_rt_op(f, op);
}

void
ve_route_added(rt *r, uint32_t index, int op)
{
	const char *fn = "vpls_route_watcher";
	iff *f = vpls_ifl_family(ifl_by_index(index));
	if (f == nullptr) {
		vpls_stat.vs_no_iff++;
		return;
	}
	vpls_iff_aux *aux = vpls_iff_aux_get(index);
	if (aux == nullptr) {
		kern_log(LOG_ERR, "%s(): could not find iff-aux data when processing route\n", fn);
		return;
	}
	if (aux->viff_ce_facing) {
		kern_log(LOG_ERR, "%s(): processing route with non-VE ifl\n", fn);
		return;
	}
	rnh *nh = r->rt_nh;
	if (vpls_iff_set_interface_nh(index, nh, r->rt_flags) != 0) {
		kern_log(LOG_ERR, "%s:Failed to set rnh for ifl %d\n", fn, int(index));
		return;
	}
	if (op == 2) {
		(void)token_route_op(f, 3);
		(void)vpls_VE_nexthop_record(index, nullptr, 3, 0);
	}
	if (int error = vpls_VE_nexthop_record(index, nh, 1, r->rt_flags))
		kern_log(LOG_ERR, "%s(): error %s while registering VE route\n", fn,
		    ml_errtext(error));
	(void)token_route_op(f, 1);
	if (op != 2)
		return;
	vrtb *t = vrtb_find(f->iff_rtbindex);
	if (t == nullptr || get_vpls_rtb_aux(f->iff_rtbindex) == nullptr) {
		vpls_stat.vs_no_rtb++;
		return;
	}
	if (t->vrtb_flags & VRTB_TOKENS)
		vpls_fix_token_rts_on_iff(t, f, nh, 2, r->rt_flags);
	else
		vpls_change_iff_learnt_routes(f, nh, r->rt_flags);
}

void
ve_route_deleted(uint32_t index)
{
	const char *fn = "vpls_route_watcher";
	iff *f = vpls_ifl_family(ifl_by_index(index));
	vpls_iff_aux *aux = f != nullptr ? vpls_iff_aux_get(index) : nullptr;
	if (aux != nullptr && !aux->viff_ce_facing) {
		if (int error = token_route_op(f, 3))
			kern_log(LOG_ERR, "%s:(): error %s while deleting token unicast CE route for "
			    "ifl %d\n", fn, ml_errtext(error), int(index));
	}
	if (int error = vpls_VE_nexthop_record(index, nullptr, 3, 0))
		kern_log(LOG_ERR, "%s(): error %s while unregistering VE route\n", fn,
		    ml_errtext(error));
	if (vpls_iff_set_interface_nh(index, nullptr, 0) != 0) {
		kern_log(LOG_ERR, "%s:Failed to set NULL for ifl %d\n", fn, int(index));
		return;
	}
	if (vrtb_find(f->iff_rtbindex) != nullptr && get_vpls_rtb_aux(f->iff_rtbindex) != nullptr)
		(void)vpls_learn_iff_delete(f);
	else
		vpls_stat.vs_no_rtb++;
}

void
user_learnt_count(uint32_t ifl_index, int delta)
{
	vpls_iff_aux *aux = vpls_iff_aux_get(ifl_index);
	if (aux == nullptr) {
		if (vpls_debug)
			kern_log(LOG_DEBUG, "%s: No iff aux data for ifl %d\n", "vpls_mac_learn_watcher",
			    int(ifl_index));
		return;
	}
	if (delta > 0)
		aux->viff_user_learnt++;
	else if (aux->viff_user_learnt > 0)
		aux->viff_user_learnt--;
}

} // namespace

void
change_learn_l2addr(vpls_learnt_addr *le, rnh *nh, uint16_t flags)
{
	rt *r = le->vla_rt;
	rtb *t = r != nullptr ? rt_table_find(VPLS_AF, r->rt_tableid) : nullptr;
	if (t == nullptr)
		return;
	uint16_t rf = (flags & VPLS_RTF_NHFLAG) ? uint16_t(r->rt_flags | VPLS_RTF_NHFLAG) :
	    uint16_t(r->rt_flags & ~VPLS_RTF_NHFLAG);
	rt_change_flags(r, rf);
	if (rt *moved = rt_change_and_release(t, r, nh))
		le->vla_rt = moved;
}

void
vpls_change_iff_learnt_routes(iff *f, rnh *nh, uint16_t flags)
{
	vpls_iff_aux *aux = f != nullptr && f->iff_ifl != nullptr ?
	    vpls_iff_aux_get(f->iff_ifl->ifl_index) : nullptr;
	if (aux == nullptr)
		return;
	for (vpls_learnt_addr *le = aux->viff_learnt_list.head; le != nullptr; le = le->vla_next) {
		if (le->vla_rt == nullptr)
			continue;
		if (vpls_debug)
			kern_log(LOG_DEBUG, "%s:changing addr=%p,rt=%p, next=%p ",
			    "vpls_change_iff_learnt_routes", static_cast<void *>(le),
			    static_cast<void *>(le->vla_rt), static_cast<void *>(le->vla_next));
		change_learn_l2addr(le, nh, flags);
	}
}

void
vpls_mac_learn_watcher(rtb *t, int op, rt *r, rt *old_route)
{
	(void)t;
	if (!vpls_user_learning_on)
		return;
	switch (op) {
	case 1: user_learnt_count(r->rt_ifindex, 1); break;
	case 3: user_learnt_count(r->rt_ifindex, -1); break;
	case 2:
		if (old_route != nullptr && old_route->rt_ifindex != r->rt_ifindex) {
			user_learnt_count(old_route->rt_ifindex, -1);
			user_learnt_count(r->rt_ifindex, 1);
		}
		break;
	default:
		kern_log(LOG_ERR, "%s(): unknown op %u \n", "vpls_mac_learn_watcher", unsigned(op));
	}
}

void
vpls_route_watcher(void *ctx, rtb *t, rt *r, int op, rnh *old_nh, rnh *new_nh,
    const uint8_t *data)
{
	(void)ctx;
	(void)old_nh;
	(void)new_nh;
	(void)data;
	if (op < 1 || op > 3) {
		kern_log(LOG_ERR, "%s(): Unhandled op %u\n", "vpls_route_watcher", unsigned(op));
		return;
	}
	if (t == nullptr || r == nullptr)
		return;
	if (t->rtb_af == MPLS_AF && (r->rt_flags & VPLS_RTF_VE_ROUTE)) {
		uint32_t index = ve_index(r);
		if (index == 0xffffffff || !reaches_pseudowire(r))
			return;
		if (op == 3)
			ve_route_deleted(index);
		else
			ve_route_added(r, index, op);
		return;
	}
	// The routing engine's reporter hands over no replaced route.
	if (t->rtb_af == VPLS_AF && !(r->rt_flags & VPLS_RTF_VE_ROUTE))
		vpls_mac_learn_watcher(t, op, r, nullptr);
}

int
vpls_route_watcher_register()
{
	if (rts_rtregister(0, reinterpret_cast<void *>(vpls_route_watcher), nullptr) != 1) {
		kern_log(LOG_CRIT, "%s(): couldn't register route callback", "vpls_rtb_aux_init");
		return ENOSPC;
	}
	return 0;
}

} // namespace kernel
