#pragma once
// IPv4 on the pseudo-interfaces: the discard, loopback and label-switched
// interfaces, and the logical-tunnel units that reuse the Ethernet and
// frame-relay bindings behind a tunnel prefix of their own.

#include "netinet/in_procs.h"

namespace kernel {

extern const iff_procs in_dsc_procs;
extern const iff_procs in_loop_procs;
extern const iff_procs in_lsi_procs;
extern const in_link_procs in_lt_ether_linkprocs;
extern const iff_procs in_lt_fr_procs;

// Address requests of the discard (discard true) and loopback families:
// ops 1 add, 2 change flags, 3 delete, 4 get, 5 get-next. With local_only
// (PIM decapsulation) an address is its local next hop alone: one with a
// destination or broadcast is refused (49).
[[nodiscard]] int in_loop_ifa_request(iff *f, int op, const ifa_req *rq, ifa **out,
    bool discard, bool local_only = false);
[[nodiscard]] int in_loop_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
[[nodiscard]] int in_dsc_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
// A discard next hop (flag must be 0) whose destination is a new socket
// address of addr, owned by the address record a: 0, 22 or 12.
[[nodiscard]] int in_local_nhalloc(int flag, iff *f, const uint8_t *addr, uint32_t index,
    ifa *a, rnh **out);

// The discard family's one next hop, made on first use: 46 for a type
// other than unicast, 22 for an operation.
[[nodiscard]] int in_dsc_nhrequest(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);
void in_dsc_nhfree(rnh *nh);

// Family configurations (1 add, 2 change, 3 delete; others 45).
[[nodiscard]] int in_dsc_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int in_loop_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int in_lsi_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// A label-switched unit's family request (the device's method): to the
// binding of the family it names (43 for one without, 22 without a
// request or family).
[[nodiscard]] int lsi_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out,
    void *filter);

// The logical-tunnel Ethernet link operations: the rewrite is the
// unit's tunnel prefix, then the Ethernet header.
int in_lt_ether_setrewrite(iff *f, rnh *nh, const uint8_t *lladdr, ifd *d);
void in_lt_ether_setlocal(rnh *nh, const uint8_t *lladdr);
const uint8_t *in_lt_ether_getenaddr(iff *f);

} // namespace kernel
