// Addresses of services families. A local address that the card
// redirects (a unit with services options, or a tesca port) gets a
// local next hop of its own for which the engines obtain a services
// header, while the routing engine still takes the packets itself.

#include "netinet/services/in_services.h"

#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "netinet/media/in_media.h"
#include "netinet6/media/in6_media_nh.h"
#include "netinet6/media/in6_p2p_ifa.h"
#include "sys/errno.h"

namespace kernel {

namespace {

constexpr uint8_t SVC_LOCAL_KFLAGS = 0x10;

int
redirect_nhlocal(const net_request *req, const uint8_t *addr, iff *f, rnh **out)
{
	return svc_redirects(f->iff_ifl) ? in_services_nhlocal(req, addr, f, out) :
	    in_nhlocal(req, addr, f, out);
}

const in_media_ifa_member svc_member = {in_services_rnhoutput, 0, IFAF_REQUESTED,
    "in_services_ifarequest", false, false, nullptr, nullptr, nullptr, nullptr, false,
    redirect_nhlocal};

rnh *
dest6_nhalloc(iff *f, const uint8_t *dst, uint16_t plen, uint32_t index)
{
	return in6_media_nhalloc(sizeof(in6_media_nh), f, RNH_UNICAST, dst, plen, index,
	    in6_services_rnhoutput);
}

} // namespace

int
in_services_nhlocal(const net_request *req, const uint8_t *addr, iff *f, rnh **out)
{
	return in_nhlocal_generic(req, addr, f, out, f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0,
	    in_services_rnhoutput, SVC_LOCAL_KFLAGS);
}

int
in_services_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (op == 2) {
		if (out != nullptr)
			*out = nullptr;
		return EOPNOTSUPP;
	}
	if (op == 1 && rq != nullptr && f != nullptr && svc_redirects(f->iff_ifl) &&
	    ifa_req_slot(rq, 1).len != 0) {
		if (out != nullptr)
			*out = nullptr;
		return EINVAL;
	}
	return in_media_ifarequest(svc_member, f, op, rq, out);
}

int
in6_services_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	static const in6_p2p_ops ops = {dest6_nhalloc};
	return in6_p2p_ifarequest(&ops, f, op, rq, out);
}

} // namespace kernel
