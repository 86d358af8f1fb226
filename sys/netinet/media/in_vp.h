#pragma once
// IPv4 on vp units: every unicast packet leaves behind 18 zero bytes of
// link header that the forwarding engine replaces; one family next hop,
// and subnet routes through next hops of the addresses.

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "netinet/media/in_media.h"

namespace kernel {

extern const iff_procs in_vp_procs;
extern const uint8_t vp_hdr[18];

[[nodiscard]] int in_vp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
int in_vp_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
// A next hop of kind 2 (unicast), 9 (receive) or 11 (broadcast) to the
// destination, owned by the address record, attached; null for another
// kind or without memory (nothing left allocated).
rnh *in_vp_nhalloc(int kind, iff *f, const uint8_t *dst, uint32_t index, ifa *a);
int in_vp_getrewrite(rnh *nh, int kind, void *out);
int in_vp_rnhoutput(rnh *nh, mbuf *m, int flags);
int in_vp_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);

} // namespace kernel
