#pragma once
// Addresses of IPv6 families on links with one neighbour (PPP, Cisco
// HDLC, PPPoE, bundles): an address with a destination prefix gets its
// own next hop and an interface route to that prefix; one with only a
// local address makes neither. Under the network lock.

#include "sys/types.h"

namespace kernel {

struct ifa;
struct ifa_req;
struct iff;
struct rnh;

// The medium's destination next hop (unicast, with the index given, 0
// for a new one) for the prefix, not yet attached; null without memory.
using in6_p2p_nhalloc_fn = rnh *(*)(iff *f, const uint8_t *dst, uint16_t plen, uint32_t index);

struct in6_p2p_ops {
	in6_p2p_nhalloc_fn nhalloc;
};

// 1 add, 3 delete, 4 get, 5 get-next: 17 for an address present, 48 for
// a destination already routed, 2 for an address missing, 12 without
// memory, 45 for others; nothing of a refused add is left behind.
[[nodiscard]] int in6_p2p_ifarequest(const in6_p2p_ops *ops, iff *f, int op, const ifa_req *rq,
    ifa **out);

// Frees a destination or shared next hop: now when nothing holds it,
// else it turns into a discard until its last holder goes.
void in6_media_nhrelease(rnh *nh);

} // namespace kernel
