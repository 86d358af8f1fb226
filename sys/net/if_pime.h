#pragma once
// PIM encapsulation units: the software device "pime", whose units send
// multicast packets to a rendezvous point inside PIM Register messages
// (RFC 7761 4.9.3): an outer unicast IPv4 header of protocol 103 (or 2,
// the older form in IGMP) and the 8-byte Register header. Their records
// are tunnel units (net/if_tunnel_unit.h).

#include "net/if_tunnel_unit.h"

namespace kernel {

struct iff;
struct mbuf;
struct module;

constexpr uint32_t PIME_MTU_MIN = 96;
extern ifd *pime_dev;

// The driver's module event: load makes the "pime" device; unloading is
// refused (22).
int if_pime_modevent(module *mod, int event, void *arg);
int pime_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// Family requests: IPv4 only (43 for others).
int pime_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra);
// Sends a chain whose packets begin with the unit's outer and Register
// headers; tos goes into the outer header.
int pime_ifoutput(ifl *l, mbuf *m, uint8_t tos);

} // namespace kernel
