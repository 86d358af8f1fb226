// IPv6 on multilink PPP and other link-services bundle units: the
// bundle bounds the family MTU (1500 when none is asked), and a
// multilink PPP bundle starts hard-down until its negotiation opens IPv6.

#include "netinet/media/in_mlppp.h"
#include "netinet6/media/in6_bundle.h"
#include "sys/errno.h"

namespace kernel {

namespace {

constexpr uint32_t MLPPP_MTU_DEFAULT = 1500;
constexpr uint8_t BUNDLE_MLPPP = 15;

bool
ppp_bundle(const ifl *l)
{
	return wan_unit_field(l, &wan_unit::wu_bundle) == BUNDLE_MLPPP;
}

bool
starts_down(ifl *l)
{
	return ppp_bundle(l);
}

// The bundle's bound is computed on a copy: the family is not touched
// before the whole request is accepted.
int
family_mtu(ifl *l, const iff *f, const iff_config_req *rq, uint32_t *mtu)
{
	iff probe = f != nullptr ? *f : iff{};
	uint64_t flags = probe.iff_flags;
	ml_set_family_mtu(&probe, l, rq->mtu != 0 ? rq->mtu : MLPPP_MTU_DEFAULT, &flags);
	*mtu = probe.iff_mtu;
	return 0;
}

} // namespace

const in6_bundle_kind in6_mlppp_kind = {
    in6_bundle_procs(in6_mlppp_ifchange),
    {&in6_mlppp_kind.procs, sizeof(in6_iff), family_mtu, starts_down, nullptr, ppp_bundle, false,
	false},
    in_mlppp_cookie_builder, 0};

} // namespace kernel
