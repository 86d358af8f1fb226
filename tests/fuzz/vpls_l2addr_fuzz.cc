// Fuzz target for the engines' VPLS address messages: the bytes are one
// message to vpls_process_l2addr_msg, whose entries name two units of
// one instance (the first byte of every index picks which: 1 and 2, else
// an unknown unit). The table takes 64 addresses and the first unit 16.
// After each message the counts must agree with the tree and the lists
// and stay within the limits; then both units forget everything, and
// the table must be back to its default route alone.

#include <vector>

#include "fuzz_once.h"
#include "netvpls/vpls_l2addr_msg.h"
#include "vpls_l2addr_world.h"

using namespace vplsfuzz;

namespace {

const char *const names[2] = {"ge-0/0/0", "ge-0/0/1"};

void
build()
{
	boot();
	build_world(names, 0);
}

void check() { check_counts(); }

} // namespace

FUZZ_TARGET(build, 0, 8192)
{
	std::vector<uint8_t> m(data, data + size);
	aim(m);
	int failed = vpls_process_l2addr_msg(nullptr, m.data(), m.size());
	if (failed < 0)
		fault("a negative failure count");
	check();
	for (vpls_unit &u : U)
		if (vpls_learn_iff_delete(&u.fam) != 0)
			fault("a family would not forget");
	check();
	if (T->vrtb_rtb.rtb_routes != 1)
		fault("routes left behind");
}
