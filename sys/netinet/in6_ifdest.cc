// The neighbour-discovery route of an IPv6 address follows the address's
// destination state.

#include "netinet/in6_ifdest.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route_ifdest.h"

namespace kernel {

int
in6_rt_ifdest_request_ifa(ifa *a, rtb *t, uint8_t flags)
{
	rnh *nh = a->ifa_nd_nh;
	auto *r = nh != nullptr ? static_cast<rt *>(nh->rnh_link) : nullptr;
	if (r != nullptr && t != nullptr)
		rt_retype(t, r, (flags & 1) ? RT_IFDEST_DOWN : RT_IFDEST);
	return 0;
}

} // namespace kernel
