// The protocol families' bindings of the WAN link types (IPv4, the
// multilink member families, IPv6) and IPv6 on label-switched
// interfaces, one table registered at start-up.

#include "net/if_fambind.h"
#include "net/route/route_families.h"
#include "netinet/media/in_atm.h"
#include "netinet/media/in_frame.h"
#include "netinet/media/in_mfr.h"
#include "netinet/media/in_ml_member.h"
#include "netinet/media/in_mlppp.h"
#include "netinet/media/in_ppp.h"
#include "netinet/media/in_pppoe.h"
#include "netinet/media/in_vp.h"
#include "netinet6/media/in6_atm.h"
#include "netinet6/media/in6_bundle.h"
#include "netinet6/media/in6_fr.h"
#include "netinet6/media/in6_lsi.h"
#include "netinet6/media/in6_pppoe.h"
#include "netinet6/media/in6_sppp.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// A link type's bindings: IPv4, IPv6 and the multilink member family
// carried on it (null where there is none).
struct link_bindings {
	uint8_t link;
	uint8_t member_af;
	iff_config_fn inet, inet6, member;
};

const link_bindings wan_bindings[] = {
    {IFF_LINK_ATM, AF_ML_PPP, in_atm_iffconfig, in6_atm_iffconfig, ml_atm_iffconfig},
    {IFF_LINK_FRAME, AF_ML_FR, in_fr_iffconfig, in6_fr_iffconfig, ml_fr_iffconfig},
    // PPP-over-frame-relay units carry the member family of MLPPP bundles.
    {IFF_LINK_FRAME, AF_ML_PPP, nullptr, nullptr, ml_frppp_iffconfig},
    {IFF_LINK_MFR, 0, in_mfr_iffconfig, in6_mfr_iffconfig, nullptr},
    {IFF_LINK_MLPPP, 0, in_mlppp_iffconfig, in6_mlppp_iffconfig, nullptr},
    {IFF_LINK_PPP, AF_ML_PPP, in_sppp_iffconfig, in6_sppp_iffconfig, ml_sppp_iffconfig},
    {IFF_LINK_PPPOE, 0, in_pppoe_iffconfig, in6_pppoe_iffconfig, nullptr},
    {IFF_LINK_LSI, 0, nullptr, in6_lsi_iffconfig, nullptr},
    {IFF_LINK_VP, 0, in_vp_iffconfig, nullptr, nullptr},
};

void
bind(uint8_t link, uint8_t af, iff_config_fn fn)
{
	if (fn != nullptr && iff_binding_register(link, af, fn) != 0)
		panic("wan: binding of family %u on link type %u refused", unsigned(af),
		    unsigned(link));
}

void
wan_bind(void *)
{
	for (const link_bindings &b : wan_bindings) {
		bind(b.link, AF_INET_RT, b.inet);
		bind(b.link, AF_INET6_RT, b.inet6);
		bind(b.link, b.member_af, b.member);
	}
}

} // namespace

SYSINIT(wan_bind, SI_SUB_PROTO_IF, SI_ORDER_ANY, wan_bind, nullptr);

} // namespace kernel
