#pragma once
// A field of a routing-socket message's bytes, in host order at any
// alignment, as the tests read replies and records.

#include <cstddef>
#include <cstdint>

#include "sys/endian.h"

namespace kernel {

template <typename T>
T
get(const uint8_t *b, size_t off)
{
	return host_get<T>(b + off);
}

} // namespace kernel
