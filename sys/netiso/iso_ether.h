#pragma once
// ISO over Ethernet logical interfaces (LLC SAPs 0xFE, UI): the family
// configuration, output, the sender of a received frame and the SNPA
// next hops per neighbour MAC address.

#include "netiso/iso_var.h"

namespace kernel {

struct iff_config_req;

extern const iso_link_procs iso_ether_linkprocs;
// The table of logical-tunnel units with Ethernet framing (link kind
// 35), whose frames carry the tunnel's prefix from the lt module and
// whose interface changes are the module's.
extern const iso_link_procs iso_lt_ether_linkprocs;
// The ISO group MAC addresses a LAN unit with the family accepts, in the
// order they are installed: all end systems, all intermediate systems,
// all level-1 and all level-2 intermediate systems.
constexpr int ISO_MCADDRS = 4;
extern const uint8_t all_es_snpa[6], all_is_snpa[6], all_l1is_snpa[6], all_l2is_snpa[6];
extern const uint8_t *const iso_mcaddrlist[ISO_MCADDRS];
// Bit 0x2: the system is an intermediate system (output without a link
// address goes to all intermediate systems, else to all end systems).
extern int iso_systype;
// The all-end-systems and all-intermediate-systems groups as output link
// addresses.
extern const iso_link_address all_es_sdl;
extern const iso_link_address all_is_sdl;

int iso_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
// The same on a logical-tunnel unit, with the logical-tunnel table; the
// lt module's family configuration calls it.
int iso_lt_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
int iso_ether_output(ifl *l, mbuf *m, const iso_link_address *dst);
int iso_ether_sdl(iff *f, mbuf *m, iso_link_address *out);
// The Ethernet header length of the unit's frames: 14, 18 or 22 by the
// tags its VLAN record gives.
int iso_ether_l2len(const ifl *l);
int iso_ether_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
void iso_ether_nhfree(rnh *nh);
int iso_ether_getrewrite(rnh *nh, int kind, void *out);
int iso_ether_ifchange(iff *f, uint32_t mask, uint32_t mask2);

// The one tree of every Ethernet family's SNPA next hops, made at domain
// start-up.
void iso_ether_nhinit();
// Calls fn on each SNPA next hop of the family.
void iso_ether_iff_nh_walker(const iff *f, void (*fn)(rnh *));
// Every SNPA next hop of the family reported changed.
void iso_ether_ifaddrchange(iff *f);
// Detaches every SNPA next hop of the family, then the family.
void iso_ether_iff_detach(iff *f);

} // namespace kernel
