// What the rest of the system asks of the aggregate next hops: the family
// and unit behind a child, the records a next hop depends on in the
// ifstate queue, whether a parent may fall back to a discard next hop, and
// the aggregate's multicast list.

#include "netpfe/rt/rt_pfe_agg_var.h"

#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "ifjournal/ifs_rt_records.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Resolves a next hop to the aggregate unit it rides on, then answers from that unit's agg_info or
// from its bundle node. agg_of does the resolving for rt_pfe_nh_agg_get_dependents, which looks
// through member interfaces and child next hops for a record still pending for one client. IRB
// next hops take their own path, because their family record names the IRB unit and not the
// aggregate beneath it. The multicast entry points share one check that the unit carries aggregate
// state.
constexpr uint16_t IRB_TYPE = 80;
constexpr uint8_t AF_VPLS = 50;

bool
on_irb(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_type == IRB_TYPE;
}

ifl *
nh_ifl(const rnh *nh)
{
	return nh != nullptr && nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr;
}

// The aggregate a next hop is on, as the dependencies find it.
ifl *
agg_of(rnh *nh)
{
	// A child on an IRB unit is traced through the member index in its own words; other next hops
	// go through rt_pfe_get_agg_piff.
	if (rt_pfe_agg_child_nh(nh) && on_irb(nh_ifl(nh)))
		return rt_pfe_irb_cnh_get_agg_pifl(nh);
	iff *f = rt_pfe_get_agg_piff(nh);
	return f != nullptr ? f->iff_ifl : nullptr;
}

rts_ifstate *
pending(rts_ifstate_client *client, rts_ifstate *record, int adds_only)
{
	return record != nullptr ? rts_ifstate_chk_if_interesting(client, record, adds_only) :
	    nullptr;
}

ifl *
bad_aggregate(ifl *agg, const char *fn)
{
	// The null return stops callers before they take the address of ai_mnh inside an absent
	// agg_info.
	if (rt_pfe_agg_info(agg) == nullptr) {
		kern_log(LOG_ERR, "%s: Bad aggregate\n", fn);
		return nullptr;
	}
	return agg;
}

} // namespace

iff *
rt_pfe_get_agg_piff(const rnh *nh)
{
	if (nh == nullptr)
		return nullptr;
	// An index of 0, or a unit that is not aggregate Ethernet, falls through to the next hop's own
	// family record.
	if (on_irb(nh_ifl(nh)) && nh->rnh_iflidx != 0) {
		ifl *m = ifl_by_index(nh->rnh_iflidx);
		if (is_aggregate_ether_ifl(m))
			return static_cast<iff *>(itable32_lookup(iftable[AF_VPLS], m->ifl_index));
	}
	return nh->rnh_iff;
}

bool
is_irb_l2_intf_aggregate_ifl(const rnh *nh)
{
	return nh != nullptr && on_irb(nh_ifl(nh)) && nh->rnh_iflidx != 0 &&
	    is_aggregate_ether_ifl(ifl_by_index(nh->rnh_iflidx));
}

ifl *
rt_pfe_irb_cnh_get_agg_pifl(rnh *child)
{
	if (!rt_pfe_agg_child_nh(child))
		return nullptr;
	return get_pifl_from_cifl(ifl_by_index(rt_pfe_agg_child_words(child)->sub_index));
}

iff *
rt_pfe_nh_get_child_iff(rnh *child)
{
	ifl *m = rt_pfe_get_cifl(child, nullptr, nullptr);
	return m != nullptr ? m->ifl_families : nullptr;
}

bool
rt_pfe_agg_set_parent_nh2discard(rnh *parent)
{
	if (parent == nullptr || !on_irb(nh_ifl(parent)) || parent->rnh_iflidx == 0)
		return true;
	ifl *m = ifl_by_index(parent->rnh_iflidx);
	if (m == nullptr)
		return true;
	// An existing layer-2 unit that is not an aggregate refuses the discard, while a missing one
	// allowed it above.
	if (!is_aggregate_ether_ifl(m))
		return false;
	// The aggregate still carries the parent through a child: no discard.
	agg_parent *p = parent_of(rt_pfe_agg_info(m), parent->rnh_index);
	return p == nullptr || p->ap_children == nullptr;
}

void
rt_pfe_agg_mark_discard_parent(rnh *child, uint32_t parent)
{
	// A child without an ifstate record has nowhere to keep the mark, so the call then does
	// nothing.
	if (child->rnh_ifstate != nullptr)
		reinterpret_cast<rts_rnh_ifstate *>(child->rnh_ifstate)->del.discard_parent = parent;
}

rts_ifstate *
rt_pfe_nh_agg_get_dependents(rnh *nh, rts_ifstate_client *client)
{
	ifl *agg = agg_of(nh);
	if (!is_aggregate_ifl(agg))
		return nullptr;
	if (rt_pfe_agg_child_nh(nh)) {
		iff *f = rt_pfe_nh_get_child_iff(nh);
		return f != nullptr ? pending(client, f->iff_ifstate, 1) : nullptr;
	}
	char name[AGG_BNAME_LEN];
	snprintf(name, sizeof(name), "%s.%d", agg->ifl_ifd->ifd_name, int(agg->ifl_unit));
	// The name has to match what bundle_name writes in the membership code, such as "ae0.3" for
	// unit 3 of ae0; without a match the members are skipped and only child next hops are checked.
	if (agg_bnode *b = agg_get_bnode_from_name(name)) {
		uint32_t n = ae_max_links < AGG_BNODE_SLOTS ? ae_max_links : AGG_BNODE_SLOTS;
		for (uint32_t i = 0; i < n; i++) {
			ifl *m = b->ab_slots[i].as_ifl;
			if (m == nullptr)
				continue;
			// Each member's physical interface is tried before its unit, and child next hops come
			// last. The first pending record ends the search, so a caller learns of one dependency
			// per call.
			if (m->ifl_ifd != nullptr)
				if (rts_ifstate *r = pending(client, m->ifl_ifd->ifd_ifstate, 0))
					return r;
			if (rts_ifstate *r = pending(client, m->ifl_ifstate, 0))
				return r;
		}
	}
	agg_parent *p = parent_of(rt_pfe_agg_info(agg), nh->rnh_index);
	for (agg_child *c = p != nullptr ? p->ap_children : nullptr; c != nullptr; c = c->ac_pnext)
		if (rts_ifstate *r = pending(client, c->ac_nh->rnh_ifstate, 1))
			return r;
	return nullptr;
}

int
rt_pfe_nh_agg_mnh_attach(ifl *agg, mnh *nw, mnh *old)
{
	if (bad_aggregate(agg, "rt_pfe_nh_agg_mnh_attach") == nullptr)
		return EINVAL;
	return mnh_attach(&rt_pfe_agg_info(agg)->ai_mnh, agg, nw, old);
}

void
rt_pfe_agg_mnh_cleanup(ifl *agg)
{
	if (bad_aggregate(agg, "rt_pfe_agg_mnh_cleanup") != nullptr)
		mnh_ifl_cleanup(&rt_pfe_agg_info(agg)->ai_mnh);
}

void
rt_pfe_nh_agg_membership_change(ifl *agg, bool flag)
{
	if (bad_aggregate(agg, "rt_pfe_nh_agg_membership_change") != nullptr)
		mnh_report_membership_change(agg, &rt_pfe_agg_info(agg)->ai_mnh, flag);
}

void
rt_pfe_nh_agg_report_membership_change(ifl *agg)
{
	if (!pfe_replicated())
		rt_pfe_nh_agg_membership_change(agg, false);
}

} // namespace kernel
