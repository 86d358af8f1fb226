// Member links joining and leaving bundles, and member state changes, for
// every bundle kind (if_agg_bundle.h).

#include "netl2/if_agg_bundle.h"

#include "net/agg/if_agg_ae.h"
#include "net/agg/if_agg_linkstate.h"
#include "net/agg/if_agg_member.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

// Moves member units in and out of bundle units and passes member state changes on to the bundle's
// state and next hops. agg_link_op_family enters a joining member in the bundle-name tree and
// picks the path by device type; aggr_link_op_family then works on the member table, the engines
// and the next hops. agg_bundle_assoc_links comes from the other side: a bundle unit that appears
// or goes walks the tree for its members. Both sides meet in amf_bundle, which a completed join
// sets and a leave clears.
void sa_linkstate_ifl_change(ifl *member);

namespace {

ifl *
bundle_by_name(const agg_member_family *f)
{
	return ifunit(f->amf_name.amf_bundle, f->amf_namelen);
}

} // namespace

int
aggr_link_op(ifl *member, int op)
{
	return aggr_link_op_family(member, agg_member_family_of(member != nullptr ? member->ifl_families :
	    nullptr), op);
}

// A join takes a table slot, tells the engines, then adds the next hop; a step that fails undoes
// the ones before it, so amf_bundle is null again after a refused join. The family is passed in
// because a family delete has already detached it from the member.
int
aggr_link_op_family(ifl *member, agg_member_family *f, int op, bool tell)
{
	if (f == nullptr)
		return EINVAL;
	ifd *md = member->ifl_ifd;
	ifl *bl = nullptr;
	switch (op) {
	case 1: {
		if (f->amf_bundle != nullptr) {
			kern_log(LOG_CRIT, "Bundle %s is linked to link %s.%d", f->amf_name.amf_bundle,
			    md->ifd_name, int(member->ifl_unit));
			return EINVAL;
		}
		bl = bundle_by_name(f);
		// Not an error: the member may be configured before its bundle. It returns 0 with
		// amf_bundle still null, which is how agg_link_op_family tells waiting from joined.
		if (agg_bundle_ifl_of(bl) == nullptr) {
			kern_log(LOG_WARNING, "Bundle %s is not configured", f->amf_name.amf_bundle);
			return 0;
		}
		uint8_t slot = 0;
		if (int e = agg_link_add_to_bundle(member, bl, &slot))
			return e;
		if (int e = if_pfe_agg_msg(bl, 1, member)) {
			(void)agg_link_delete_from_bundle(member, bl, slot);
			return e;
		}
		f->amf_bundle = bl;
		f->amf_slot = slot;
		// A member that cannot take a next hop yet still joins. A replicated engine skips this
		// step and goes through rt_pfe_nh_agg_add_ifl_backup in agg_link_op_family.
		if (!pfe_replicated() && rt_pfe_safe_to_add_nh(&f->amf_iff, member)) {
			if (int e = rt_pfe_nh_agg_add_ifl(bl, member)) {
				kern_log(LOG_CRIT,
				    "bundle %s.%d: link %s not added due to child NH addition failure (error=%u)\n",
				    bl->ifl_ifd->ifd_name, int(bl->ifl_unit), md->ifd_name, unsigned(e));
				f->amf_bundle = nullptr;
				f->amf_slot = 0;
				// The engines told of the member forget it again.
				(void)if_pfe_agg_msg(bl, 3, member);
				(void)agg_link_delete_from_bundle(member, bl, slot);
				return e;
			}
		}
		// Seeds the state that sa_linkstate_ifl_change compares against, so the first real
		// transition is seen: flags 0x10 store 1, flags 0x11 store 0.
		agg_bundle_ifl_of(bl)->abl_up[slot] = !(member->ifl_flags & 0x3);
		kern_log(LOG_WARNING, "aggr_link_op: link %s.%d (lidx=%d) attached to bundle %s\n",
		    md->ifd_name, int(member->ifl_unit), int(slot), f->amf_name.amf_bundle);
		break;
	}
	case 3: {
		bl = f->amf_bundle;
		// Leaving twice is harmless: a bundle unit's delete may have released this member before
		// its own family delete comes.
		if (bl == nullptr)
			return 0;
		if (int e = rt_pfe_nh_agg_remove_ifl(bl, member))
			kern_log(LOG_CRIT, "aggr_link_op: nexthop remove error = %d\n", e);
		agg_bundle_ifl *b = agg_bundle_ifl_of(bl);
		// The slot is checked before it is released; freeing a slot that holds another unit would
		// drop the wrong member.
		if (b == nullptr || f->amf_slot >= AGG_SLOTS || b->abl_members[f->amf_slot] != member)
			panic("link IFL in bundle does not match given link for delete");
		const uint8_t slot = f->amf_slot;
		if (tell)
			if (int e = if_pfe_agg_msg(bl, 3, member))
				return e;
		(void)agg_link_delete_from_bundle(member, bl, slot);
		f->amf_bundle = nullptr;
		f->amf_slot = 0;
		kern_log(LOG_WARNING, "aggr_link_op: link %s.%d (lidx=%d) detached from bundle %s\n",
		    md->ifd_name, int(member->ifl_unit), int(slot), f->amf_name.amf_bundle);
		break;
	}
	default:
		return EOPNOTSUPP;
	}
	agg_bundlestate_ifl_change(bl, bl);
	return 0;
}

