#pragma once
// PIM encapsulation units: the software device "pime", whose units send
// multicast packets to a rendezvous point inside PIM Register messages
// (RFC 7761 4.9.3): an outer unicast IPv4 header of protocol 103 (or 2,
// the older form in IGMP) and the 8-byte Register header. Their records
// are tunnel units (net/tunnel/if_tunnel_unit.h).

#include "net/tunnel/if_tunnel_unit.h"

namespace kernel {

struct iff;
struct mbuf;
struct module;
struct rnh;

constexpr uint32_t PIME_MTU_MIN = 96;
extern ifd *pime_dev;

// The driver's module event: load makes the "pime" device; unloading is
// refused (22).
int if_pime_modevent(module *mod, int event, void *arg);
int pime_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// Family requests: IPv4 only (43 for others).
int pime_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra);
// The decapsulation route of Registers from the unit's far end: the first
// bits (80 to 104) of the key an arriving Register would give whose
// headers are the 28-byte template's with the addresses the other way
// round. 0, -1 when the route is already that one, 2 without the
// unit's table, 12, or the key's error.
int pime_decaps_add(ifl *l, const uint8_t *tmpl, uint16_t bits);
void pime_decaps_delete(ifl *l);
// Input of the decapsulation route's next hop: fragments reassembled, the
// outer and Register headers stripped, the inner packet to IPv4 input on
// the unit (42 without a family or inner packet, 65 for a unicast one
// on a multicast-only family).
int pime_nhinput(rnh *nh, mbuf *m, int flags);
inline constexpr auto pime_iflinfo = tun_linfo;
// The route-change callback of the units' tunnel attachment.
inline constexpr auto pime_rtchange = tun_rtchange;
// Sends a chain whose packets begin with the unit's outer and Register
// headers; tos goes into the outer header.
int pime_ifoutput(ifl *l, mbuf *m, uint8_t tos);

} // namespace kernel
