// What a next hop's ifstate record waits for: the records a client must
// receive before it, so that an engine never hears of a next hop before
// the interface entries, member next hops and filters it names. Checks
// that count only a pending add let a next hop pass a parent's later
// change; the others hold it back on any pending operation.

#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/ifs_peer_report.h"
#include "net/dfw/dfw_store.h"
#include "net/if_list.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_comp.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_mnh.h"
#include "net/route/route.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// The queue's check flag: only a pending add counts, or any operation.
static constexpr int ADDS_ONLY = 1;
static constexpr int ANY_OP = 0;

rts_ifstate *
rts_ifs_filter_dep(rts_ifstate_client *client, uint16_t index)
{
	if (index == 0)
		return nullptr;
	auto *e = static_cast<dfw_t *>(ift_lookup(&dfw_tables, index));
	return e != nullptr ? rts_ifstate_chk_if_interesting(client, e->dfw_ifstate, ADDS_ONLY) :
	    nullptr;
}

rts_ifstate *
irb_l2ifl_chk_if_interesting(rts_ifstate_client *client, ifl *irb)
{
	ifl *l2 = nullptr;
	if (irb_get_any_underlying_l2_ifl(irb, &l2) == 0) {
		if (rts_ifstate *d = rts_ifstate_chk_if_interesting(client, l2->ifl_ifstate, ANY_OP))
			return d;
		if (iff *f = iff_find(l2, AF_VPLS))
			if (rts_ifstate *d = rts_ifstate_chk_if_interesting(client, f->iff_ifstate, ANY_OP))
				return d;
	}
	rtb *t = rtb_irb_inet(irb);
	return t != nullptr ? rts_ifstate_chk_if_interesting(client, t->rtb_ifstate, ADDS_ONLY) :
	    nullptr;
}

