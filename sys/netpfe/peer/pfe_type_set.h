#pragma once
// Membership in a short literal set of type codes (device, port or
// encapsulation types), as the engine layer's tables are written.
#include <cstdint>
#include <initializer_list>

namespace kernel {

inline bool
pfe_type_in(uint16_t v, std::initializer_list<uint16_t> set)
{
	for (uint16_t x : set)
		if (x == v)
			return true;
	return false;
}

} // namespace kernel
