#pragma once
// PIM decapsulation units: the software device "pimd", whose units take
// the PIM Register packets (RFC 7761 4.9.3) sent to this router as
// rendezvous point, strip the outer header and the 8-byte Register header
// and hand the inner multicast packet to IPv4 or IPv6 input. A unit's
// address names the inner family (byte 13: 2 or 28); each unit has one
// decapsulation next hop, made with its first family, that the routing
// daemon's Register routes point at.

#include "net/tunnel/if_tunnel.h"
#include "net/tunnel/if_tunnel_routes.h"
#include "net/rnh/rnh.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct mbuf;
struct module;

struct pimd_stats {
	uint64_t in_bytes, in_packets;
	uint64_t in_errors;	// refused Registers: no family, too short, cut
	uint32_t in_unicast;	// unicast inside, on a multicast-only family
	uint32_t in_fragments;	// outer fragments (the engines reassemble)
};

struct pimd_unit {
	if_tunnel_ifl t;	// the unit, then its tunnel block
	uint8_t af;		// the inner family the address names
	rnh *decap;		// the decapsulation next hop, once a family exists
	tun_route_rec *routes;	// the Register routes through it
	uint8_t ll[64];		// the address as configured
	pimd_stats st;
};

// A decapsulation next hop: its unit.
struct pimd_rnh {
	rnh base;
	pimd_unit *unit;
};

extern ifd *pimd_dev;

// The unit as a PIM decapsulation unit, or null.
pimd_unit *pimd_unit_of(ifl *l);
// Every Register route through the unit goes (with its family).
void pimd_remove_rt(ifl *l);
// Unit requests: 1 add, 2 change, 3 delete; others 45.
// The driver's module event: load makes the "pimd" device; unloading is
// refused (22).
int if_pimd_modevent(module *mod, int event, void *arg);
int pimd_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// Family requests (families 2 and 28 only, else 43): 1 add, 2 change, 3
// delete; others 45.
int pimd_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter);
// The decapsulation next hop's output: a Register with its outer header
// at the packet's start. 0 when the inner packet went to input; 42 for a
// unit without a family, a packet with no inner packet behind the
// headers or whose outer length passes the packet (counted as input
// errors); 65 for unicast inside on a multicast-only family.
int pimd_nhinput(rnh *nh, mbuf *m, int flags);
// Register routes of the unit's family (the rtrequest slot): IPv4 keys of
// 80 to 104 bits, IPv6 keys of 296, next-hop type 8 and route type 9 (12
// too on a replica), else 49; op 1 add (17 when present), 2 add or find,
// 3 delete (49 when absent); others 45.
int pimd_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *key, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t flags, const uint8_t *gw, rt **out);

// A unit's information items: its cookies' object indexes; their length
// (only that without buf).
int pimd_iflinfo(ifl *l, void *buf, int privileged);
// A family's: the decapsulation next hop's index (kind 5, slot 0) that a
// replica takes again; none for a delete (op 3) or a unit without one.
int pimd_iffinfo(int op, iff *f, void *buf, int);
// The family's procedures: IPv4's the Register routes and the local
// addresses (pimd_ifarequest, in the IPv4 layer), IPv6's the Register
// routes alone.
struct ifa;
struct ifa_req;
struct iff_procs;
extern const iff_procs pimd_iffprocs_v4, pimd_iffprocs_v6;
// The IPv4 family's, installed by the IPv4 layer (null: the Register
// routes alone).
extern const iff_procs *pimd_inet_procs;
// Address requests of an IPv4 family: local addresses only, a
// destination or broadcast refused (49), a second one at an address 17;
// ops 1 add, 2 change flags, 3 delete, 4 get, 5 get-next, others 45.
[[nodiscard]] int pimd_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
// The Register routes and the input under each family's name.
inline constexpr auto pimd_rtrequest_v4 = pimd_rtrequest, pimd_rtrequest_v6 = pimd_rtrequest;
inline constexpr auto pimd_nhinput_v4 = pimd_nhinput, pimd_nhinput_v6 = pimd_nhinput;

} // namespace kernel
