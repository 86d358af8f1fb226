// Neighbours of IPv6 families on IRB units: their tracking under the
// layer-2 unit and the MAC the neighbour was last heard with, and what the
// IRB tracking asks of them when a layer-2 unit goes down or up or a MAC
// moves to another layer-2 unit of the bridge domain.

#include "netinet6/nd6.h"

#include "net/ether/ethernet.h"
#include "net/route/route.h"
#include "net/route/route_ifdest.h"
#include "net/rnh/rt_irb_mnh.h"
#include "sys/types.h"

namespace kernel {

namespace {

// Neighbours with labels of their own are resolved through them.
bool
tracked(rnh *nh)
{
	return irb_nh_on_irb(nh) && !rnh_has_valid_tag(nh);
}

bool
is_static(const rnh *nh)
{
	return (nh->rnh_flags & ND6F_STATIC) != 0;
}

// A configured entry's host route follows its layer-2 unit.
void
retype_static(rnh *nh, bool up)
{
	rt *r = static_cast<rt *>(nh->rnh_link);
	rtb *t = nd6_family_rtb(nh->rnh_iff);
	if (r != nullptr && t != nullptr)
		rt_retype(t, r, up ? RT_IFROUTE : RT_IFROUTE_DOWN);
}

} // namespace

void
nd6_set_underlying_iflindex(rnh *nh, uint32_t index)
{
	if (tracked(nh))
		irb_nh_set_l2(nh, index);
}

void
nd6_update_irb_mac(rnh *nh, const uint8_t *mac)
{
	if (tracked(nh))
		irb_nh_set_mac(nh, mac, is_static(nh));
}

void
nd6_irb_unbind(rnh *nh)
{
	if (tracked(nh))
		irb_nh_unbind(nh);
}

int
nd6_process_macmove(rnh *nh, iff *l2, iff *irb)
{
	if (is_static(nh))
		return 1;
	nd6_nh *n = ND(nh);
	if (l2 == nullptr || irb == nullptr || l2->iff_ifl == nullptr ||
	    nh->rnh_type != RNH_UNICAST || n->nd_rwlen == 0)
		return 0;
	const in6_link_procs *lp = in6_linkprocs(irb);
	const int len = irb_nh_retag(irb->iff_ifl, n->nd_rewrite, lp != nullptr ? lp->bound : 0,
	    ETHERTYPE_IPV6);
	if (len == 0)
		return 0;
	n->nd_rwlen = uint8_t(len);
	n->nd_lloff = 0;
	irb_nh_l2_changed(nh);
	nh->rnh_iflidx = l2->iff_ifl->ifl_index;
	if (nd6_driver_nh(irb, 2, nh) == 0) {
		rnh_change(nh);
		irb_nh_resolve_labels(nh);
	}
	return 0;
}

int
nd6_process_l2ifl_up(rnh *nh)
{
	if (!is_static(nh))
		return 0;
	retype_static(nh, true);
	return 1;
}

int
nd6_process_l2ifl_down(rnh *nh)
{
	if (is_static(nh)) {
		retype_static(nh, false);
		return 1;
	}
	nd6_irb_unbind(nh);
	irb_nh_resolve_labels(nh);
	nd6_nh *n = ND(nh);
	if (n->nd_state == ND6_LLINFO_RETRY || n->nd_state == ND6_LLINFO_PROBE ||
	    n->nd_state == ND6_LLINFO_INCOMPLETE)
		return 0;
	// Whatever the unit last heard is doubtful now: confirm it soon.
	n->nd_state = ND6_LLINFO_STALE;
	const uint32_t soon = nd6_now() + 2;
	if (n->nd_expire == 0 || n->nd_expire > soon)
		n->nd_expire = soon;
	return 0;
}

void
nd6_l2ifl_down_post_process()
{
	// The cache's own timer reaches the entries brought forward.
}

} // namespace kernel
