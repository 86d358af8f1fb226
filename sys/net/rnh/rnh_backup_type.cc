// Next-hop types as the backup routing engine is told them.

#include "net/rnh/rnh_backup_type.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"

namespace kernel {

namespace {

bool
rt_type_keeps_kind(const rt *r)
{
	return r != nullptr && r->rt_type >= 7 && r->rt_type <= 12;
}

const ifd *
rnh_device(const rnh *nh)
{
	return nh->rnh_iff->iff_ifl != nullptr ? nh->rnh_iff->iff_ifl->ifl_ifd : nullptr;
}

} // namespace

uint8_t
rnh_backup_rnh_type_of(const rt *route, const rnh *nh)
{
	const ifd *d = rnh_device(nh);
	switch (nh->rnh_type) {
	case RNH_HOLD:
		return RNH_UNICAST;
	case RNH_DISCARD:
		if (rt_type_keeps_kind(route))
			return RNH_DISCARD;
		return d != nullptr && (d->ifd_ifflags & 0xffff) != 0 ? RNH_UNICAST : RNH_DISCARD;
	case RNH_REJECT:
		if (route == nullptr)
			return d == &ifd_local ? RNH_REJECT : RNH_UNICAST;
		if (rt_type_keeps_kind(route))
			return RNH_REJECT;
		return nh->rnh_iff->iff_proc == nullptr || nh->rnh_iff->iff_proc->nh_request == nullptr
		    ? RNH_UNICAST : RNH_REJECT;
	default:
		return nh->rnh_type;
	}
}

} // namespace kernel
