// IPv6 on multilink frame-relay bundle units: the family MTU is the
// unit's less 8 (a smaller request taken), and every packet and fragment
// is marked as received on 0x57, IPv6's PPP protocol number (RFC 5072),
// for the card to pick the protocol.

#include "netinet/media/in_mfr.h"
#include "netinet6/media/in6_bundle.h"

namespace kernel {

namespace {

constexpr uint32_t MFR_RCVIDX6 = 0x57;

int
family_mtu(ifl *l, const iff *, const iff_config_req *rq, uint32_t *mtu)
{
	*mtu = in_mfr_mtu(l, rq->mtu);
	return 0;
}

} // namespace

const in6_bundle_kind in6_mfr_kind = {
    in6_bundle_procs(in6_mfr_ifchange),
    {&in6_mfr_kind.procs, sizeof(in6_iff), family_mtu, nullptr, nullptr, nullptr, false, true},
    in_mfr_cookie_builder, MFR_RCVIDX6};

} // namespace kernel
