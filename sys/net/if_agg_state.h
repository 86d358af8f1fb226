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

} // namespace kernel
