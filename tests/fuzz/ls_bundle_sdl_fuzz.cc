// Fuzz target for the bundle options a bundle unit's request carries in
// its link-level address, through the request itself: byte 0 picks the
// bundle's encapsulation (bit 0: multilink PPP or frame relay) and the
// operation (bit 1: the add of unit 1, else a change of unit 0, which
// lives from the start); the rest is the address record. Checks: a
// refused request (22 only) leaves no unit behind and unit 0's options
// and flags as they were; a taken one holds the minimum of links of the
// block behind the record's name (1 without a record), and an added unit
// goes again with its delete.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ge_fuzz_world.h"

#include "idl/ifl_idl.h"
#include "net/ml/if_mlsubr.h"
#include "netwan/if_wan.h"
#include "netwan/ls/ls_bundle.h"
#include "sys/errno.h"

using namespace gefuzz;

namespace {

ifd *dev;
uint8_t params[8];

ifl_msg
request(uint32_t unit, uint8_t encaps, const uint8_t *rec, size_t len)
{
	ifl_msg m = {};
	params[5] = encaps;
	m.iflm_unit = unit;
	m.iflm_link_params = params;
	m.iflm_link_params_len = sizeof params;
	if (len != 0) {
		m.iflm_lladdr = const_cast<uint8_t *>(rec);
		m.iflm_lladdr_len = uint32_t(len);
	}
	return m;
}

void
boot()
{
	boot_interfaces();
	if_wan_attach(nullptr);
	ls_bundle_hooks_attach();
	dev = make_port("ls-1/0/0", 51, 1, if_wan_ifd_add, 566);
	ifl_msg m = request(0, 28, nullptr, 0);
	ifl *l = nullptr;
	if (dev->ifd_m.iflconfig(dev, nullptr, 1, &m, &l) != 0 || l == nullptr)
		abort();
}

} // namespace

FUZZ_TARGET(boot, 1, 512)
{
	const uint8_t encaps = (data[0] & 1) ? 29 : 28;
	const bool add = (data[0] & 2) != 0;
	std::vector<uint8_t> rec(data + 1, data + size);
	ifl *zero = ifl_find(dev, 0);
	const ml_bundle *b0 = ls_bundle_area(zero);
	if (zero == nullptr || b0 == nullptr)
		abort();
	const ml_options before = b0->mb_opts;
	const uint32_t flags = zero->ifl_flags;
	ifl_msg m = request(add ? 1 : 0, add ? encaps : uint8_t(zero->ifl_encaps), rec.data(),
	    rec.size());
	ifl *l = nullptr;
	const int e = dev->ifd_m.iflconfig(dev, add ? nullptr : zero, add ? 1 : 2, &m, &l);
	if (e != 0 && e != EINVAL)
		abort();
	if (e != 0) {
		if (ifl_find(dev, 1) != nullptr || memcmp(&before, &b0->mb_opts, sizeof before) != 0 ||
		    zero->ifl_flags != flags)
			abort();
		return;
	}
	ifl *u = add ? ifl_find(dev, 1) : zero;
	const ml_bundle *b = ls_bundle_area(u);
	if (u == nullptr || b == nullptr)
		abort();
	const uint8_t want = rec.empty() ? 1 : rec[12 + rec[9] + 9];
	if (b->mb_opts.mo_min_links != want)
		abort();
	if (add && (dev->ifd_m.iflconfig(dev, u, 3, nullptr, nullptr) != 0 ||
	    ifl_find(dev, 1) != nullptr))
		abort();
}
