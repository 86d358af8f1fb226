#pragma once
// IP-IP units: IPv4 (protocol 4) and IPv6 (protocol 41) directly in an
// outer IPv4 header; the software device "ipip". Each IPv4 or IPv6 family
// of a unit holds its own decapsulation route.

#include "net/tunnel/if_tunnel_unit.h"

namespace kernel {

struct iff;
struct mbuf;
struct module;

constexpr uint32_t IPIP_MTU_MIN = 88;
extern ifd *ipip_dev;
extern uint32_t ipip_no_tunnel;	// protocol-4/41 packets that met no unit's route

// The driver's module event: load makes the "ipip" device; unloading is
// refused (22), other events 45.
int if_ipip_modevent(module *mod, int event, void *arg);
int ipip_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// A unit's information items, and the route-change callback of its
// tunnel attachment.
inline constexpr auto ipip_iflinfo = tun_linfo;
// The device's units by their template's source and destination.
inline constexpr auto ipip_ifl_find = tun_ifl_find;
inline constexpr auto ipip_ifl_insert = tun_ifl_insert;
inline constexpr auto ipip_ifl_remove = tun_ifl_remove;
inline constexpr auto ipip_rtchange = tun_rtchange;
// The unit's MTU from a unit or family MTU configuration (f: the family
// asking, or null; mtu 0: the configured one), at least IPIP_MTU_MIN:
// change bit 0x8 when it moved. Every other family follows; with f, the
// unit's change is reported.
uint32_t ipip_set_mtu(ifl *l, const iff *f, uint32_t mtu);
// A family's information items: the object index of its decapsulation
// next hop (5, 0, index) when it has one and op is not 3; their length
// (only that without buf).
int ipip_iffinfo(int op, iff *f, void *buf, int);
int ipip_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra);
// The decapsulation route of the unit's family af (2 or 28): 0, -1 when
// it stands already, 43 for another family, 12.
int ipip_decaps_add(ifl *l, int af);
void ipip_decaps_delete(ifl *l, int af);
// IPv4 input for protocols 4 and 41.
void ipip_input(mbuf *m, int hlen);
int ipip_nhinput(rnh *nh, mbuf *m, int flags);
// Sends a chain whose packets begin with the unit's outer header.
int ipip_ifoutput(ifl *l, mbuf *m, uint8_t proto, uint8_t tos);

} // namespace kernel
