// Link redundancy of PPP units (if_uppp_switch.h).

#include "netwan/if_uppp_switch.h"

#include "net/if_alias.h"
#include "net/ml/if_mlops.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netwan/if_mlppp.h"
#include "netwan/if_sppp_keepalive.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t MOVED_FLAGS = UPPP_IFL_HARDDOWN | UPPP_IFL_ACFC | UPPP_IFL_PFC;
constexpr uint32_t ROLE_ACTIVE = 1;

sppp *
ppp_of(const ifl *l)
{
	sppp *sp = l != nullptr ? sppp_of(l->ifl_index) : nullptr;
	return sp != nullptr && !(sp->pp_mode & SPPP_MODE_CISCO) ? sp : nullptr;
}

ifl_redundancy_state *
red(const ifl *l)
{
	return static_cast<ifl_redundancy_state *>(l->ifl_redundancy);
}

const char *
dev(const ifl *l)
{
	return l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "?";
}

bool
keepalives(const sppp *sp)
{
	return !(sp->ppp_mflags & SPPP_MF_NOKEEPALIVE);
}

void
leave_bundle(ifl *l, sppp *sp)
{
	if (sp->pp_lflags & PP_BUNDLED)
		(void)uppp_link_op(l, ML_OP_DELETE);
}

bool
can(ifl *link, ifl *partner, int)
{
	return uppp_ifl_can_switchover(link, partner);
}

int
perform(ifl *from, ifl *to)
{
	return uppp_ifl_perform_switchover(from, to);
}

// A member joins through static bundling first (lsq bundles), which
// puts it in the table when it holds a static next hop.
int
link_op(ifl *link, int op)
{
	if (op == ML_OP_ADD)
		ml_handle_static_bundling(nullptr, link, ML_OP_ADD);
	return uppp_link_op(link, op);
}

const ml_switch_ops ppp_switch = {can, perform, link_op};

} // namespace

bool
uppp_ifl_can_switchover(ifl *link, ifl *partner)
{
	const sppp *a = ppp_of(link), *b = ppp_of(partner);
	if (a == nullptr || b == nullptr || link->ifl_ifd == nullptr || partner->ifl_ifd == nullptr)
		return false;
	const bool ok = red(link) != nullptr && red(partner) != nullptr &&
	    ifl_redundancy_is_active(link) && !ifl_redundancy_is_active(partner) &&
	    !(link->ifl_flags & (UPPP_IFL_HARDDOWN | UPPP_IFL_DOWN | UPPP_IFL_LINKDOWN)) &&
	    !(link->ifl_ifd->ifd_ifflags & UPPP_IFL_LINKDOWN) &&
	    !(partner->ifl_ifd->ifd_ifflags & UPPP_IFL_HARDDOWN) &&
	    !(b->pp_lflags & PP_BUNDLE_UP) && b->pp_lcp == UPPP_ST_INITIAL;
	if (ppp_debug)
		kern_log(LOG_DEBUG, "%s: ifd_link %d, Local IFL %s.%u, Active %d, ifl_flags 0x%x, "
		    "ifd_flags 0x%x, pp_lflags 0x%x, LCP state %d, Redundant IFL %s.%u, Active %d, "
		    "ifl_flags 0x%x, ifd_flags 0x%x, pp_lflags 0x%x, LCP state %d, result %d\n",
		    __func__, int(link->ifl_ifd->ifd_encaps), dev(link), link->ifl_unit,
		    int(ifl_redundancy_is_active(link)), unsigned(link->ifl_flags),
		    unsigned(link->ifl_ifd->ifd_ifflags), a->pp_lflags, a->pp_lcp, dev(partner),
		    partner->ifl_unit, int(ifl_redundancy_is_active(partner)),
		    unsigned(partner->ifl_flags), unsigned(partner->ifl_ifd->ifd_ifflags), b->pp_lflags,
		    b->pp_lcp, int(ok));
	return ok;
}

void
uppp_copy_ifl_state(ifl *from, ifl *to)
{
	sppp *a = ppp_of(from), *b = ppp_of(to);
	if (a == nullptr || b == nullptr || a == b)
		return;
	// The session moves; what ties a record to its unit and its bundle
	// stays: the list and registry links, the unit index, the bundle name,
	// the bundle flags and the link index.
	sppp ta = *a, tb = *b;
	*a = tb;
	*b = ta;
	auto keep = [](sppp *dst, const sppp &own) {
		dst->pp_next = own.pp_next;
		dst->pp_prev = own.pp_prev;
		dst->pp_expiry = own.pp_expiry;
		dst->pp_hnext = own.pp_hnext;
		dst->pp_ifl_index = own.pp_ifl_index;
		dst->pp_bundle_name = own.pp_bundle_name;
		dst->pp_lflags = own.pp_lflags;
		dst->pp_linkidx = own.pp_linkidx;
	};
	keep(a, ta);
	keep(b, tb);
	sppp_zero(&ta, sizeof ta);	// the copies held option blocks and magic numbers
	sppp_zero(&tb, sizeof tb);
	if (from->ifl_encaps == UPPP_ENC_FR) {
		const uint32_t fa = from->ifl_flags & UPPP_IFL_LINKDOWN;
		from->ifl_flags = (from->ifl_flags & ~UPPP_IFL_LINKDOWN) | (to->ifl_flags & UPPP_IFL_LINKDOWN);
		to->ifl_flags = (to->ifl_flags & ~UPPP_IFL_LINKDOWN) | fa;
	}
	b->pp_unanswered = 0;
	if (ifl_redundancy_state *r = red(from)) {
		r->irs_state = IFL_RED_STANDBY;
		r->irs_working = 0;
	}
	if (ifl_redundancy_state *r = red(to)) {
		r->irs_state = ROLE_ACTIVE;
		r->irs_working = 1;
	}
	from->ifl_flags = (from->ifl_flags | UPPP_IFL_HARDDOWN) & ~(UPPP_IFL_ACFC | UPPP_IFL_PFC);
}