int
agg_link_op(ifl *member, int op, int from_bundle)
{
	if (member == nullptr || member->ifl_families == nullptr)
		return ENXIO;
	return agg_link_op_family(member, agg_member_family_of(member->ifl_families), op, from_bundle);
}

int
agg_link_op_family(ifl *member, agg_member_family *f, int op, int from_bundle)
{
	if (f == nullptr)
		return ENXIO;
	const char *name = f->amf_name.amf_bundle;
	ifd *md = member->ifl_ifd;
	// Calls from the bundle side are already walking the tree, so they must not change it. A
	// delete leaves it alone too, and member_delete removes the entry after the member has left.
	if (!from_bundle && op != 3) {
		// The tree must hold the member before anything else changes.
		if (int e = agg_ptree_create_bnode(name))
			return e;
		if (int e = agg_ptree_handle_link(name, member, op))
			return e;
	}
	ifl *bl = ifunit(name, f->amf_namelen);
	if (bl == nullptr || bl->ifl_ifd == nullptr)
		return 0;
	int error = 0;
	switch (bl->ifl_ifd->ifd_type) {
	case AGG_TYPE_AS:
	case AGG_TYPE_RLSQ:
		error = aggr_link_op_family(member, f, op, !(from_bundle && op == 3));
		break;
	default:
		// Aggregated Ethernet members join through their own family.
		return 0;
	}
	// A result of 0 alone does not prove a join, hence the test of amf_bundle. For "as0.0"
	// amf_joined becomes 5.
	if (error == 0 && op == 1 && f->amf_bundle != nullptr) {
		f->amf_name.amf_joined = f->amf_namelen;
		kern_log(LOG_WARNING, "%s.%d joins %s\n", md->ifd_name, int(member->ifl_unit), name);
		if (pfe_replicated())
			rt_pfe_nh_agg_add_ifl_backup(nullptr, member);
		return 0;
	}
	if (error == ENXIO && op == 1)
		return error;
	if (error == 0 && op == 3) {
		f->amf_name.amf_joined = 0;
		kern_log(LOG_WARNING, "%s.%d leaves %s\n", md->ifd_name, int(member->ifl_unit), name);
		return 0;
	}
	if (error != 0)
		kern_log(LOG_CRIT, op == 1 ? "%s.%d: error %d <%s> adding link to %s\n" :
		    "%s.%d: error %d <%s> deleting link from %s\n", md->ifd_name, int(member->ifl_unit),
		    error, strerror(error), name);
	return error;
}

