#pragma once
// Multicast tunnels: the software device "mtun" and the "mt-" devices of
// tunnel PICs, whose units are GRE tunnels to a multicast group.

#include "net/tunnel/if_tunnel_unit.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct iff;
struct ifl;
struct mbuf;
struct module;
struct rnh;

extern ifd *mt_dev;

// The driver's module event: load makes the "mtun" device; unloading is
// refused (22).
int if_mt_modevent(module *mod, int event, void *arg);
constexpr uint32_t MT_MTU_MIN = 100;

// Unit requests: 1 add, 2 change, 3 delete. A unit sends to a group
// (the address's far end, 224-239; its source given) or, under flag
// 0x2000, only receives (no address: 22 with one).
int mt_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// Family requests: IPv4 only (43 for others).
int mt_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra);
// Sends a chain whose packets begin with the unit's outer and GRE
// headers (protocol type proto, recursion the most the GRE header may
// say); a receive-only unit sends nothing (43).
int mt_ifoutput(ifl *l, mbuf *m, uint16_t proto, int recursion, uint8_t tos);
// The unit's MTU: mtu (0: the configured one) raised to the floor of
// 100 becomes the configured MTU, the unit's the smaller of it and the
// path MTU; when that moves (8), the families but skip follow and are
// reported, and with skip given the unit is.
uint32_t mt_set_mtu(ifl *l, iff *skip, uint32_t mtu);
// A family MTU request (0: none): a non-zero one plus the headers goes
// to mt_set_mtu; the family's MTU (given f, set) is the unit's less its
// headers (none stays none).
uint32_t mt_update_mtu(uint32_t family_mtu, ifl *l, iff *f);
// Deletes the routes made for the unit's arriving packets.
void mt_remove_rt(ifl *l);
inline constexpr auto mt_iflinfo = tun_linfo;
// The route-change callback of the units' tunnel attachment.
inline constexpr auto mt_rtchange = tun_rtchange;
// Input of a unit's decapsulation next hop: outer fragments put
// together, then the GRE header checked and stripped (key, routing or
// version bits 45, a bad checksum 22, no payload 40) and the payload
// handed to the unit's family (47 without one).
int mt_nhinput(rnh *nh, mbuf *m, int flags);
int mt_l2input(ifl *l, mbuf *m);

} // namespace kernel
