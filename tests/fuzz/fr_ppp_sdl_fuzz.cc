// Fuzz target for the PPP-over-frame-relay options of a unit request's
// link-level address record: the input is the record as the request
// holds it, read for its options, then taken by a PPP-over-frame-relay
// unit as it is made and changed. The options found lie inside both the
// record's own length and the bytes held, and the unit's PPP record is
// made and released exactly once.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>

#include "../host/netwan/fr_world.h"
#include "netwan/fr/fr_ppp.h"
#include "netwan/if_uppp.h"

using namespace frworld;

namespace {

ifl *unit;

void
build()
{
	boot();
	ifd *d = make_dev("so-0/0/0");
	if (d == nullptr || make_unit(d, 0, q922(100), FR_IFL_P2P, WAN_IFLE_PPP_FR, &unit) != 0)
		abort();
	// The unit's add gave it a PPP record; each input makes its own.
	fr_ppp_delete(unit);
}

} // namespace

FUZZ_TARGET(build, 0, 300)
{
	const auto len = uint32_t(size);
	fr_ppp_opts o;
	if (const fr_ppp_opts *p = fr_ppp_sdl_info(data, len, &o)) {
		if (p != &o || len < 12 || data[0] > len ||
		    FR_PPP_OPT_AT + data[9] + sizeof o > data[0] ||
		    memcmp(&o, data + FR_PPP_OPT_AT + data[9], sizeof o) != 0)
			abort();
	}
	if (fr_ppp_add(unit, data, len) != 0 || sppp_of(unit->ifl_index) == nullptr)
		abort();
	fr_ppp_change(unit->ifl_ifd, unit, data, len);
	fr_ppp_change(unit->ifl_ifd, unit, nullptr, 0);
	fr_ppp_delete(unit);
	if (sppp_of(unit->ifl_index) != nullptr)
		abort();
	unit->ifl_flags &= ~FR_IFL_LINKDOWN;
	sent.clear();	// what the session sent as it closed
}
