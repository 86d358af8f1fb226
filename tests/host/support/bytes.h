// Byte strings a test builds a record from, piece by piece.

#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testbytes {

using Bytes = std::vector<uint8_t>;

// The pieces one after the other.
inline Bytes cat(std::initializer_list<Bytes> parts)
{
	Bytes out;
	for (const Bytes &b : parts)
		out.insert(out.end(), b.begin(), b.end());
	return out;
}

} // namespace testbytes
