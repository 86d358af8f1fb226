#pragma once
// IPv4 on the units whose packets go behind a bundle's cookie header
// (multilink frame-relay and multilink PPP bundles): one set of
// procedures; each bundle kind gives its rules as data. The kind's record
// starts with the family's procedure table, so a family finds its kind
// through the table it was made with. Under the network stack's
// serialisation.

#include "netinet/media/in_media.h"

namespace kernel {

struct in_bundle_kind {
	iff_procs procs;
	// The cookie header builder of the unit's card.
	wan_cookie_fn (*builder)(const ifl *l);
	// Marked as the receive index of every packet and fragment; 0 none.
	uint32_t rcvidx;
	in_media_ifa_member member;
};
static_assert(offsetof(in_bundle_kind, procs) == 0);

// The send behind the cookie header (in_media_cookie_send).
int in_bundle_send_packet(iff *f, mbuf *m, int flags, int fragflags);
// The unicast and multicast outputs (in_media_rnhoutput, in_media_moutput).
int in_bundle_rnhoutput(rnh *nh, mbuf *m, int flags);
int in_bundle_moutput(iff *f, mbuf *m, rnh *nh);
// The family's own next hop, output in_bundle_rnhoutput.
int in_bundle_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
// The address request of the kind's member (in_media_ifarequest).
int in_bundle_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);

// The names the bundle bindings' procedures go by.
inline constexpr auto in_mfr_unnum_nexthop = in_bundle_unnum_nexthop,
		      in_mlppp_unnum_nexthop = in_bundle_unnum_nexthop;
inline constexpr auto in_mfr_rnhoutput = in_bundle_rnhoutput,
		      in_mlppp_rnhoutput = in_bundle_rnhoutput;
inline constexpr auto in_mfr_moutput = in_bundle_moutput, in_mlppp_moutput = in_bundle_moutput;
inline constexpr auto in_mfr_send_packet = in_bundle_send_packet,
		      in_mlppp_send_packet = in_bundle_send_packet;
inline constexpr auto in_mfr_ifarequest = in_bundle_ifarequest,
		      in_mlppp_ifarequest = in_bundle_ifarequest;

} // namespace kernel
