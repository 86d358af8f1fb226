#pragma once
// IPv4 route lookups by match type, the multi-field key of a packet, and
// the IPv4 family's next-hop procedures: permanent, table, multicast-route
// and interface-list next hops, their release by type, and the output that
// replicates a packet over a multicast next hop's interface list. All run
// under Giant with the table not changing underneath.

#include "sys/types.h"

namespace kernel {

struct rt;
struct rtb;
struct rnh;
struct iff;
struct iflist;
struct mbuf;

// Match types: 0 and 4 any route; 1 odd route types; 2 types up to 9 but
// 2; 3 interface routes (7 to 12) on the given unit; 5 as 3 or a usable
// broadcast or multicast route; 6 types above 12; 7 types up to 2.
enum : int {
	IP_MATCH_ANY = 0, IP_MATCH_ELIGIBLE = 1, IP_MATCH_CLONE_PARENT = 2, IP_MATCH_IFROUTE = 3,
	IP_MATCH_ANY4 = 4, IP_MATCH_IFROUTE_MCAST = 5, IP_MATCH_CLONE = 6, IP_MATCH_NOFORWARD = 7,
};

// Longest match of a four-byte address that fits the match type.
rt *ip_rtmatch(int type, const uint8_t *addr, uint32_t ifl, rtb *t);
// Longest match of a packet's multi-field key (destination, source,
// protocol and, with ports, the four bytes after the header). Without a
// table, the unit's table or logical router 0's default table.
rt *ip_rtlookup(int type, const uint8_t *ip, uint32_t ifl, int ports, rtb *t);
// The host route of addr of one type (types below 15) or of two (the high
// and low nibble), on unit ifl, with route data words w1 and w2.
rt *ip_rtfind(const uint8_t *addr, int types, uint32_t ifl, uint16_t w1, uint16_t w2, rtb *t);
// Writes exactly plen bits of the packet's multi-field key: 0, 7 for more
// than 104 bits, 40 when the bytes held are too few for the bits asked.
[[nodiscard]] int ip_prefix_extract(uint32_t held, const uint8_t *ip, uint16_t plen,
    uint8_t *key);
constexpr uint16_t IP_PREFIX_MAX_BITS = 104;

// Next hops of the IPv4 family by request: type 10 a multicast-route next
// hop over the list, 19 an interface-list next hop, others the table's
// permanent or table next hop (22 when an operation is asked of those).
[[nodiscard]] int in_nhrequest(rtb *t, int type, uint32_t index, uint32_t word, uint8_t op,
    iflist *list, rnh **out);
// A table's permanent next hop of the type, or the table next hop into
// the table numbered tindex: 2, 12 or 45 (other types).
[[nodiscard]] int ip_getnh(rtb *t, int type, uint32_t index, uint32_t tindex, rnh **out);
// Releases an IPv4 next hop by its type; one of a type IPv4 never makes
// is logged and kept.
void ip_nhfree(rnh *nh);

[[nodiscard]] int ip_mnhrequest(uint32_t index, int op, iflist *list, rnh **out, uint8_t lrid);
void ip_mnhfree(rnh *nh);
uint32_t ip_mnh_minmtu(rnh *nh);
rnh *ip_getmnh(uint16_t index);
// Output of IPv4 multicast-route next hops; always 0.
int ip_multirt_output(rnh *nh, mbuf *m, int flags);

} // namespace kernel
