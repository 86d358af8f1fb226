// Bundle state and member placement of the generic aggregate core
// (if_agg_bundle.h).

#include "netl2/if_agg_bundle.h"

#include "net/agg/if_agg_ae.h"
#include "net/agg/if_lacp.h"
#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/stats/if_pfe_agg_stat.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

// Keeps the membership and the up or down state of generic aggregate bundles. Links are added and
// removed per unit; each unit link also holds a reference on its member device's slot in the
// bundle device, which is given up with the last unit. State is recomputed at both levels by
// adding up the members that are up and asking agg_threshold whether the bundle must change.
// Aggregated Ethernet keeps its members in LACP ports instead, so the queries that serve several
// bundle types branch on the device type.
const iff_procs sa_procs = {};

namespace {

constexpr uint32_t IFL_DOWN = 0x01, IFL_DOWN_BITS = 0x01 | 0x02;

uint32_t
slots_used()
{
	// The configured maximum may exceed the arrays, so walks over the slots stop at the smaller of
	// the two.
	return agg_max_links < AGG_SLOTS ? agg_max_links : AGG_SLOTS;
}

bool
device_up(const ifd *d)
{
	// A null device counts as down, which lets callers pass the contents of an empty slot.
	return d != nullptr && !(d->ifd_ifflags & AGG_IFD_DOWN_BITS);
}

// The bundle number after the letters of the bundle's name ("as3": 3).
uint8_t
bundle_number(const ifd *bundle)
{
	const char *p = bundle->ifd_name;
	while (*p >= 'a' && *p <= 'z')
		p++;
	// A name without digits after its letters gives 0.
	uint32_t n = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		n = n * 10 + uint32_t(*p - '0');
	return uint8_t(n);
}

} // namespace

agg_bundle_device *
agg_bundle_device_of(const ifd *d)
{
	return d != nullptr ? d->ifd_agg : nullptr;
}

agg_bundle_ifl *
agg_bundle_ifl_of(const ifl *l)
{
	if (l == nullptr || agg_bundle_device_of(l->ifl_ifd) == nullptr)
		return nullptr;
	// The cast relies on units of a bundle device being allocated as agg_bundle_ifl with the ifl
	// at its start; the test above is what tells them from other units.
	return reinterpret_cast<agg_bundle_ifl *>(const_cast<ifl *>(l));
}

agg_member_family *
agg_member_family_of(const iff *f)
{
	// The address of sa_procs serves as the tag of member families, so it must stay one single
	// object.
	if (f == nullptr || f->iff_proc != &sa_procs)
		return nullptr;
	return reinterpret_cast<agg_member_family *>(const_cast<iff *>(f));
}

void
agg_bundlestate_ifd_change(ifd *bundle)
{
	agg_bundle_device *b = agg_bundle_device_of(bundle);
	if (b == nullptr)
		return;
	uint32_t count = 0;
	uint64_t sum = 0;
	for (uint32_t i = 0; i < slots_used(); i++) {
		ifd *m = b->abd_slots[i].als_ifd;
		if (!device_up(m))
			continue;
		count++;
		sum += m->ifd_speed;
	}
	const bool down = bundle->ifd_ifflags & 0x1;
	// The answer is 0 for no change, positive for going up and negative for going down.
	const int next = agg_threshold(down, count, sum, bundle->ifd_minlinks, bundle->ifd_minbw);
	if (next != 0) {
		if (next > 0) {
			bundle->ifd_ifflags &= ~0x1u;
			bundle->ifd_speed = sum;
		} else {
			bundle->ifd_ifflags |= 0x1;
			bundle->ifd_speed = 0;
		}
		peer_set_ifd_mstate_peer(bundle, nullptr, 0);
		ifd_change(bundle, 7);
		kern_log(LOG_WARNING, "bundle %s: bundle IFD state changed to %s\n", bundle->ifd_name,
		    next > 0 ? "UP" : "DOWN");
	} else if (!down && sum != bundle->ifd_speed) {
		// The bundle stays up but its capacity moved: with two members of speed 1000, losing one
		// that the limits can spare takes the speed from 2000 to 1000. Only the speed change is
		// then reported.
		bundle->ifd_speed = sum;
		ifd_change(bundle, 4);
	}
}

