#pragma once
// The address a host test or fuzz target gives a family, of any family:
// the local address and its subnet, through the family's own request.

#include <cstdint>

#include "net/if_var.h"

namespace nettest {

using ifa_request_fn = int (*)(kernel::iff *, int, const kernel::ifa_req *, kernel::ifa **);

// Adds local (alen bits) on the subnet net (plen bits, the subnet's word
// too) to f; the request's error.
inline int
add_subnet_address(ifa_request_fn request, kernel::iff *f, const uint8_t *local, uint8_t alen,
    const uint8_t *net, uint8_t plen)
{
	kernel::ifa_req rq = {};
	rq.a[0] = {alen, local};
	rq.a[1] = {plen, net};
	rq.word = plen;
	kernel::ifa *out = nullptr;
	return request(f, 1, &rq, &out);
}

} // namespace nettest
