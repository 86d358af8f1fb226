// Fuzz target for ATM unit requests: the request's flags, encapsulation
// and link-level address record (its VPCI and circuit parameter block)
// as the routing socket hands them, added on a device of either card
// generation and port mode, then changed by a second request and
// deleted. A refused add leaves no unit and no circuit; a unit added is
// deleted whole, every circuit it opened gone with it.

#include "fuzz_once.h"
#include "atm_fuzz_world.h"

#include "idl/ifl_idl.h"
#include "netwan/atm/atm_bt.h"

using namespace kernel;
using namespace atmfuzz;

namespace {

size_t
circuits(const aifd *a)
{
	size_t n = 0;
	atmbt::walk(a->aifd_tree, [&](vpci_node *) { n++; });
	return n;
}

// A request from the bytes: u32 flags, encapsulation, address length
// (0: none), then the address record's bytes.
struct request {
	uint8_t params[8] = {};
	uint8_t ll[255] = {};
	ifl_msg msg = {};
	size_t take(const uint8_t *p, size_t size, uint32_t unit)
	{
		if (size < 6)
			return size;
		msg.iflm_unit = unit;
		memcpy(&msg.iflm_flags, p, 4);
		params[5] = p[4];
		msg.iflm_link_params = params;
		msg.iflm_link_params_len = sizeof params;
		const size_t n = p[5] < size - 6 ? p[5] : size - 6;
		if (n != 0) {
			memcpy(ll, p + 6, n);
			msg.iflm_lladdr = ll;
			msg.iflm_lladdr_len = uint32_t(n);
		}
		return 6 + n;
	}
};

constexpr uint32_t UNIT = 500;

} // namespace

FUZZ_TARGET([] { (void)world_boot(); }, 2, SIZE_MAX)
{
	atm_world_dev &w = D[data[0] & 1];
	const uint8_t saved_mode = w.a->aifd_portmode;
	w.a->aifd_portmode = uint8_t(data[0] & 0xf0);
	const size_t before = circuits(w.a);
	const uint64_t bw = w.a->aifd_subscribedbw;
	request add;
	const size_t used = add.take(data + 1, size - 1, UNIT);
	ifl *l = nullptr;
	const int e = atm_iflconfig(&w.dev, nullptr, 1, &add.msg, &l);
	if (e != 0) {
		if (l != nullptr || ifl_find(&w.dev, UNIT) != nullptr || circuits(w.a) != before ||
		    w.a->aifd_subscribedbw != bw)
			fault("a refused unit left something behind");
	} else {
		if (l == nullptr || ifl_find(&w.dev, UNIT) != l)
			fault("an added unit that is not the device's");
		if (circuits(w.a) > before + 1)
			fault("one unit opened more than one circuit");
		request chg;
		(void)chg.take(data + 1 + used, size - 1 - used, UNIT);
		(void)atm_iflconfig(&w.dev, l, 2, &chg.msg, nullptr);
		if (atm_iflconfig(&w.dev, l, 3, nullptr, nullptr) != 0)
			fault("a unit without families that cannot be deleted");
		if (ifl_find(&w.dev, UNIT) != nullptr || circuits(w.a) != before ||
		    w.a->aifd_subscribedbw != bw)
			fault("a deleted unit left something behind");
	}
	run_queues();
	w.a->aifd_portmode = saved_mode;
}
