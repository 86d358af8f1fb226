#pragma once
// Next hops of the IPv6 WAN bindings: the base record, the neighbour's
// IPv6 socket address (the destination cut to its prefix) and the
// medium's tail.

#include "net/rnh/rnh.h"

namespace kernel {

struct iff;
struct rtb;

struct in6_media_nh {
	rnh base;
	uint8_t mn_sin6[28];	// length 28, family 28, the address at 8
};
static_assert(offsetof(in6_media_nh, mn_sin6) == sizeof(rnh));

inline in6_media_nh *in6_media_nh_of(rnh *nh) { return reinterpret_cast<in6_media_nh *>(nh); }

// A next hop of size bytes for f of the type: with dst, its address cut
// to plen bits; index 0 for a new index (the private range on a private
// unit). Unicast next hops take output; discard (0), reject (1),
// receive (9) and broadcast (11) the IPv6 ones. Not yet attached; null
// without memory or for another type.
rnh *in6_media_nhalloc(size_t size, iff *f, int type, const uint8_t *dst, uint16_t plen,
    uint32_t index, rnh_output_t output);

// The family's own next hop (the point-to-point or shared one), made on
// the first request by make (attached, unicast, the index given, with
// the caller's context) and counted once for the family: 0, or 12
// without memory.
using in6_own_nh_fn = rnh *(*)(const void *ctx, iff *f, uint32_t index);
[[nodiscard]] int in6_media_own_nh(iff *f, uint32_t index, in6_own_nh_fn make, const void *ctx,
    rnh **out);
// The shared next-hop request of the links with one neighbour: a
// sub-kind other than 1 22; a type other than unicast 0 with none;
// otherwise the family's own next hop (in6_media_own_nh).
[[nodiscard]] int in6_media_shared_nh(iff *f, int op, int type, uint32_t index, in6_own_nh_fn make,
    rnh **out);
// The labelled next hops the MPLS layer derives from the family's own
// next hop (net/rnh/rnh.h's derived hooks; 45 while that layer is absent):
// the twin of parent for the request's descriptor, and the resolve slot
// of the point-to-point and circuit families (without a descriptor the
// table resolves as it would without the family).
[[nodiscard]] int in6_media_labelled_twin(iff *f, rnh *parent, const void *tag, rnh **out);
[[nodiscard]] int in6_media_labelled_resolve(rtb *t, rnh *found, uint16_t plen,
    const uint8_t *addr, rnh **out, const void *tag);
// The result e of a request for the family's own next hop (*out), the
// labelled twin of that next hop in its place when the request carries a
// descriptor.
[[nodiscard]] int in6_media_with_twin(int e, iff *f, const void *tag, rnh **out);
// Release of a next hop of an IPv6 WAN binding: the family forgets it
// when it is its own, its labelled twins go, and it is freed (or a
// discard until its last holder goes).
void in6_media_nhfree(rnh *nh);

} // namespace kernel
