#pragma once
// What the member-family targets share: the input's first byte is the
// target's choices, the rest the member record offered to the family's
// binding on a unit. A refused record must leave the unit without a
// family and its device in no bundle; an accepted one is deleted again, by
// a replicating engine when asked, and must leave nothing behind.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "idl/ifl_idl.h"
#include "net/if_fambind.h"
#include "net/if_var.h"
#include "vlx/vlx_caps.h"

namespace aggfuzz {

using namespace kernel;

struct member_offer {
	iff_config_fn config;
	ifl *unit;
	std::vector<uint8_t> rec;
	iff_config_req rq = {};
	iff *f = nullptr;

	member_offer(iff_config_fn fn, uint8_t af, ifl *l, const uint8_t *data, size_t size)
	    : config(fn), unit(l), rec(data + 1, data + size)
	{
		rq.lladdr = rec.data();
		rq.lladdr_len = uint16_t(rec.size());
		rq.af = af;
	}
	// The add: true when the family was taken.
	bool add()
	{
		if (config(unit, nullptr, 1, &rq, &f, nullptr) == 0)
			return true;
		if (unit->ifl_families != nullptr || f != nullptr || unit->ifl_ifd->ifd_bundle != nullptr)
			abort();
		return false;
	}
	void remove(bool replica)
	{
		vlx_cap_p->is_state_replica = replica ? 1 : 0;
		iff *out = nullptr;
		const int e = config(unit, f, 3, &rq, &out, nullptr);
		vlx_cap_p->is_state_replica = 0;
		if (e != 0 || unit->ifl_families != nullptr || unit->ifl_ifd->ifd_bundle != nullptr)
			abort();
	}
};

using unit_config_fn = int (*)(ifd *, ifl *, int, const void *, ifl **);

// The bundle's unit 0 when wanted, else null.
inline ifl *
bundle_unit(unit_config_fn config, ifd *bundle, bool wanted)
{
	ifl *unit = nullptr;
	ifl_msg m = {};
	if (wanted && config(bundle, nullptr, 1, &m, &unit) != 0)
		abort();
	return unit;
}

} // namespace aggfuzz
