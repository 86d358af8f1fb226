// The generator's tunables through sysctl: each is brought into its range
// at every access, and the switches read as 0 or 1.

#include <gtest/gtest.h>

#include "dev/random/randomdev.h"
#include "dev/random/yarrow.h"
#include "sys/sysctl.h"

namespace kernel {
void sysctl_register_all(void *);
}

using namespace kernel;

namespace {

int
read_int(const char *name)
{
	// Starts at -1, which no expected value uses, so a failed read cannot pass for a good one.
	int v = -1;
	size_t len = sizeof(v);
	EXPECT_EQ(kernel_sysctlbyname(nullptr, name, &v, &len, nullptr, 0, nullptr, 0), 0) << name;
	return v;
}

int
write_int(const char *name, int v)
{
	return kernel_sysctlbyname(nullptr, name, nullptr, nullptr, &v, sizeof(v), nullptr, 0);
}

} // namespace

TEST(RandomSysctl, TunablesAreKeptInRange)
{
	static bool registered;
	if (!registered) {
		sysctl_register_all(nullptr);
		registered = true;
	}
	random_yarrow_init_alg();
	// Out-of-range writes succeed and are corrected: an interval of 100 reads back as 64, 3 as 4,
	// and 10 is kept. A switch written as 7 reads as 1.
	struct { const char *name; int written, next_read; } cases[] = {
		{"kern.random.yarrow.gengateinterval", 100, 64},
		{"kern.random.yarrow.gengateinterval", 3, 4},
		{"kern.random.yarrow.gengateinterval", 10, 10},
		{"kern.random.yarrow.bins", 1, 2},
		{"kern.random.yarrow.bins", 17, 16},
		{"kern.random.yarrow.fastthresh", 0, 64},
		{"kern.random.yarrow.slowthresh", 1000, 256},
		{"kern.random.yarrow.slowoverthresh", 0, 1},
		{"kern.random.yarrow.slowoverthresh", 9, 5},
		{"kern.random.sys.harvest.interrupt", 7, 1},
		{"kern.random.sys.harvest.swi", 0, 0},
	};
	for (auto &c : cases) {
		ASSERT_EQ(write_int(c.name, c.written), 0) << c.name;
		EXPECT_EQ(read_int(c.name), c.next_read) << c.name << " after " << c.written;
	}
	// The corrected thresholds are in the generator's own pools, not just in the sysctl reply: 0
	// became 64 in the first and 1000 became 256 in the second.
	EXPECT_EQ(random_state.pool[0].thresh, 64u);
	EXPECT_EQ(random_state.pool[1].thresh, 256u);
	// Initialises the generator again, since the table changed its global state.
	random_yarrow_init_alg();
}
