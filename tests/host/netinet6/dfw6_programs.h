#pragma once
// Filter programs for the IPv6 tests: IPv4's installer, images compiled
// for the IPv6 key.

#include "../netinet/dfw_programs.h"

namespace inet6test {

// One term of that action (class: the reject code) for every packet, in
// the key of format chip.
inline dfwt::image
dfw6_verdict(uint8_t action, uint8_t cls = 0, uint8_t chip = 2, uint32_t flags = 0)
{
	dfwt::image im = inettest::dfw_verdict(action, cls, flags);
	im.keykind = 3;
	im.chip = chip;
	return im;
}

} // namespace inet6test
