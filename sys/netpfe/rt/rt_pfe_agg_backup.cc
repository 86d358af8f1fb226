// Aggregate members on a replicating backup routing engine: a member's
// children take the indexes the routing daemon chose, so a member joins
// only once it is safe to use and those indexes are known.

#include "netpfe/rt/rt_pfe_agg_var.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "sys/itable.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Decides when a member link joins or leaves its aggregate on a replicated system, and manages the
// child indexes waiting in ai_rep. A join goes through rt_pfe_nh_agg_add_ifl_backup, which checks
// the link's state and its indexes before it calls rt_pfe_nh_agg_add_ifl. Removal takes either the
// whole member or one child, and drops the matching entries with rep_drop. The member family's
// amf_joined records the outcome, and rt_pfe_agg_nh_update reads it later.
bool
member_af(uint8_t af)
{
	return af == 45 || af == 46 || af == 52;
}

iff *
member_family(const ifl *member)
{
	for (iff *f = member != nullptr ? member->ifl_families : nullptr; f != nullptr;
	     f = f->iff_next)
		if (member_af(f->iff_af))
			return f;
	return nullptr;
}

agg_member_fam *
fam_data(const ifl *member)
{
	iff *f = member_family(member);
	return f != nullptr ? static_cast<agg_member_fam *>(f->iff_ext) : nullptr;
}

bool
has_rep_entry(const agg_info *ai, uint32_t member)
{
	for (const agg_rep_child *r = ai->ai_rep; r != nullptr; r = r->ar_next)
		if (r->ar_member == member)
			return true;
	return false;
}

const ae_child_rec *
child_rec(const ifd *bundle, const ifd *member)
{
	if (bundle == nullptr || bundle->ifd_ae == nullptr)
		return nullptr;
	for (const ae_child_rec &c : bundle->ifd_ae->ae_children)
		if (c.acr_child == member)
			return &c;
	return nullptr;
}

// Drops the replicated entries drop picks.
template <typename F>
void
rep_drop(agg_info *ai, F drop)
{
	// The link advances only past an entry that is kept; after a removal it already leads to the
	// next one, so matches in a row are all dropped.
	for (agg_rep_child **pp = &ai->ai_rep; *pp != nullptr;) {
		if (drop(**pp)) {
			agg_rep_child *r = *pp;
			*pp = r->ar_next;
			free(r, M_DEVBUF);
		} else {
			pp = &(*pp)->ar_next;
		}
	}
}

} // namespace

// The unit is written even when no name is found and null is returned. For member unit 5 in a
// bundle device ae0 without a stored name, the result is "ae0.5", or "ae0.0" if the bundle is of
// type AGG_TYPE_AS.
const char *
agg_get_bundle_name(const ifl *member, char *out, uint32_t *unit)
{
	if (member == nullptr)
		return nullptr;
	if (unit != nullptr)
		*unit = agg_bundle_unit_of(member);
	if (agg_member_fam *d = fam_data(member); d != nullptr && d->amf_bundle[0] != '\0') {
		strlcpy(out, d->amf_bundle, sizeof(d->amf_bundle));
		return out;
	}
	if (member->ifl_ifd == nullptr || member->ifl_ifd->ifd_bundle == nullptr)
		return nullptr;
	snprintf(out, sizeof(agg_member_fam::amf_bundle), "%s.%d",
	    member->ifl_ifd->ifd_bundle->ifd_name, int(agg_bundle_unit_of(member)));
	return out;
}

bool
rt_pfe_safe_to_add_nh(const iff *f, const ifl *member)
{
	const ifd *d = member != nullptr ? member->ifl_ifd : nullptr;
	if (f == nullptr || d == nullptr)
		return false;
	switch (f->iff_af) {
	case 45: {
		if (d->ifd_ifflags & 0x03)
			return false;
		const ifd *b = d->ifd_bundle;
		// In this mode the member's own record is not looked at; in other modes it must exist and
		// have acr_mux at 3. A missing bundle ends up as false through child_rec.
		if (b != nullptr && b->ifd_ae != nullptr && b->ifd_ae->ae_lacp_mode == 1)
			return true;
		const ae_child_rec *c = child_rec(b, d);
		return c != nullptr && c->acr_mux == 3;
	}
	case 46:
	case 52:
		// Here the logical unit's flags count as well as the device's, and one set bit of the mask
		// in either is enough to refuse.
		return !(d->ifd_ifflags & 0x0B) && !(member->ifl_flags & 0x0B);
	default:
		return false;
	}
}

