#pragma once
// GRE units: the software device "gre" whose units the routing engine
// itself encapsulates and decapsulates; their records are tunnel units
// (net/tunnel/if_tunnel_unit.h).

#include "net/tunnel/if_tunnel_unit.h"

namespace kernel {

struct iff;
struct mbuf;
struct module;

constexpr uint32_t GRE_MTU_MIN = 100;
constexpr uint16_t GRE_PROTO_IP = 0x0800, GRE_PROTO_IPV6 = 0x86DD, GRE_PROTO_CLNP = 0x00FE,
		   GRE_PROTO_MPLS = 0x8847;
// Slots of a unit's decapsulation routes.
enum : int { NON_FRAGMENTED_NH_IDX = 0, FRAGMENTED_DF_BIT_NH_IDX = 1,
	FRAGMENTED_NH_IDX = 2 };

struct gre_stats_t {
	uint32_t no_tunnel;	// protocol-47 packets that met no unit's route
};
extern gre_stats_t gre_stats;
extern ifd *gre_dev;

// The driver's module event: load makes the "gre" device; unloading is
// refused (22), other events 45.
int if_gre_modevent(module *mod, int event, void *arg);
int gre_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// A unit's information items, and the route-change callback of its
// tunnel attachment.
inline constexpr auto gre_iflinfo = tun_linfo;
// The device's units by their template's source and destination.
inline constexpr auto gre_ifl_find = tun_ifl_find;
inline constexpr auto gre_ifl_insert = tun_ifl_insert;
inline constexpr auto gre_ifl_remove = tun_ifl_remove;
inline constexpr auto gre_rtchange = tun_rtchange;
// The unit's MTU from a unit or family MTU configuration (f null for the
// unit's own; mtu 0: the configured one), at least GRE_MTU_MIN: change
// bit 0x8 when it moved. Without f, families that keep no MTU of their
// own follow; with f, the unit's change is reported.
uint32_t gre_set_mtu(ifl *l, const iff *f, uint32_t mtu);
int gre_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra);
// IPv4 input for protocol 47 (the outer header at the packet's start).
void gre_input(mbuf *m, int hlen);
// A unit's packet after its decapsulation route: 0 or the error it was
// dropped with (40 short, 45 unsupported header, 22 checksum, 47 no
// family for the inner protocol).
int gre_l2input(ifl *l, mbuf *m);
int gre_nhinput(rnh *nh, mbuf *m, int flags);
// Sends a chain whose packets begin with the unit's outer and GRE headers
// (proto: the inner protocol type, host order).
int gre_ifoutput(ifl *l, mbuf *m, uint16_t proto, int recursion, uint8_t tos);
// The same for the units of another kind with a GRE header (multicast
// tunnels).
struct tun_kind;
int gre_kind_output(const tun_kind *k, ifl *l, mbuf *m, uint16_t proto, int recursion,
    uint8_t tos);

} // namespace kernel
