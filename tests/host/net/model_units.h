#pragma once
// The first logical interfaces the interface model has, ascending, for
// tests that need a few units of whatever the model holds.

#include <cstdint>
#include <vector>

#include "net/if_var.h"

namespace nettest {

// Writes at most n of them to units: how many it wrote.
inline int
first_units(uint32_t *units, int n)
{
	int found = 0;
	for (uint32_t i = 1; i < 4096 && found < n; i++)
		if (kernel::ifl_by_index(i) != nullptr)
			units[found++] = i;
	return found;
}

// At most n of them.
inline std::vector<uint32_t>
first_units(int n)
{
	std::vector<uint32_t> u(static_cast<size_t>(n));
	u.resize(size_t(first_units(u.data(), n)));
	return u;
}

} // namespace nettest
