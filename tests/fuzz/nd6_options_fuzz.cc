// Fuzz target for the ND option walk: the input is the option area of a
// message. Every option the walk records must lie inside the area with its
// whole stated length, and a valid walk must agree with a plain re-walk
// of the same bytes.

#include "fuzz_once.h"
#include "inet6_fuzz_boot.h"
#include "netinet6/icmp6.h"
#include "netinet6/nd6.h"

using namespace kernel;
using namespace inet6fuzz;

FUZZ_TARGET(boot, 0, 4096)
{
	// A copy of exactly the input's length, so that a read past the area
	// is a read past the buffer.
	std::vector<uint8_t> area(data, data + size);
	static const uint8_t empty[1] = {};
	const uint8_t *start = area.empty() ? empty : area.data();
	nd_opts nd;
	nd6_option_init(start, int(size), &nd);
	uint64_t many = icmp6stat.icp6s_nd_toomanyopt;
	int r = nd6_options(&nd);
	if (r != 0 && r != -1)
		fault("the walk returned something else than 0 or -1");
	if (r == -1)
		return;
	for (int t = 0; t <= ND_OPT_MAX; t++) {
		const uint8_t *o = nd.opt[t];
		if (o == nullptr)
			continue;
		if (o < start || o + 2 > start + size || o[1] == 0 ||
		    o + size_t(o[1]) * 8 > start + size)
			fault("a recorded option lies outside the area");
		if (o[0] != t)
			fault("an option is recorded under another type");
	}
	// Re-walk: the options a valid walk read are whole and at most the
	// bound plus one.
	size_t at = 0;
	int count = 0;
	while (at + 2 <= size && area[at + 1] != 0 && at + size_t(area[at + 1]) * 8 <= size) {
		at += size_t(area[at + 1]) * 8;
		count++;
		if (count > nd6_maxndopt)
			break;
	}
	if (count > nd6_maxndopt && icmp6stat.icp6s_nd_toomanyopt == many)
		fault("more options than the bound were read without being counted");
}