int
uppp_ifl_perform_switchover(ifl *from, ifl *to)
{
	sppp *a = ppp_of(from), *b = ppp_of(to);
	if (a == nullptr || b == nullptr)
		return EINVAL;
	to->ifl_flags = (to->ifl_flags & ~MOVED_FLAGS) | (from->ifl_flags & MOVED_FLAGS);
	if (int e = uppp_ifl_handle_flags(to, b, MOVED_FLAGS, to->ifl_flags)) {
		kern_log(LOG_CRIT, "%s: Flags change on IFL %s.%u failed with error %d\n", __func__,
		    dev(to), to->ifl_unit, e);
		return e;
	}
	leave_bundle(from, a);
	if (keepalives(a) != keepalives(b)) {
		kern_log(LOG_CRIT, "%s: Keepalive configuration is different on peers - Local IFL "
		    "%s.%u, ppp_mflags 0x%x, Redundant IFL %s.%u, ppp_mflags 0x%x\n", __func__,
		    dev(from), from->ifl_unit, a->ppp_mflags, dev(to), to->ifl_unit, b->ppp_mflags);
		return EINVAL;
	}
	if (keepalives(a))
		sppp_delifl_from_list(a);
	sppp_delifl_from_list(b);	// neither record may stay listed as it moves
	uppp_copy_ifl_state(from, to);
	if (keepalives(b)) {
		uppp_echo_restart(b);
		sppp_addifl_to_list(b, sppp_ka_now());
	}
	ifl_change(to, 0x10);
	return 0;
}

void
uppp_ifl_active_wait_timeout(ifl *l)
{
	sppp *sp = ppp_of(l);
	ifl_redundancy_state *r = l != nullptr ? red(l) : nullptr;
	if (sp == nullptr || r == nullptr || ifl_redundancy_is_active(l) ||
	    ifl_get_redundant_ifl(l) != nullptr)
		return;
	r->irs_state = ROLE_ACTIVE;
	r->irs_working = 3;
	if (ppp_debug)
		kern_log(LOG_DEBUG, "%s: IFL %s.%u has become active after active IFL wait timeout\n",
		    __func__, dev(l), l->ifl_unit);
	sp->pp_lcp = UPPP_ST_INITIAL;
	ifl_change(l, 0x10);
}

void
mlppp_ifl_handle_switchover_status_update(ifl *l, uint32_t status)
{
	sppp *sp = ppp_of(l);
	if (sp == nullptr)
		return;
	ifl *partner = ifl_get_redundant_ifl(l);
	switch (status) {
	case 1:
		if (partner != nullptr && sp->pp_lcp == UPPP_ST_INITIAL)
			(void)ml_perform_switchover(partner, l);
		else
			kern_log(LOG_DEBUG, partner != nullptr ? "%s: Skip IFL switchover for %s.%u\n" :
			    "%s: Could not find the active IFL for %s.%u\n", __func__, dev(l), l->ifl_unit);
		break;
	case 2: {
		const ifl_redundancy_state *r = red(l);
		kern_log(LOG_CRIT, "%s: User space PPP session switchover from %s.%u to %s.%u failed\n",
		    __func__, r != nullptr ? r->irs_ifd_name : "?", r != nullptr ? r->irs_unit : 0u,
		    dev(l), l->ifl_unit);
		if (sppp *ps = ppp_of(partner)) {
			leave_bundle(partner, ps);
			sppp_delifl_from_list(ps);
		}
		leave_bundle(l, sp);
		sppp_delifl_from_list(sp);
		break;
	}
	case 3:
		uppp_ifl_active_wait_timeout(l);
		break;
	default:
		break;
	}
}

void
uppp_switch_init()
{
	ml_switch_mlppp = &ppp_switch;
	// The engine's switchover status and the wait for the active unit
	// reach the PPP units (the others have no PPP record and are left).
	if_pfe_ifl_switchover_update = mlppp_ifl_handle_switchover_status_update;
	if_pfe_ifl_redundancy_active_timeout = [](ifl *l) {
		mlppp_ifl_handle_switchover_status_update(l, 3);
	};
}

} // namespace kernel
