// Routes under a subnet follow the subnet's owner: when the primary
// address of a subnet moves, the next hops of the routes below it (static
// neighbours, DLCI and VC maps) name the new primary.

#include "net/route/route.h"

#include "net/rnh/rnh.h"

namespace kernel {

int
rt_owner_change(void *owner, rt *r)
{
	rnh *nh = r->rt_nh;
	auto *a = static_cast<ifa *>(owner);
	// Local next hops belong to their own address; those the core frees
	// are not the medium's.
	if (nh == nullptr || nh->rnh_type == RNH_LOCAL || (nh->rnh_flags & RNHF_CORE_FREES) ||
	    nh->rnh_ifa == a)
		return 0;
	nh->rnh_ifa = a;
	rnh_change(nh);
	return 0;
}

} // namespace kernel