namespace {

// A next hop given a family other than its interface family's (a
// family-fixed next hop) names entries of that family: on its own unit,
// and on the unit the daemon named when that is another one.
rts_ifstate *
own_family_dep(rts_ifstate_client *client, const rnh *nh)
{
	const iff *f = nh->rnh_iff;
	if (f == nullptr || f->iff_ifl == nullptr || nh->rnh_af == 0 || nh->rnh_af == f->iff_af)
		return nullptr;
	if (iff *own = iff_find(f->iff_ifl, nh->rnh_af))
		if (rts_ifstate *d = rts_ifstate_chk_if_interesting(client, own->iff_ifstate, ADDS_ONLY))
			return d;
	if (nh->rnh_iflidx == 0 || nh->rnh_iflidx == f->iff_ifl->ifl_index)
		return nullptr;
	ifl *named = ifl_by_index(nh->rnh_iflidx);
	iff *there = named != nullptr ? iff_find(named, nh->rnh_af) : nullptr;
	return there != nullptr ?
	    rts_ifstate_chk_if_interesting(client, there->iff_ifstate, ADDS_ONLY) : nullptr;
}

// A discard or local next hop that stands for its route's own interface
// reaches a client after the unit that route names.
rts_ifstate *
route_unit_dep(rts_ifstate_client *client, const rnh *nh)
{
	if (!(nh->rnh_flags & RNHF_ROUTE_UNIT) || nh->rnh_link == nullptr)
		return nullptr;
	const auto *r = static_cast<const rt *>(nh->rnh_link);
	ifl *unit = r->rt_ifindex != 0 ? ifl_by_index(r->rt_ifindex) : nullptr;
	return unit != nullptr ?
	    rts_ifstate_chk_if_interesting(client, unit->ifl_ifstate, ADDS_ONLY) : nullptr;
}

// Over units of these encapsulations a unicast next hop follows the
// unit's link state: any pending operation of the unit goes first.
bool
unit_state_followed(uint8_t encaps)
{
	return encaps == 17 || encaps == 19 || encaps == 37;
}

rts_ifstate *
unicast_dep(rts_ifstate_client *client, const rnh *nh)
{
	ifl *unit = nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr;
	if (unit == nullptr || !unit_state_followed(unit->ifl_encaps))
		return nullptr;
	return rts_ifstate_chk_if_interesting(client, unit->ifl_ifstate, ANY_OP);
}

struct below_dep {
	rts_ifstate_client *client;
	const rnh *self;
	rts_ifstate *found;
};

int
below_dep_fn(rnh *m, void *ctx)
{
	auto *d = static_cast<below_dep *>(ctx);
	if (m == d->self)
		return 0;
	d->found = rts_ifstate_chk_if_interesting(d->client, m->rnh_ifstate, ADDS_ONLY);
	return d->found != nullptr;
}

// The next hops a list, indexed, indirect, sample or flood next hop holds
// (and those below them) reach a client before it.
rts_ifstate *
members_dep(rts_ifstate_client *client, rnh *nh)
{
	below_dep d = {client, nh, nullptr};
	(void)rnh_traverse(nh, &d, below_dep_fn);
	return d.found;
}

// A composite reaches a client after any pending operation of its
// components and of the next hops derived from it; the functions without
// components name none. A component that has gone is skipped (and said).
// Requests refuse an empty component list and a composite that would
// reach itself; both are still passed over here rather than trusted.
rts_ifstate *
composite_dep(rts_ifstate_client *client, rnh *nh)
{
	auto *c = reinterpret_cast<rnh_comp *>(nh);
	if (c->rnh_comp_func == nullptr)
		panic("rnh_comp->rnh_comp_func");
	if (rnh_comp_func_has_no_nhs(*c->rnh_comp_func))
		return nullptr;
	if (const rnh_comp_list *comps = c->rnh_comp_nh_list)
		for (uint16_t i = 0; i < comps->count; i++) {
			rnh *m = rnh_lookup(comps->idx[i]);
			if (m == nullptr) {
				kern_log(LOG_ERR, "%s(): component rnh idx %u missing from comp-nh %u\n",
				    "rts_rnh_ifstate_depend", comps->idx[i], nh->rnh_index);
				continue;
			}
			if (m == nh)
				continue;
			if (rts_ifstate *d = rts_ifstate_chk_if_interesting(client, m->rnh_ifstate, ANY_OP))
				return d;
		}
	const rnh_comp_list *derived = c->rnh_comp_derived_nh_list;
	if (derived == nullptr)
		return nullptr;
	if (derived->count == 0)
		panic("deriv_nh_list->num_derived_nh_idx");
	for (uint16_t i = 0; i < derived->count; i++) {
		rnh *m = rnh_lookup(derived->idx[i]);
		if (m == nullptr)
			panic("component_nh");
		if (rts_ifstate *d = rts_ifstate_chk_if_interesting(client, m->rnh_ifstate, ANY_OP))
			return d;
	}
	return nullptr;
}

// Every unit of an outgoing interface list, on any pending operation; an
// IRB unit also after its bridge domain's layer-2 side.
rts_ifstate *
iflist_dep(rts_ifstate_client *client, const iflist *l)
{
	for (uint16_t i = 0; l != nullptr && i < l->ifle_count; i++) {
		ifl *u = ifl_by_index(l->ifle_members[i]);
		if (u == nullptr)
			continue;
		if (rts_ifstate *d = rts_ifstate_chk_if_interesting(client, u->ifl_ifstate, ANY_OP))
			return d;
		if (ifl_is_irb(u))
			if (rts_ifstate *d = irb_l2ifl_chk_if_interesting(client, u))
				return d;
	}
	return nullptr;
}

// A service next hop reaches a client after the next hop it forwards
// through: its only member, or its members' list.
rts_ifstate *
service_dep(rts_ifstate_client *client, rnh *nh)
{
	rnh *target = reinterpret_cast<rnh_service *>(nh)->sv_fwd;
	return target != nullptr && target != nh ?
	    rts_ifstate_chk_if_interesting(client, target->rnh_ifstate, ADDS_ONLY) : nullptr;
}

// What the next hop's kind names.
rts_ifstate *
kind_dep(rts_ifstate_client *client, rnh *nh)
{
	switch (nh->rnh_type) {
	case RNH_DISCARD:
	case RNH_LOCAL:
		return route_unit_dep(client, nh);
	case RNH_UNICAST:
		return unicast_dep(client, nh);
	case RNH_COMPOSITE:
		return composite_dep(client, nh);
	case RNH_SERVICE:
		return service_dep(client, nh);
	case RNH_MULTIRT:
		return iflist_dep(client, mnh_iflist(nh));
	case RNH_IFLIST:
		return iflist_dep(client, reinterpret_cast<iflt_nh *>(nh)->iflnh_list);
	default:
		return members_dep(client, nh);
	}
}

} // namespace

rts_ifstate *
rts_rnh_ifstate_depend(rts_ifstate_client *client, rts_ifstate *record)
{
	rnh *nh = rts_rnh_of(record);
	if (nh == nullptr)
		return nullptr;
	if (nh->rnh_iff != nullptr)
		if (rts_ifstate *d = rts_ifstate_chk_if_interesting(client, nh->rnh_iff->iff_ifstate,
		    ADDS_ONLY))
			return d;
	if (rts_ifstate *d = own_family_dep(client, nh))
		return d;
	if (nh->rnh_ifa != nullptr)
		if (rts_ifstate *d = rts_ifstate_chk_if_interesting(client, nh->rnh_ifa->ifa_ifstate,
		    ADDS_ONLY))
			return d;
	// An aggregate parent names its members and child next hops; a child
	// its member's family.
	if (peer_route_hooks != nullptr)
		if (rts_ifstate *d = peer_route_hooks->nh_agg_get_dependents(nh, client))
			return d;
	if (rts_ifstate *d = kind_dep(client, nh))
		return d;
	return rts_ifs_filter_dep(client, nh->rnh_token);
}

} // namespace kernel