void
if_pfe_agg_adjust_namelen(ifl *member, int flag)
{
	// The length is bounded by the array, so a name that fills all 16 bytes without a terminator
	// gives 16. A member without family data is left alone.
	if (agg_member_fam *d = fam_data(member))
		d->amf_joined = flag ? uint8_t(strnlen(d->amf_bundle, sizeof(d->amf_bundle))) : 0;
}

void
rt_pfe_nh_agg_add_ifl_backup(void *, ifl *member)
{
	if (member == nullptr || member->ifl_ifd == nullptr || member->ifl_ifd->ifd_bundle == nullptr)
		return;
	iff *f = member_family(member);
	ifl *agg = get_pifl_from_cifl(member);
	if (f == nullptr || agg == nullptr || !rt_pfe_safe_to_add_nh(f, member))
		return;
	// The routing daemon has not given this member's child indexes yet:
	// its request brings the member back.
	agg_info *ai = rt_pfe_agg_info(agg);
	uint32_t any = 0;
	// Waits only if the aggregate has a parent, as without one there are no children to make. One
	// entry for the member is enough to go on: rt_pfe_nh_agg_add_ifl skips the parents that have
	// no index yet.
	if (ai != nullptr && itable32_getnext(ai->ai_parents, nullptr, &any, ITABLE_WALK_ALL) &&
	    !has_rep_entry(ai, member->ifl_index))
		return;
	if (rt_pfe_nh_agg_add_ifl(agg, member) == 0)
		if_pfe_agg_adjust_namelen(member, 1);
}

void
rt_pfe_nh_agg_remove_ifl_backup(agg_info *ai, uint32_t member)
{
	ifl *m = ifl_by_index(member);
	if (m == nullptr || get_pifl_from_cifl(m) == nullptr)
		return;
	// A member that has not joined is not on the list, but its waiting indexes are still dropped
	// below.
	if (agg_member *e = member_take(ai, m))
		rt_pfe_nh_agg_nuke_ifl_nh(e);
	rep_drop(ai, [member](const agg_rep_child &r) { return r.ar_member == member; });
	if_pfe_agg_adjust_namelen(m, 0);
}

void
rt_pfe_nh_agg_remove_ifl_nh_backup(agg_info *ai, uint32_t member, uint32_t child)
{
	ifl *m = ifl_by_index(member);
	if (m == nullptr)
		return;
	agg_member *e = nullptr;
	for (agg_member *am = ai->ai_members; am != nullptr; am = am->am_next)
		if (am->am_ifl == m)
			e = am;
	if (e != nullptr) {
		if (get_pifl_from_cifl(m) == nullptr)
			return;
		for (agg_child *c = e->am_children; c != nullptr; c = c->ac_mnext)
			if (c->ac_nh->rnh_index == child) {
				// Read before free_child frees the entry, so that the parent can be queued again
				// with the shorter list.
				rnh *parent = c->ac_parent->ap_nh;
				free_child(c);
				rnh_change(parent);
				break;
			}
		// A member left without children goes too, so that a later join starts afresh;
		// rt_pfe_nh_agg_add_ifl returns early for one still on the list.
		if (e->am_children == nullptr)
			rt_pfe_nh_agg_nuke_ifl_nh(member_take(ai, m));
	}
	// Only the entry with this child index goes; the member's indexes for other parents stay.
	rep_drop(ai, [member, child](const agg_rep_child &r) {
		return r.ar_member == member && r.ar_child == child;
	});
	if_pfe_agg_adjust_namelen(m, 0);
}

// Queues every parent again unless the member is marked as joined.
void
rt_pfe_agg_nh_update(ifl *member, agg_info *ai)
{
	agg_member_fam *d = fam_data(member);
	if (member_family(member) == nullptr || d == nullptr || d->amf_joined == 0)
		each_parent(ai, change_parent, nullptr);
}

void
rnhagg_rep_data_cleanup(agg_info *ai, uint32_t parent)
{
	rep_drop(ai, [parent](const agg_rep_child &r) { return r.ar_parent == parent; });
}

void
rt_pfe_nh_agg_free_rep_mnh(agg_info *ai)
{
	// Entries whose parent has an element are kept, since a member that joins later still needs
	// them.
	rep_drop(ai, [ai](const agg_rep_child &r) { return parent_of(ai, r.ar_parent) == nullptr; });
}

} // namespace kernel
