// The lsi capability of families: which units' engines look lsi labels
// up, which MPLS families face the core, and the mark with the devices'
// lsi statistics, across aggregated Ethernet bundles and their members.

#include "netpfe/if/if_lsi_capable.h"

#include "net/agg/if_agg_member.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

constexpr uint16_t MEDIA_AGG_ETHER = 29;
constexpr uint16_t LINK_SERVICES_ENCAPS = 40;

// Media types and link encapsulations of the capability's rules.
constexpr uint16_t NEVER_ON_NEW[] = {29, 30, 37, 53, 72, 79, 80, 97, 104};
constexpr uint16_t ALWAYS[] = {6, 7, 27, 28, 50, 57, 77, 80, 81, 82, 83, 84, 86, 88, 89, 90,
    99, 100, 101};
constexpr uint16_t BY_ENCAPS[] = {14, 17, 24, 25, 26, 32, 33, 34, 35, 39, 40, 41, 42, 43, 44,
    45, 48, 74, 91, 92, 93, 94, 95};
// PPP, frame relay, Cisco HDLC, ATM PVC, frame relay with Ethernet framing.
constexpr uint16_t WAN_ENCAPS[] = {4, 5, 6, 8, 65};

template <size_t N>
bool
in(uint16_t v, const uint16_t (&set)[N])
{
	for (uint16_t x : set)
		if (x == v)
			return true;
	return false;
}

bool
product_in(int lo, int hi)
{
	return vlx_product_type >= lo && vlx_product_type <= hi;
}

bool
marked(const iff *f)
{
	return (f->iff_flags & IFFF_LSI_CAPABLE) != 0;
}

void
give_stats(ifd *d)
{
	// Without a block the device's lsi counters read as zeros.
	if (d != nullptr)
		(void)ifd_lsi_stats_alloc(d);
}

iff *
mpls_of(ifl *l)
{
	return l != nullptr ? iff_find(l, AF_TAG_RT) : nullptr;
}

// A member link of the bundle unit: a unit with a member family of it.
struct member_walk {
	const ifl *skip;	// the member leaving, not counted
	bool capable;
	bool stats;		// give each member's device its statistics
};

int
visit_member(ifl *member, void *arg)
{
	auto *w = static_cast<member_walk *>(arg);
	if (member == w->skip || iff_find(member, AF_AE_MEMBER) == nullptr)
		return 0;
	if (lsi_capable_ifl(member))
		w->capable = true;
	if (w->stats)
		give_stats(member->ifl_ifd);
	return 0;
}

member_walk
walk_members(ifl *bundle, const ifl *skip, bool stats)
{
	member_walk w = {skip, false, stats};
	(void)ae_bundle_member_each(bundle, visit_member, &w);
	return w;
}

void
member_attach(iff *f, ifl *bundle)
{
	iff *mpls = mpls_of(bundle);
	if (mpls == nullptr)
		return;
	if (!marked(mpls) && core_facing_iff(mpls) && lsi_capable_ifl(f->iff_ifl)) {
		mpls->iff_flags |= IFFF_LSI_CAPABLE;
		iff_change(mpls);
		give_stats(bundle->ifl_ifd);
		(void)walk_members(bundle, nullptr, true);
	}
	if (marked(mpls))
		give_stats(f->iff_ifl->ifl_ifd);
}

void
bundle_attach(iff *f)
{
	ifl *bundle = f->iff_ifl;
	if (!marked(f) && core_facing_iff(f) && walk_members(bundle, nullptr, false).capable) {
		f->iff_flags |= IFFF_LSI_CAPABLE;
		iff_change(f);
		give_stats(bundle->ifl_ifd);
	}
	if (marked(f))
		(void)walk_members(bundle, nullptr, true);
}

void
member_detach(iff *f, ifl *bundle)
{
	iff *mpls = mpls_of(bundle);
	if (mpls == nullptr || !marked(mpls) || walk_members(bundle, f->iff_ifl, false).capable)
		return;
	mpls->iff_flags &= ~IFFF_LSI_CAPABLE;
	iff_change(mpls);
}

} // namespace

bool
lsi_capable_ifl(const ifl *l)
{
	const ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr)
		return false;
	const uint16_t media = d->ifd_type;
	if (product_in(16, 18) || product_in(22, 32))
		return !in(media, NEVER_ON_NEW) && l->ifl_linkkind != 0;
	if (in(media, ALWAYS))
		return true;
	if ((product_in(2, 6) || vlx_product_type == 9 || product_in(14, 15)) &&
	    (media == 64 || media == 73) && d->ifd_encaps == LINK_SERVICES_ENCAPS)
		return true;
	if (in(media, BY_ENCAPS))
		return in(d->ifd_encaps, WAN_ENCAPS);
	return false;
}

bool
core_facing_iff(const iff *f)
{
	if (f == nullptr || f->iff_af != AF_TAG_RT || f->iff_ifl == nullptr)
		return false;
	const rtb *t = lr_get_default_rtb(f->iff_ifl->ifl_lrid, AF_TAG_RT);
	return t != nullptr && t->rtb_index == f->iff_rtbindex;
}

int
lsi_capable_iff(int op, iff *f)
{
	if (f == nullptr || f->iff_ifl == nullptr)
		return 0;
	ifl *bundle = f->iff_af == AF_AE_MEMBER ? ae_member_bundle(f) : nullptr;
	if (op != 1) {
		if (bundle != nullptr)
			member_detach(f, bundle);
		return 0;
	}
	if (f->iff_af == AF_AE_MEMBER) {
		if (bundle != nullptr)
			member_attach(f, bundle);
		return 0;
	}
	ifd *d = f->iff_ifl->ifl_ifd;
	if (d != nullptr && d->ifd_type == MEDIA_AGG_ETHER) {
		bundle_attach(f);
		return 0;
	}
	if (!marked(f) && core_facing_iff(f) && lsi_capable_ifl(f->iff_ifl)) {
		f->iff_flags |= IFFF_LSI_CAPABLE;
		give_stats(d);
	}
	return 0;
}

} // namespace kernel
