#pragma once
// IPv6 on the units whose packets go behind a bundle's cookie header
// (multilink PPP and other link-services bundles, multilink frame-relay
// bundles): one neighbour, one set of procedures; each bundle kind gives
// its rules as data. The kind's record starts with the family's
// procedure table, so a family finds its kind through the table it was
// made with. Under the network lock, as every family request.

#include "net/if_fambind.h"
#include "net/if_wan_media.h"
#include "netinet6/media/in6_media_iff.h"
#include "netinet/media/in_mfr.h"
#include "netinet/media/in_mlppp.h"
#include "netinet6/media/in6_media_nh.h"

namespace kernel {

struct in6_bundle_kind {
	iff_procs procs;
	in6_media_member member;
	// The cookie header builder of the unit's card.
	wan_cookie_fn (*builder)(const ifl *l);
	// Marked as the receive index of every packet and fragment; 0 none.
	uint32_t rcvidx;
};
static_assert(offsetof(in6_bundle_kind, procs) == 0);

// The bundles' send: the output features, then the cookie header put in
// front (within the family MTU, or always on a multilink device) or in
// front of each fragment; what left is counted on the unit. Takes m.
int in6_bundle_send_packet(iff *f, mbuf *m, int flags);
// Unicast: device down (0x0b) or unit down (0x03) 50, busy 55 (a drop
// counted), the forwarding check, the send. Multicast: the family's
// hard-down mark or the device, busy, the send with flags 0.
int in6_bundle_rnhoutput(rnh *nh, mbuf *m, int flags);
int in6_bundle_moutput(iff *f, mbuf *m, rnh *nh);
// The shared next hop: sub-kind non-zero 22; a type other than unicast
// 0 with none; otherwise the family's, made on first use.
int in6_bundle_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
// Addresses as on every link with one neighbour (in6_p2p_ifarequest).
int in6_bundle_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
// The procedures of a kind, with its unit-change handler.
constexpr iff_procs
in6_bundle_procs(int (*ifchange)(iff *f, uint32_t mask, uint32_t mask2))
{
	return {in6_media_labelled_resolve, in6_bundle_unnum_nexthop, nullptr, in6_bundle_moutput,
	    in6_bundle_ifarequest, in6_media_nhfree, nullptr, nullptr, ifchange, nullptr};
}

// The kinds: multilink PPP and link-services bundles, multilink frame
// relay.
extern const in6_bundle_kind in6_mlppp_kind, in6_mfr_kind;
extern const iff_procs &in6_mlppp_procs;
extern const iff_procs &in6_mfr_procs;
[[nodiscard]] int in6_mlppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int in6_mfr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);

// The names the bundle bindings' procedures go by.
inline constexpr auto in6_mfr_unnum_nexthop = in6_bundle_unnum_nexthop,
		      in6_mlppp_unnum_nexthop = in6_bundle_unnum_nexthop;
inline constexpr auto in6_mfr_rnhoutput = in6_bundle_rnhoutput,
		      in6_mlppp_rnhoutput = in6_bundle_rnhoutput;
inline constexpr auto in6_mfr_moutput = in6_bundle_moutput,
		      in6_mlppp_moutput = in6_bundle_moutput;
inline constexpr auto in6_mfr_send_packet = in6_bundle_send_packet,
		      in6_mlppp_send_packet = in6_bundle_send_packet;
inline constexpr auto in6_mfr_ifarequest = in6_bundle_ifarequest,
		      in6_mlppp_ifarequest = in6_bundle_ifarequest;
inline constexpr auto in6_mfr_nhfree = in6_media_nhfree, in6_mlppp_nhfree = in6_media_nhfree;
// Their change handlers are the IPv4 members': the unit's change sets
// every family's MTU alike.
inline constexpr auto in6_mfr_ifchange = in_mfr_ifchange, in6_mlppp_ifchange = in_mlppp_ifchange;

} // namespace kernel
