#pragma once
// The route requests of static neighbours on multipoint IPv6 circuit
// units (ATM, frame relay): the checks both media make before they touch
// a circuit.

#include "sys/types.h"

namespace kernel {

struct iff;
struct ifl;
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
// What a neighbour's link-level address names: the circuit's word (the
// ATM VPI/VCI, the frame-relay Q.922 address), with its parameters and
// the mirrored engine's selector where the medium has them (null: none).
struct in6_nbr_circuit {
	uint32_t id;
	const uint8_t *params;
	uint32_t params_len;
	const uint8_t *sel;
};
// A medium's circuits of static neighbours. The core checks the request,
// finds the subnet or the neighbour's route and parses the address; the
// medium makes and removes circuits. Each circuit is known by a key its
// next hop holds (the medium's cookie or address word).
struct in6_nbr_medium {
	bool nhtype0_mirrored;
	// The address in the medium's form: 0, 39 for one missing or not
	// link-level, 22 for one that does not fit.
	int (*parse)(const uint8_t *gw, in6_nbr_circuit *c);
	// Whether the device carries the family MTU behind the circuit's header.
	bool (*fits)(iff *f, const in6_nbr_circuit &c);
	// Makes the circuit of a new neighbour's next hop and gives the next
	// hop its header; nothing is left of a refused one.
	int (*open)(iff *f, rnh *nh, const uint8_t *gw, const in6_nbr_circuit &c);
	uint32_t (*key)(rnh *nh);
	void (*close)(ifl *l, uint32_t key);
	// Tells the device of a circuit added or going (may refuse an add).
	int (*notify)(ifl *l, uint32_t key, bool add);
	// Frees a neighbour's next hop.
	void (*release)(rnh *nh);
	// A neighbour's new address for its route's next hop: a refusal
	// leaves the old circuit.
	int (*change)(iff *f, rnh *nh, const uint8_t *gw, const in6_nbr_circuit &c);
	// A neighbour's next hop whose route a walk removed: freed with its
	// circuit.
	void (*drop)(rnh *nh);
};
// The rtrequest slot of a medium: 1 add (*out the route), 2 change, 3
// delete, 45 for others. An add refused leaves no circuit, next hop or
// route.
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
