#pragma once
// The MPLS family on multilink bundle units: multilink PPP and
// link-services bundles, and multilink frame relay.

#include "net/if_wan_media.h"
#include "nettag/tag_sppp.h"
#include "sys/types.h"

namespace kernel {

struct ifl;
struct iff;
struct iff_config_req;
struct iff_procs;
struct mbuf;

extern const iff_procs tag_mlpppprocs;
extern const iff_procs tag_mfrprocs;

// Operations 1 add, 2 change, 3 delete; others 45. Multilink PPP: the
// requested MTU, 1488 when none, as the bundle bounds it; a bundle that
// user-space PPP runs is held down until MPLSCP opens. Multilink frame
// relay: tag_mfr_mtu of the unit's MTU. A change asking for an MTU of
// 1-63 is refused (22).
[[nodiscard]] int tag_mlppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int tag_mfr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// A requested MTU capped at the unit's less the 8-byte bundle header;
// none: that, less room for three labels when there is room for them;
// never above 4458.
uint32_t tag_mfr_mtu(uint32_t unit, uint32_t requested);
// Unit change bit 0x8 of the second mask: multilink PPP lowers its MTU to
// the unit's less 16 (never raises it); multilink frame relay takes the
// unit's less 20 (less 8 on a unit of 9-19 bytes). Stored and reported.
int tag_mlppp_ifchange(iff *f, uint32_t mask, uint32_t mask2);
int tag_mfr_ifchange(iff *f, uint32_t mask, uint32_t mask2);

// The bundle's cookie header builder and the receive word its labelled
// packets carry (0 none) when f is the MPLS family of a bundle unit.
bool tag_bundle_family(const iff *f, wan_cookie_fn *builder, uint32_t *rcvidx);
// The cookie header for family 37 (2 with ipv4) in front and the device
// output of a labelled packet on bundle unit l: 50 while the family is
// held down, the builder's error, else the device's result; counted as
// the other serial links count. Takes m.
int tag_bundle_send(ifl *l, mbuf *m, bool ipv4);

// Next-hop requests and resolves, as on PPP units (the unit's IPv4 family
// derives the labelled next hop from its own).
inline constexpr auto tag_mlppp_nhR = tag_nhrequest1, tag_mfr_nhR = tag_nhrequest1;
inline constexpr auto tag_mlppp_nhresolve = tag_pppnhresolve,
		      tag_mfr_nhresolve = tag_pppnhresolve;
inline constexpr auto tag_mfr_nhrequest = tag_pppnhrequest;
inline constexpr auto tag_mlppp_nhfree = tag_ppp_nhfree, tag_mfr_nhfree = tag_ppp_nhfree;

} // namespace kernel
