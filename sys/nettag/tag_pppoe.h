#pragma once
// The MPLS family on PPPoE session units: the family keeps the session's
// whole link header for PPP protocol 0x0281, rebuilt when the session
// changes; labelled output leaves behind it (or behind the IPv4 family's
// for packets that leave unlabelled), its length field per frame.

#include "nettag/tag_sppp.h"
#include "sys/types.h"

namespace kernel {

struct ifl;
struct iff;
struct iff_config_req;
struct iff_procs;
struct mbuf;
struct rnh;

extern const iff_procs tag_pppoe_procs;

// Operations 1 add, 2 change, 3 delete; others 45; 19 on a unit the
// PPPoE layer does not know. The MTU as the session's check gives it (its
// refusal logged and returned); held down until MPLSCP opens on a master.
[[nodiscard]] int tag_pppoe_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// Kinds 0 and 2: the family's header for a unicast next hop; kind 3 logged;
// else none.
int tag_pppoe_getrewrite(rnh *nh, int kind, void *out);
// Unit change bit 0x2 (of the second mask): the header rebuilt.
int tag_pppoe_ifchange(iff *f, uint32_t mask, uint32_t mask2);
// Whether f is the MPLS family of a PPPoE unit.
bool tag_pppoe_family(const iff *f);
// The session header in front (the IPv4 family's with ipv4), its length
// field set, and the device output: 50 while the family is held down or
// without a header, 55 without room, else the device's result. Takes m.
int tag_pppoe_send(ifl *l, mbuf *m, bool ipv4);

// Next hops, as on PPP units: the unit's IPv4 family derives the labelled
// next hop from its own, laid out and sent as PPP's (a record of its own
// smaller than a labelled next hop would refuse every request).
inline constexpr auto tag_pppoe_nhalloc = tag_p2p_nhalloc;
inline constexpr auto tag_pppoenhR = tag_nhrequest1;
inline constexpr auto tag_pppoenhrequest = tag_pppnhrequest;
inline constexpr auto tag_pppoe_nhresolve = tag_pppnhresolve;
inline constexpr auto tag_pppoe_nhfree = tag_ppp_nhfree;

} // namespace kernel