void
agg_bundle_assoc_links(ifd *bundle, ifl *bundle_ifl, int op)
{
	if (bundle == nullptr || bundle_ifl == nullptr || (op != 1 && op != 3))
		return;
	switch (bundle->ifd_type) {
	case AGG_TYPE_AE:
	case AGG_TYPE_FAB:
		(void)ae_bundle_assoc_links(bundle_ifl, op);
		return;
	case AGG_TYPE_AS:
	case AGG_TYPE_RLSQ:
		break;
	default:
		return;
	}
	char name[AGG_BNAME_LEN];
	snprintf(name, sizeof(name), "%s.%d", bundle->ifd_name, int(bundle_ifl->ifl_unit));
	agg_bnode *b = agg_get_bnode_from_name(name);
	if (b == nullptr)
		return;
	// The platform's link limit may differ from the tree's array size; the smaller one bounds the
	// walk.
	const uint32_t n = agg_max_links < AGG_BNODE_SLOTS ? agg_max_links : AGG_BNODE_SLOTS;
	for (uint32_t i = 0; i < n; i++) {
		ifl *m = b->ab_slots[i].as_ifl;
		agg_member_family *f = agg_member_family_of(m != nullptr ? m->ifl_families : nullptr);
		if (f == nullptr)
			continue;
		// A member that already has a bundle is passed over on a join, as aggr_link_op_family
		// would refuse it with EINVAL.
		if (op == 3 || f->amf_bundle == nullptr)
			(void)agg_link_op(m, op, 1);
	}
}

int
agg_member_nh_follow(ifl *bundle, ifl *member, bool remove)
{
	int e = 0;
	if (remove)
		e = rt_pfe_nh_agg_remove_ifl(bundle, member);
	else if (!pfe_replicated())
		e = rt_pfe_nh_agg_add_ifl(bundle, member);
	if (e != 0)
		kern_log(LOG_CRIT, "%s of NH for link %s.%d (bundle %s.%d) failed, error = %d\n",
		    remove ? "Remove" : "Add", member->ifl_ifd->ifd_name, int(member->ifl_unit),
		    bundle->ifl_ifd->ifd_name, int(bundle->ifl_unit), e);
	return e;
}

// Here the member device's flags decide, while agg_ifl_nh_change goes by the unit's flags. With
// the mask 0x0b, device flags 0x4 keep the next hops in and 0x8 takes them out.
void
agg_linkstate_nh_change(void *, ifl *member)
{
	agg_member_family *f = agg_member_family_of(member->ifl_families);
	if (f == nullptr || f->amf_bundle == nullptr)
		return;
	(void)agg_member_nh_follow(f->amf_bundle, member, member->ifl_ifd->ifd_ifflags & AGG_IFD_DOWN_BITS);
	rt_pfe_nh_agg_report_membership_change(f->amf_bundle);
}

void
aggr_linkstate_ifd_change(ifd *member)
{
	ifd *bundle = member != nullptr ? member->ifd_bundle : nullptr;
	if (agg_bundle_device_of(bundle) == nullptr)
		return;
	agg_bundlestate_ifd_change(bundle);
	agg_bundles_child_ifl_update(member);
	ifl_walk(bundle, [](void *, ifl *l) { agg_bundlestate_ifl_change(nullptr, l); }, nullptr);
	ifl_walk(member, [](void *, ifl *l) { agg_linkstate_nh_change(nullptr, l); }, nullptr);
}

namespace {

void
generic_ifl_change(ifl *member)
{
	const ifd *b = member->ifl_ifd != nullptr ? member->ifl_ifd->ifd_bundle : nullptr;
	// Unit changes are handled for "as" bundles alone; device changes below also cover
	// AGG_TYPE_RLSQ.
	if (b != nullptr && b->ifd_type == AGG_TYPE_AS)
		sa_linkstate_ifl_change(member);
}

void
generic_ifd_change(ifd *member)
{
	const ifd *b = member->ifd_bundle;
	if (b != nullptr && (b->ifd_type == AGG_TYPE_AS || b->ifd_type == AGG_TYPE_RLSQ))
		aggr_linkstate_ifd_change(member);
}

const agg_linkstate_ops generic_linkstate = {generic_ifl_change, generic_ifd_change};

void
agg_core_boot(void *)
{
	agg_core_init();
}

} // namespace

void
agg_core_init()
{
	// Handlers installed earlier by another module stay in place, so this may run at start-up and
	// again from sa_initialize.
	if (agg_linkstate == nullptr)
		agg_linkstate = &generic_linkstate;
	if_pfe_ttp_bundle_held = agg_bundle_held_by;
}

SYSINIT(agg_core, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, agg_core_boot, nullptr);

} // namespace kernel
