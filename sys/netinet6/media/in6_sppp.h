#pragma once
// IPv6 over PPP and Cisco HDLC units: one neighbour, every packet with
// the same header (PPP's as its compressions were negotiated, or Cisco
// HDLC's). The family keeps one shared next hop for routes through the
// unit itself; each address with a destination prefix gets its own. A
// PPP family stays hard-down until its negotiation opens IPv6.

#include "net/if_fambind.h"
#include "netinet6/media/in6_media_iff.h"

namespace kernel {

extern const iff_procs in6_sppp_procs;

[[nodiscard]] int in6_sppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
int in6_sppp_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
int in6_sppp_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
int in6_sppp_rnhoutput(rnh *nh, mbuf *m, int flags);
int in6_ciscohdlc_rnhoutput(rnh *nh, mbuf *m, int flags);
int in6_sppp_moutput(iff *f, mbuf *m, rnh *nh);
void in6_sppp_nhfree(rnh *nh);
int in6_sppp_getrewrite(rnh *nh, int kind, void *out);
int in6_sppp_ifchange(iff *f, uint32_t mask, uint32_t mask2);
// The unit's PPP header: its bytes in *hdr, its length.
int in6_sppp_get_ppp_header(const ifl *l, const uint8_t **hdr);

} // namespace kernel