bool
agg_is_ifl_bandwidth_updatable(const ifl *bundle)
{
	return bundle != nullptr && bundle->ifl_ifd != nullptr && bundle->ifl_ifd->ifd_type != AGG_TYPE_RLSQ;
}

void
agg_bundlestate_ifl_change(void *context, ifl *bundle)
{
	agg_bundle_ifl *b = agg_bundle_ifl_of(bundle);
	if (b == nullptr)
		return;
	ifd *d = bundle->ifl_ifd;
	uint32_t count = 0;
	uint64_t sum = 0;
	for (uint32_t i = 0; i < slots_used(); i++) {
		const ifl *m = b->abl_members[i];
		// A member unit counts only if both it and its device are up.
		if (m == nullptr || (m->ifl_flags & IFL_DOWN_BITS) || !device_up(m->ifl_ifd))
			continue;
		count++;
		sum += m->ifl_bandwidth;
	}
	const bool updatable = agg_is_ifl_bandwidth_updatable(bundle);
	const bool down = bundle->ifl_flags & IFL_DOWN;
	const int next = agg_threshold(down, count, sum, d->ifd_minlinks, d->ifd_minbw);
	if (next != 0) {
		if (next > 0)
			bundle->ifl_flags &= ~IFL_DOWN;
		else
			bundle->ifl_flags |= IFL_DOWN;
		if (updatable)
			bundle->ifl_bandwidth = next > 0 ? sum : 0;
		// Bit 0x40 goes with a bandwidth change and 0x01 with a state change. Bundles of type
		// AGG_TYPE_RLSQ keep their bandwidth, so they report the state alone.
		ifl_change(bundle, updatable ? 0x41 : 0x01);
		kern_log(LOG_WARNING, "bundle %s.%d: bundle IFL state changed to %s\n", d->ifd_name,
		    int(bundle->ifl_unit), next > 0 ? "UP" : "DOWN");
	} else if (updatable && !down && sum != bundle->ifl_bandwidth) {
		bundle->ifl_bandwidth = sum;
		ifl_change(bundle, 0x40);
	} else if (context != nullptr) {
		// A non-null context asks for a report even when neither state nor bandwidth changed.
		ifl_change(bundle, 0x10);
	}
}

void
agg_bundles_child_ifl_update(ifd *member)
{
	// Sets each unit's bandwidth to the device's speed. The bundle's sums are not recomputed here.
	ifl_walk(member, [](void *arg, ifl *l) { l->ifl_bandwidth = static_cast<ifd *>(arg)->ifd_speed; },
	    member);
}

void
agg_add_cifd_to_pifd(ifd *member, ifd *bundle)
{
	agg_bundle_device *b = agg_bundle_device_of(bundle);
	kassert(b != nullptr && member != nullptr);
	agg_link_slot *free_slot = nullptr;
	for (uint32_t i = 0; i < slots_used(); i++) {
		agg_link_slot &s = b->abd_slots[i];
		// The search goes on past a free slot, because the member may sit behind a gap: with slot
		// 0 empty and the member in slot 1, stopping early would enter it twice.
		if (s.als_ifd == member) {
			s.als_refcnt++;
			return;
		}
		if (s.als_ifd == nullptr && free_slot == nullptr)
			free_slot = &s;
	}
	if (free_slot == nullptr)
		panic("Maximum number of physical links in a bundle exceeded");
	free_slot->als_ifd = member;
	free_slot->als_refcnt = 1;
	// The member's own fields are filled before the bundle is recomputed and the member reported,
	// so that both see the finished link.
	member->ifd_bundle = bundle;
	member->ifd_agg_slot = uint8_t(free_slot - b->abd_slots);
	member->ifd_agg_number = bundle_number(bundle);
	agg_bundlestate_ifd_change(bundle);
	ifd_change(member, 0x1001);
}

