#pragma once
// The address request the IPv4 bindings of WAN units share (ATM, PPP,
// Cisco HDLC, PPPoE): the medium gives its next hops and its rules.
// Under Giant.

#include "sys/types.h"

namespace kernel {

struct iff;
struct ifa;
struct ifa_req;
struct rnh;
struct rt;
struct rtb;

struct in_wan_ifa_ops {
	// A next hop of kind (2 unicast, 1 reject, 9 receive, 11 broadcast)
	// to dst for address a of f, attached; null when it cannot be made.
	rnh *(*nhalloc)(int kind, iff *f, const uint8_t *dst, ifa *a);
	// The subnet next hop's kind: 2, or 1 where each host of the subnet
	// is a route of its own (multipoint units).
	int (*subnet_kind)(const iff *f);
	// The broadcast address's next-hop kind.
	int (*bcast_kind)(const iff *f);
	// A PPP unit: the fifth pair names a destination profile (elsewhere
	// it must be empty, 22) and an address IPCP negotiated is the
	// family's first.
	bool (*ppp)(const iff *f);
	// Whether an address's flags may change: 0, or the refusal.
	int (*change_ok)(iff *f);
	// Before a subnet route goes: the host routes below it (or null).
	void (*subnet_gone)(iff *f, rtb *t, rt *subnet);
	// When set and nonzero, every request is logged.
	const int *debug;
	// The walk step that gives the unit's routes under a subnet its new
	// owner when the primary moves (null: only the subnet's next hop).
	int (*rtchange)(void *owner, rt *r);
};

// Operations 1 add, 2 change flags, 3 delete, 4 get, 5 get-next.
[[nodiscard]] int in_wan_ifa_request(const in_wan_ifa_ops *ops, iff *f, int op,
    const ifa_req *rq, ifa **out);

// The family's destination profiles, kept by address.
struct in_wan_profile;
in_wan_profile **in_wan_profiles(iff *f);
// Drops them all (family delete).
void in_wan_profiles_release(iff *f);

} // namespace kernel
