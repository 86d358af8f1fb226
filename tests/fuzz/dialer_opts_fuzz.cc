// Fuzz target for a dialer unit's requests as the routing socket hands
// them in: the first byte picks the op (a unit change or its option
// block, TLV 139) and the encapsulation byte, then come the 18-byte link
// address and the 328-byte option block. The subordinate the block names
// is looked up by a name the block bounds; whatever the bytes, the unit
// stays on dl0, its channel is set only while its subordinate exists, and
// PPP runs only with a channel.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/netwan/dialer_world.h"

using namespace dialerworld;

namespace {

// dl0 and its unit, which the B channel names as its owner.
struct target {
	world w;
	ifl *unit = w.unit();
};
target *t;

void
build()
{
	t = new target;
	if (t->unit == nullptr)
		abort();
	owner_unit = t->unit;
}

} // namespace

FUZZ_TARGET(build, 1 + DL_LLADDR_LEN, 1 + DL_LLADDR_LEN + sizeof(dialer_options))
{
	world *w = &t->w;
	ifl *unit = t->unit;
	const bytes ll(data + 1, data + 1 + DL_LLADDR_LEN);
	const size_t rest = size - 1 - DL_LLADDR_LEN;
	if (data[0] & 0x1) {
		uint8_t block[sizeof(dialer_options)] = {};
		memcpy(block, data + 1 + DL_LLADDR_LEN, rest);
		(void)dialer_options_update(w->dl, unit, block);
	} else {
		const uint8_t encaps = uint8_t(data[0] >> 1);
		(void)w->config(2, unit, (data[0] & 0x2) ? bytes{} : ll, nullptr, encaps);
	}
	dialer_ifl *u = dialer_ifl_of(unit);
	if (ifl_find(w->dl, 0) != unit || u == nullptr)
		abort();
	if (u->dl_connected && !u->dl_chan_added)
		abort();
	if (u->dl_chan_added && if_dl_get_subordinate(unit, nullptr) == nullptr)
		abort();
}
