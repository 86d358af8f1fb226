#pragma once
// Read-only view of the IPv6 header, in the manner of the IPv4 views: each
// field read where it lies, big-endian, at any alignment. The wire layout
// pins the offsets.

#include "sys/endian.h"
#include "sys/types.h"

namespace kernel {

struct ip6_wire {
	uint8_t vfc[4];		// version, traffic class, flow label
	uint8_t plen[2];	// payload length
	uint8_t nxt;		// next header
	uint8_t hlim;		// hop limit
	uint8_t src[16];
	uint8_t dst[16];
};
static_assert(sizeof(ip6_wire) == 40);
static_assert(offsetof(ip6_wire, plen) == 4 && offsetof(ip6_wire, nxt) == 6);
static_assert(offsetof(ip6_wire, hlim) == 7 && offsetof(ip6_wire, src) == 8);
static_assert(offsetof(ip6_wire, dst) == 24);

constexpr int IP6_HDRLEN = 40;

class ip6_view {
public:
	explicit ip6_view(const uint8_t *p) : p_(p) {}

	int version() const { return p_[0] >> 4; }
	// The 20-bit flow label (the low bits of the first word).
	uint32_t flow() const { return be32_get(p_) & 0xfffff; }
	uint16_t plen() const { return be16_get(p_ + offsetof(ip6_wire, plen)); }
	uint8_t nxt() const { return p_[offsetof(ip6_wire, nxt)]; }
	uint8_t hlim() const { return p_[offsetof(ip6_wire, hlim)]; }
	const uint8_t *src() const { return p_ + offsetof(ip6_wire, src); }
	const uint8_t *dst() const { return p_ + offsetof(ip6_wire, dst); }

private:
	const uint8_t *p_;
};

// Next-header numbers the layer itself acts on.
enum : uint8_t {
	IPPROTO6_HOPOPTS = 0,
	IPPROTO6_TCP = 6,
	IPPROTO6_UDP = 17,
	IPPROTO6_IPV6 = 41,
	IPPROTO6_ROUTING = 43,
	IPPROTO6_FRAGMENT = 44,
	IPPROTO6_ESP = 50,
	IPPROTO6_AH = 51,
	IPPROTO6_ICMPV6 = 58,
	IPPROTO6_NONE = 59,
	IPPROTO6_DSTOPTS = 60,
	IPPROTO6_PIM = 103,
	IPPROTO6_RAW = 255,
};

} // namespace kernel
