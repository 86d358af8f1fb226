#pragma once
// The state rule every bundle kind follows: a bundle that is down comes up
// once enough members are up and their speeds add up to enough bandwidth,
// and goes down once either falls short. Aggregated Ethernet asks for no
// bandwidth (minbw 0).

#include "sys/types.h"

namespace kernel {

// What a bundle that is down (or up) becomes with count members up whose
// speeds add up to sum: 1 goes up, -1 goes down, 0 stays.
constexpr int
agg_threshold(bool down, uint32_t count, uint64_t sum, uint8_t minlinks, uint64_t minbw)
{
	const bool enough = count >= minlinks && sum >= minbw;
	return down && enough ? 1 : !down && !enough ? -1 : 0;
}

// The aggregate device options as configured (TLV 70) and returned in
// the device's information: bytes 0-7 the configured member link speed
// (host order, 0: none), byte 9 link protection on aggregated Ethernet
// bundles; the other bytes are kept as received.
struct agg_device_options {
	uint8_t ado_bytes[20];

	uint64_t link_speed() const
	{
		uint64_t s;
		__builtin_memcpy(&s, ado_bytes, sizeof(s));
		return s;
	}
	void set_link_speed(uint64_t s) { __builtin_memcpy(ado_bytes, &s, sizeof(s)); }
};
static_assert(sizeof(agg_device_options) == 20);

} // namespace kernel
