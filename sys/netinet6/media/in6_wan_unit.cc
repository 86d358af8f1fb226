// The media modules' record the IPv6 WAN bindings read.

#include "netinet6/media/in6_wan_unit.h"

namespace kernel {

const in6_wan_media *in6_wan_media_ops = nullptr;

in6_wan_unit
in6_wan_unit_of(const ifl *l)
{
	in6_wan_unit u = {};
	if (l != nullptr && in6_wan_media_ops != nullptr && in6_wan_media_ops->unit != nullptr &&
	    !in6_wan_media_ops->unit(l, &u))
		u = {};
	return u;
}

} // namespace kernel
