// IPv6 on label-switched interfaces (in6_lsi.h).

#include "netinet6/media/in6_lsi.h"

#include "netinet6/media/in6_media_iff.h"

namespace kernel {

const iff_procs in6_lsi_procs = {};

namespace {

// Label-switched devices keep no MTU of their own: the family bounds it.
constexpr uint32_t LSI_DEVICE_MTU = 0xffffffff;

// The request, or the device's MTU when none is asked or it does not
// fit (on add a request equal to it is taken as it, on change only a
// larger one is cut).
int
family_mtu(ifl *, const iff *f, const iff_config_req *rq, uint32_t *mtu)
{
	const uint32_t dev = LSI_DEVICE_MTU;
	const bool fits = f == nullptr ? rq->mtu < dev : rq->mtu <= dev;
	*mtu = rq->mtu != 0 && fits ? rq->mtu : dev;
	return 0;
}

const in6_media_member lsi = {&in6_lsi_procs, sizeof(in6_iff), family_mtu, nullptr, nullptr,
    nullptr, false, true};

} // namespace

int
in6_lsi_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return in6_media_iffconfig(&lsi, l, f, op, rq, out, filter);
}

} // namespace kernel
