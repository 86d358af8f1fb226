#pragma once
// ISO over multilink PPP and multilink frame-relay bundle units: the
// family configuration, its one family next hop, and output to the
// link-services card behind the bundle's cookie header, segmented above
// the family MTU with the cookie in front of each segment.

#include "net/if_wan_media.h"
#include "netiso/iso_var.h"

namespace kernel {

struct iff_config_req;

extern const iso_link_procs iso_mlppp_linkprocs;
extern const iso_link_procs iso_mfr_linkprocs;

// The receiving-interface word every PDU to a multilink frame-relay
// bundle carries.
constexpr uint32_t ISO_MFR_RCVIDX = 35;

[[nodiscard]] int iso_mlppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int iso_mfr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// Op non-zero 22; a type other than unicast 0 and no next hop; else the
// family next hop.
[[nodiscard]] int iso_mlppp_unnum_nexthop(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);
[[nodiscard]] int iso_mfr_unnum_nexthop(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);
// Outputs: a unit not of a bundle encapsulation 39; a PDU above the
// family MTU on a multilink-services device 45 (the card cannot
// segment; logged).
// The bundles' family next hops: release and output (the shared
// point-to-point ones under the bundles' names).
void iso_mlppp_nhfree(rnh *nh);
void iso_mfr_nhfree(rnh *nh);
[[nodiscard]] int iso_mlppp_rnhoutput(rnh *nh, mbuf *m, int flags);
[[nodiscard]] int iso_mfr_rnhoutput(rnh *nh, mbuf *m, int flags);
[[nodiscard]] int iso_mlppp_output(ifl *l, mbuf *m, const iso_link_address *dst);
[[nodiscard]] int iso_mfr_output(ifl *l, mbuf *m, const iso_link_address *dst);
// The bundle's send: the card's cookie header in front of the PDU or of
// each segment, rcvidx in every packet's receiving-interface word. A
// multilink-services card (services) cannot take segments.
[[nodiscard]] int iso_mlppp_send_packet(ifl *l, mbuf *m, wan_cookie_fn cookie,
    uint32_t rcvidx, bool services);
[[nodiscard]] int iso_mfr_send_packet(ifl *l, mbuf *m);
int iso_mlppp_ifchange(iff *f, uint32_t mask, uint32_t mask2);
int iso_mfr_ifchange(iff *f, uint32_t mask, uint32_t mask2);

} // namespace kernel
