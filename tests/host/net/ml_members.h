#pragma once
// Member links for multilink host tests: the members' medium answers
// from a table the test fills, by the member unit's index.

#include <cstdint>
#include <map>

#include "net/ml/if_mlops.h"

namespace mltest {

inline std::map<uint32_t, kernel::ml_member> members;

inline bool
fake_member(uint32_t link, kernel::ml_member *out)
{
	auto it = members.find(link);
	if (it == members.end())
		return false;
	*out = it->second;
	return true;
}

} // namespace mltest
