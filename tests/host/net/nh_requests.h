#pragma once
// Next-hop requests the next-hop host tests make again and again: a plain
// unicast add, and a composite's request with its option block.

#include <cstdint>
#include <vector>

#include "net/rnh/rnh.h"

namespace kernel::nhtest {

// Adds a unicast next hop of family 2 on interface 1 for adder; *out is
// the new next hop.
inline int
add_unicast(uint32_t adder, rnh **out)
{
	rnh_req rq = {.rnh_req_op = 1, .ifindex = 1, .af = 2, .type = RNH_UNICAST, .adder = adder,
	    .result = out};
	return rnh_request(&rq, nullptr);
}

// A composite's request of family 2: op on index, options (or none) its
// option block, the result at res.
inline rnh_req
composite_req(uint32_t op, uint32_t index, const std::vector<uint8_t> *options, rnh **res)
{
	rnh_req rq = {.rnh_req_op = op, .index = index, .af = 2, .type = RNH_COMPOSITE, .result = res,
	    .include_composite = 1};
	if (options != nullptr) {
		rq.options = options->data();
		rq.optlen = uint16_t(options->size());
	}
	return rq;
}

} // namespace kernel::nhtest
