#pragma once
// The route requests of static neighbours on multipoint IPv6 circuit
// units (ATM, frame relay): the checks both media make before they touch
// a circuit.

#include "sys/types.h"

namespace kernel {

struct iff;
struct rnh;
struct rt;
struct rtb;

struct in6_nbr_req {
	rtb *t;
	uint16_t plen;
	const uint8_t *dst;
	uint8_t type;		// the route type asked for
	uint32_t ifindex;
	uint8_t nhtype;
	const uint8_t *gw;	// the link-level address
};

// A /128 host route (22), of next-hop type 2 (0 too on a mirrored kernel
// where nhtype0_mirrored) and route type 9 (12 too on a mirrored kernel)
// on a unit with an IPv6 family (2) that is not point-to-point (45).
[[nodiscard]] int in6_nbr_check(const in6_nbr_req &q, bool nhtype0_mirrored, iff **f);
// For an add: the subnet route covering the destination (2 without),
// 17 when the destination already has a host route or is the subnet's
// own prefix.
[[nodiscard]] int in6_nbr_subnet(const in6_nbr_req &q, rt **sub);
// For a change or delete: the neighbour's route (2 without), 22 when its
// next hop is not unicast.
[[nodiscard]] int in6_nbr_host(const in6_nbr_req &q, rt **r);
// A medium's neighbour operations, run after in6_nbr_check.
struct in6_nbr_medium {
	bool nhtype0_mirrored;
	int (*add)(const in6_nbr_req &q, iff *f, rt **out);
	int (*change)(const in6_nbr_req &q, iff *f);
	int (*remove)(const in6_nbr_req &q, iff *f);
};
// The rtrequest slot of a medium: 1 add (*out the route), 2 change, 3
// delete, 45 for others.
[[nodiscard]] int in6_nbr_request(const in6_nbr_medium &m, const in6_nbr_req &q, int op,
    rt **out);

// The walk step that removes a static neighbour's route (a /128 with a
// unicast next hop; other routes stay): the route goes, then release
// frees the next hop and its circuit.
int in6_nbr_rtdelete(rt *r, void (*release)(rnh *nh));

// The route type of a new neighbour: 12 when the subnet's address has
// its destination marked down, else 9.
uint8_t in6_nbr_route_type(const rt *sub);

} // namespace kernel
