#pragma once
// IPv6 over PPPoE session units (RFC 2516, RFC 5072): the family keeps
// the session's whole link header (the carrier's framing, the session
// header, PPP's protocol 0x0057), every next hop a copy of it for the
// engines, rebuilt when the session changes. One neighbour: the family's
// shared next hop serves routes through the unit, each address with a
// destination its own. No labelled next hops. Under the network lock.

#include "net/if_fambind.h"
#include "netinet/media/in_pppoe.h"
#include "netinet6/media/in6_media_iff.h"
#include "netinet6/media/in6_media_nh.h"

namespace kernel {

extern const iff_procs in6_pppoe_procs;
extern const uint8_t pppoe_ip6_header[2];

// The family record: the IPv6 WAN record, then the session's header.
struct in6_pppoe_iff {
	in6_iff base;
	uint8_t pf_rw[PPPOE_RW_AREA];
};

// Its next hops: the IPv6 WAN next hop (the destination, whole), then a
// copy of the family's header.
struct in6_pppoe_nh {
	in6_media_nh base;
	uint8_t pn_rw[PPPOE_RW_AREA];
};
static_assert(offsetof(in6_pppoe_nh, base) == 0);

[[nodiscard]] int in6_pppoe_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// The shared next hop: unicast only (46 for other types).
int in6_pppoe_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
// A next hop of the type for dst (null: the shared one) holding a copy of
// the family's header, not attached; null without memory or for a type
// with no output.
in6_pppoe_nh *in6_pppoe_nhalloc(int type, iff *f, const uint8_t *dst, uint32_t index, ifa *a);
void in6_pppoe_nhfree(rnh *nh);
int in6_pppoe_getrewrite(rnh *nh, int kind, void *out);
int in6_pppoe_ifchange(iff *f, uint32_t mask, uint32_t mask2);
int in6_pppoe_rnhoutput(rnh *nh, mbuf *m, int flags);
int in6_pppoe_moutput(iff *f, mbuf *m, rnh *nh);
int in6_pppoe_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);

} // namespace kernel
