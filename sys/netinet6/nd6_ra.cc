// The parameters a router advertisement carries for the link's hosts:
// a router keeps its own, a host takes them within bounds, so that no
// neighbour can make our packets die at the next hop or stop
// unreachability detection.

#include "netinet6/nd6.h"

#include "netinet6/ip6_var.h"

namespace kernel {

void
nd6_ra_adopt(in6_ether_iff *e, nd_ra_view ra)
{
	if (ip6_forwarding)
		return;
	const uint32_t reach = ra.reachable(), retrans = ra.retrans();
	if (reach != 0 && reach <= ND6_MAX_REACHABLE && reach != e->nd_basereachable) {
		e->nd_basereachable = reach;
		e->nd_reachable = nd6_compute_reachable(reach);
		e->nd_recalc = uint32_t(nd6_recalc_reachtm_interval);
	}
	if (ra.curhoplimit() >= ND6_CHLIM)
		e->nd_chlim = ra.curhoplimit();
	if (retrans != 0 && retrans <= ND6_MAX_REACHABLE)
		e->nd_retrans = retrans;
}

} // namespace kernel