void
agg_delete_cifd_from_pifd(ifd *member, ifd *bundle)
{
	agg_bundle_device *b = agg_bundle_device_of(bundle);
	kassert(b != nullptr && member != nullptr);
	agg_link_slot *s = nullptr;
	for (uint32_t i = 0; i < slots_used() && s == nullptr; i++)
		if (b->abd_slots[i].als_ifd == member)
			s = &b->abd_slots[i];
	if (s == nullptr)
		panic("Physical link in bundle not found");
	// Other units of the bundle may still use this device. The slot is emptied only with the last
	// reference, and before the recomputation, so that the leaving member no longer counts.
	if (--s->als_refcnt > 0)
		return;
	*s = {};
	// The member's slot and bundle number keep their old values; they mean something only while
	// ifd_bundle is set.
	member->ifd_bundle = nullptr;
	agg_bundlestate_ifd_change(bundle);
	ifd_change(member, 0x1001);
}

bool
agg_check_link_speed(const ifl *member, const ifl *bundle)
{
	const agg_bundle_device *b = agg_bundle_device_of(bundle->ifl_ifd);
	if (b == nullptr)
		return false;
	// True means that the speeds do not match, so the link must be refused.
	return agg_speed_mismatch(b->abd_options.link_speed(), member->ifl_ifd);
}

int
agg_update_child_stats(ifl *bundle, uint8_t slot)
{
	agg_stat_area *a = agg_stat_area_of(bundle);
	if (a == nullptr)
		return EINVAL;
	agg_stat_clear_slot(a, slot);
	return 0;
}

void
agg_set_speed_mismatch(ifl *member, bool on)
{
	// Marks the families the unit has at this moment.
	for (iff *f = member->ifl_families; f != nullptr; f = f->iff_next) {
		if (on)
			f->iff_flags |= AGG_IFF_SPEED_MISMATCH;
		else
			f->iff_flags &= ~AGG_IFF_SPEED_MISMATCH;
	}
}

int
agg_speed_verdict(ifl *member, const ifl *bundle, bool mismatch)
{
	// The mark is written in both cases, so a link that now matches loses the mark of an earlier
	// refusal.
	agg_set_speed_mismatch(member, mismatch);
	if (!mismatch)
		return 0;
	kern_log(LOG_CRIT, "bundle %s.%d: link %s not added due to speed mismatch\n",
	    bundle->ifl_ifd->ifd_name, int(bundle->ifl_unit), member->ifl_ifd->ifd_name);
	return ENXIO;
}

int
agg_link_add_to_bundle(ifl *member, ifl *bundle, uint8_t *slot)
{
	agg_bundle_ifl *b = agg_bundle_ifl_of(bundle);
	if (b == nullptr)
		return EINVAL;
	ifd *d = bundle->ifl_ifd;
	// Both refusals, this one and the speed check, come before any bundle state is touched, so a
	// refused link needs no undoing.
	if (b->abl_count >= slots_used()) {
		kern_log(LOG_CRIT, "bundle %s.%d: can't have more than %d links\n", d->ifd_name,
		    int(bundle->ifl_unit), int(agg_max_links));
		return EINVAL;
	}
	if (int e = agg_speed_verdict(member, bundle,
	    d->ifd_type != AGG_TYPE_RLSQ && agg_check_link_speed(member, bundle)))
		return e;
	uint32_t i = 0;
	while (i < slots_used() && b->abl_members[i] != nullptr)
		i++;
	// The count was below the limit, so a free entry must exist; finding none means that abl_count
	// and the member table disagree.
	if (i == slots_used())
		panic("bundle link state is inconsistent");
	b->abl_members[i] = member;
	b->abl_count++;
	// The unit slot handed back and the device slot chosen here are separate numbers: if a second
	// unit takes just the device in device slot 1, that link gets unit slot 0.
	agg_add_cifd_to_pifd(member->ifl_ifd, d);
	*slot = uint8_t(i);
	return 0;
}

