#pragma once
// IPv6 lookups over a table's prefix tree (the walk IPv4 shares), the
// packet prefix of the route procedures, and the multicast-route next
// hops with their output. Readers take no lock and no reference.

#include "sys/types.h"

namespace kernel {

struct rt;
struct rtb;
struct rnh;
struct mbuf;
struct iflist;

// Longest match of the type (0 to 6 as IPv4's; 7 and above, and 6 for
// ip6_rtlookup, find nothing) on the destination, and
// for ip6_rtlookup on the 256-bit (destination, source) key of the IPv6
// header. Without a table: the unit's family's (ifl non-zero) or logical
// router 0's default IPv6 table.
rt *ip6_rtlookup(int type, const uint8_t *ip6, uint32_t ifl, rtb *t);
rt *ip6_rtmatch(int type, const uint8_t *addr, uint32_t ifl, rtb *t);
// The host route of addr of one type or two (the nibbles of a byte above
// 14), on unit ifl, with route data values w1 and w2.
rt *ip6_rtfind(const uint8_t *addr, int types, uint32_t ifl, uint16_t w1, uint16_t w2,
    rtb *t);
// Leading zero bits of a 128-bit value (128 for zero).
int in6_prf_highbit(const uint8_t *addr);

// The packet's key of plen bits: 7 above 256, 40 when the first buffer
// holds too little.
[[nodiscard]] int ip6_prefix(rtb *t, mbuf *m, uint16_t plen, uint8_t *addr);

[[nodiscard]] int ip6_mnhrequest(uint32_t index, int op, iflist *list, rnh **out,
    uint8_t lrid);
void ip6_mnhfree(rnh *nh);
rnh *ip6_getmnh(uint16_t index);
// Output of IPv6 multicast-route next hops; 0, or 40 after a packet-too-
// big error.
int ip6_multirt_output(rnh *nh, mbuf *m, int flags);

} // namespace kernel
