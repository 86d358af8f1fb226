#pragma once
// IPv4 on virtual-tunnel units: the VPN tunnel service takes the packets,
// so the family is a record with one next hop and no addresses or output
// of its own. The next hop and the rewrite serve the IPv6 family too.

#include "sys/types.h"

namespace kernel {

struct ifl;
struct iff;
struct iff_config_req;
struct rnh;

// The VPN tunnel service's next hop of family f: the family's one shared
// next hop (made on first use with index, attached, discarding what
// reaches the routing engine), referenced for the caller. Only type 2 is
// made (else 22); 12 without memory.
[[nodiscard]] int vpn_tun_nh_alloc(iff *f, uint32_t index, int type, rnh **out);
// The family next-hop request of the virtual-tunnel bindings: byte
// argument 0 only (else 22); type 2 the family's next hop, referenced
// for the caller, or with a label descriptor its labelled next hop (the
// pops toward the customer only, else 45); others none.
int vpn_tun_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *,
    rnh **out);
inline constexpr auto in_vt_nhrequest = vpn_tun_nhrequest, in6_vt_nhrequest = vpn_tun_nhrequest;
// Makes a new family's next hop; a failure is only logged, naming who:
// later requests make it then.
void vpn_tun_family_nh(iff *f, const char *who);
// The engines' rewrite of a virtual-tunnel next hop: on path 2 the unit's
// own and its peer's tunnel cookie (4 bytes, network order, in a static
// buffer *out points at) and its length; no rewrite on the other paths.
int vpn_tun_getrewrite(rnh *nh, int path, void *out);
// A virtual-tunnel family's MTU: the device's (none given: no limit).
uint32_t vpn_tun_mtu(const ifl *l);
// The family request of a virtual-tunnel unit: 1 add (the family MTU is
// the device's; the next hop made then, its failure only logged), 2
// change (flags replaced whole, filters), 3 delete; others 45.
int in_vt_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter);

// A virtual-tunnel unit's family request (the device's method): to the
// binding of the family it names (IPv4, IPv6 and what other modules
// bind; 43 for others, 22 without a request or family).
int vpn_tun_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter);

} // namespace kernel
