#pragma once
// The destination state of interface addresses: an address whose
// destination is down has its destination route, and the interface routes
// under it, retyped to their down types, so that forwarding lookups no
// longer return them; back up, they take their usual types again.

#include "net/route/route.h"

namespace kernel {

// Route types of an address's destination and of the interface routes
// under it, up and down.
enum : uint8_t {
	RT_IFDEST = 7,
	RT_IFROUTE = 9,
	RT_IFDEST_DOWN = 10,
	RT_IFROUTE_DOWN = 12,
};

// Address flag: the destination is down.
constexpr uint16_t IFA_DEST_DOWN = 0x4;

// The destination route of an address: the route of its destination
// next hop (the next hop's link), or null.
rt *ifa_dest_route(const ifa *a);

// Changes (2) the destination state of the group of addresses whose
// destination route has the prefix, or reads (4) that group's leader or
// (5) the address after its group. A prefix length of 0 allows only 5,
// which gives the family's first address. 22 for a bad family or prefix,
// 2 for a missing device or address, 47 for a missing family, 45 for
// other operations.
[[nodiscard]] int rt_ifdest_request(int op, uint32_t iflidx, uint16_t devindex,
    const char *name, int namelen, uint32_t unit, int af, uint8_t flags, uint16_t plen,
    const uint8_t *prefix, ifa **out);

// Walk callback: retypes an interface route under a destination to the
// up or down type the walk argument (an rt_ifdest_walk) names.
int rt_change_ifdest_state(void *arg, rt *r);
struct rt_ifdest_walk {
	rtb *table;
	uint8_t down;
};

} // namespace kernel