int
agg_link_delete_from_bundle(ifl *member, ifl *bundle, uint8_t slot)
{
	agg_bundle_ifl *b = agg_bundle_ifl_of(bundle);
	// The slot must be the one agg_link_add_to_bundle handed out for this member.
	if (b == nullptr || slot >= AGG_SLOTS || b->abl_members[slot] != member)
		panic("bundle link entry does not match link to be deleted");
	b->abl_members[slot] = nullptr;
	b->abl_up[slot] = 0;
	b->abl_count--;
	if (bundle->ifl_ifd->ifd_type != AGG_TYPE_RLSQ)
		(void)agg_update_child_stats(bundle, slot);
	// Drops the reference that the add took on the device, which may also bring the bundle device
	// down.
	agg_delete_cifd_from_pifd(member->ifl_ifd, bundle->ifl_ifd);
	return 0;
}

uint32_t
aggr_num_child_links(const ifd *bundle)
{
	const agg_bundle_device *b = agg_bundle_device_of(bundle);
	uint32_t n = 0;
	// Counts occupied device slots, whether the devices are up or not; a device used by several
	// units counts once.
	for (uint32_t i = 0; b != nullptr && i < slots_used(); i++)
		n += b->abd_slots[i].als_ifd != nullptr;
	return n;
}

uint32_t
agg_num_child_links(const ifl *bundle)
{
	ifd *d = bundle != nullptr ? bundle->ifl_ifd : nullptr;
	if (d == nullptr)
		return 0;
	// The count is of member devices of the whole bundle device, not of the links in this unit.
	switch (d->ifd_type) {
	case AGG_TYPE_AE:
	case AGG_TYPE_FAB:
		return ae_num_child_links(d);
	case AGG_TYPE_AS:
	case AGG_TYPE_RLSQ:
		return aggr_num_child_links(d);
	default:
		return 0;
	}
}

ifd *
agg_get_an_up_link(ifd *bundle)
{
	agg_bundle_device *b = agg_bundle_device_of(bundle);
	for (uint32_t i = 0; b != nullptr && i < slots_used(); i++) {
		ifd *m = b->abd_slots[i].als_ifd;
		if (!device_up(m))
			continue;
		// Only the device's first unit is examined: a device without units, or whose first unit
		// has one of these flags, is passed over even if a later unit is up.
		ifl *first = ifl_findnext(m, nullptr);
		if (first != nullptr && !(first->ifl_flags & (0x01 | 0x02 | 0x08)))
			return m;
	}
	return nullptr;
}

bool
agg_bundle_held_by(pfe_peer *peer, const ifd *bundle)
{
	if (bundle != nullptr && (bundle->ifd_type == AGG_TYPE_AE || bundle->ifd_type == AGG_TYPE_FAB)) {
		// Aggregated Ethernet keeps its members in its LACP ports: the
		// engine of a member port delivers the bundle's traffic.
		const aeifd_lacp *a = aeifd_lacp_of(const_cast<ifd *>(bundle));
		for (uint32_t i = 0; a != nullptr && i < ae_ports_used(); i++)
			if (a->al_ports[i].lp_ifd != nullptr && pfe_peer_holds_ifd(peer, a->al_ports[i].lp_ifd))
				return true;
		return false;
	}
	// The other types keep their members in the device slots. A null bundle also ends up here and
	// gives false.
	agg_bundle_device *b = agg_bundle_device_of(bundle);
	for (uint32_t i = 0; b != nullptr && i < slots_used(); i++)
		if (b->abd_slots[i].als_ifd != nullptr && pfe_peer_holds_ifd(peer, b->abd_slots[i].als_ifd))
			return true;
	return false;
}

bool
agg_media_limits(const void *media, uint32_t len, uint8_t *minlinks, uint64_t *minbw)
{
	// On a null or short value both outputs stay untouched, so the caller's earlier limits
	// survive.
	if (media == nullptr || len < AGG_MEDIA_MINBW + sizeof(uint64_t))
		return false;
	const auto *p = static_cast<const uint8_t *>(media);
	*minlinks = p[AGG_MEDIA_MINLINKS];
	// The bandwidth is copied bytewise, as its place in the media bytes need not be aligned for a
	// 64-bit read.
	memcpy(minbw, p + AGG_MEDIA_MINBW, sizeof(*minbw));
	return true;
}

} // namespace kernel
