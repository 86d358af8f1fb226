#pragma once
// Addresses of IPv6 families on circuit media (ATM, frame relay): a
// point-to-point unit's destination prefix gets a unicast next hop with
// the unit's header; a multipoint subnet a reject next hop (packets to
// neighbours without a static route are refused), and the subnet's
// static neighbours follow the address that owns it. Under the network
// lock.

#include "net/route/route.h"
#include "sys/types.h"

namespace kernel {

struct ifa;
struct ifa_req;
struct iff;
struct rnh;
struct rt;
struct rtb;

struct in6_vc_ops {
	// A destination next hop of the type (2 unicast on a point-to-point
	// unit, 1 reject on a multipoint one) for the prefix, with the index
	// given (0: a new one); null without memory.
	rnh *(*nhalloc)(int type, iff *f, const uint8_t *dst, uint16_t plen, uint32_t index);
	// Frees a next hop of the medium.
	void (*nhfree)(rnh *nh);
	// Removes a static neighbour's route with its next hop and circuit.
	int (*rtdelete)(void *ifl, rt *r);
};

// An address of a request widened to 16 bytes: a request carries only
// the 32-bit words its length needs, and nothing past them is read.
struct in6_ifa_addr {
	uint16_t len;		// bits; 0 absent
	uint8_t buf[16];
	const uint8_t *addr() const { return len != 0 ? buf : nullptr; }
};
in6_ifa_addr in6_ifa_slot(const ifa_req *rq, int i);

// The frame every IPv6 WAN address request shares: the request checked,
// get and get-next answered, the record of a delete found (missing: the
// error when there is none); add and remove are the medium's, with its
// context.
struct in6_ifa_medium {
	int (*add)(const void *ctx, iff *f, rtb *t, const ifa_req *rq, ifa **out);
	int (*remove)(const void *ctx, iff *f, rtb *t, ifa *a);
	int missing;
};
[[nodiscard]] int in6_ifa_request(const in6_ifa_medium &m, const void *ctx, iff *f, int op,
    const ifa_req *rq, ifa **out);

// The point-to-point unit's own next hop (unicast requests without a
// link address only, else 45).
[[nodiscard]] int in6_vc_nhrequest(const in6_vc_ops *ops, iff *f, int op, int type,
    uint32_t index, const uint8_t *gw, rnh **out);

// Address request of the medium: 1 add, 3 delete, 4 get, 5 get-next.
[[nodiscard]] int in6_vc_ifarequest(const in6_vc_ops *ops, iff *f, int op, const ifa_req *rq,
    ifa **out);
// The walk step that points a route's next hop at a new owner address.
inline constexpr auto in6_atm_rtchange = rt_owner_change, in6frame_rtchange = rt_owner_change;
// The family's unit index (0 for none), and whether its unit is on a
// loopback device.
uint32_t in6_iff_unit_index(const iff *f);
bool in6_iff_on_loopback(const iff *f);
// Whether the unit is point-to-point (its flag 0x10); else it is
// multipoint.
bool in6_vc_is_p2p(const iff *f);
// The 16-byte IPv6 table of a family, or null.
rtb *in6_iff_rtb(const iff *f);
// The index an address request's destination next hop takes on a kernel
// with mirrored state (the request's item for it), else 0.
uint32_t in6_ifa_dest_nhindex(const ifa_req *rq);

} // namespace kernel
