#pragma once
// The labelled next hops the IPv6 families derive from their own next
// hops on point-to-point, ATM and frame-relay units. Only the pops toward
// the customer are served: the routing engine never sends through these
// next hops (their output discards); their descriptor, parent and
// gateway are for the forwarding engines.

#include "nettag/tag_member.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct rnh;
struct rtb;

// The member allocation: the parent must be unicast (22); gw the IPv6
// gateway (16 bytes) or null. Shared or made and attached; 0 or the
// allocation's error.
[[nodiscard]] int tag_if_nhalloc_v6(rnh *parent, const uint8_t *tag, const uint8_t *gw,
    rnh **out);
// The request (no gateway): a parent that is not unicast 22, then an
// operation other than the pops toward the customer 45; the resolve: the
// operation first (45), an address length other than 0 or 128 22; a
// 128-bit address is the gateway.
inline constexpr auto tag_if_nhrequest_v6 = tag_pe_ce_request<AF_INET6>;
inline constexpr auto tag_if_nhresolve_v6 = tag_pe_ce_resolve<AF_INET6>;

// ATM and frame-relay parents derive theirs the same way.
inline constexpr auto tag_atmnhrequest_v6 = tag_if_nhrequest_v6,
		      tag_frame_nhrequest_v6 = tag_if_nhrequest_v6;
inline constexpr auto tag_atmnhresolve_v6 = tag_if_nhresolve_v6,
		      tag_frame_nhresolve_v6 = tag_if_nhresolve_v6;
inline constexpr auto tag_atm_nhalloc_v6 = tag_if_nhalloc_v6,
		      tag_frame_nhalloc_v6 = tag_if_nhalloc_v6;

} // namespace kernel
