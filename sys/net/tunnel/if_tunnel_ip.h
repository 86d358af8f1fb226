#pragma once
// What the GRE and IP-IP units ask of the IP layers above them. IPv4 and
// IPv6 set their part at start-up; until then decapsulated packets of that
// family are dropped as unsupported.

#include "sys/types.h"

namespace kernel {

struct iff;
struct mbuf;
struct rnh;
struct rt;
struct rtb;

struct if_tunnel_ip4_ops {
	// An arriving IPv4 packet, its receiving unit set: all of IPv4
	// input's checks apply.
	void (*input)(mbuf *m);
	// A tunnel packet no unit takes: to the raw sockets.
	void (*raw_input)(mbuf *m, int hlen);
	uint16_t (*next_id)();
	int (*next_mtu)(int mtu, int dir);
	int (*defttl)();
	// The source address for traffic through nh in t (network order).
	uint32_t (*primary)(rtb *t, rnh *nh);
	// The route of table t that addr matches (match type 1), or null.
	rt *(*rtmatch)(const uint8_t *addr, rtb *t);
	// Reassembly: the whole datagram, or null when the fragment was kept
	// or dropped.
	mbuf *(*reass)(mbuf *m, int hlen);
	// The first plen bits of a header's multi-field key (destination,
	// source, protocol, four bytes after the header): 0 or the error.
	int (*prefix_extract)(uint32_t held, const uint8_t *ip, uint16_t plen, uint8_t *key);
	// The family of a keyed or reassembling GRE unit's decapsulation next
	// hops: a copy of local (the table's local unit's IPv4 family) whose
	// rewrite tells the engines the unit's cookies; null without memory.
	// The copy owns nothing of local's and is given back with
	// decaps_family_free once no next hop names it.
	iff *(*decaps_family)(iff *local);
	void (*decaps_family_free)(iff *copy);
};
extern const if_tunnel_ip4_ops *if_tunnel_ip4;
extern void (*if_tunnel_ip6_input)(mbuf *m);
// A decapsulated ISO PDU (GRE protocol type 0x00FE): 0 when the ISO layer
// took it, else the error it was released with.
extern int (*if_tunnel_iso_input)(mbuf *m);

// Path-MTU discovery knobs (net.inet.gre/ipip.path_mtu_discovery).
extern int gre_pmtu_discovery;
extern int ipip_pmtu_discovery;

} // namespace kernel
