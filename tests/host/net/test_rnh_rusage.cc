// Hold next hops' resource usage: the early-drop decision by usage, drop
// profile and counting switch, and the profile's sysctl.

#include "net_fixture.h"
#include "sys/errno.h"
#include "sys/libkern.h"

namespace nettest {
namespace {

int
write_profile(int v)
{
	return kernel_sysctlbyname(nullptr, "net.rnh_hold_drop_profile", nullptr, nullptr, &v,
	    sizeof(v), nullptr, 0);
}

// Puts the hold count at n and lets the average follow it.
void
holds(uint32_t n)
{
	rnh_rusage[RNH_HOLD] = n;
	rnh_rusage_avg(RNH_HOLD);
}

TEST(NextHopUsage, HoldNextHopsAreRefusedAsTheirCountNearsItsLimit)
{
	arc4_init(nullptr);	// the random source comes up at boot
	uint32_t saved = rnh_rusage[RNH_HOLD];
	ASSERT_EQ(rnh_hold_drop_profile, 1);
	struct {
		const char *what;
		uint32_t count;
		int type;
		bool enabled;
		int want;
	} rows[] = {
	    {"few holds", 100, RNH_HOLD, true, 0},
	    {"below the lower threshold", 1999, RNH_HOLD, true, 0},
	    {"at the upper threshold", 4000, RNH_HOLD, true, 1},
	    {"beyond it", 9000, RNH_HOLD, true, 1},
	    {"another type is not watched", 9000, RNH_UNICAST, true, 0},
	    {"counting off", 9000, RNH_HOLD, false, 0},
	};
	for (const auto &r : rows) {
		rnh_rusage_enable = r.enabled;
		holds(r.count);
		EXPECT_EQ(rnh_rusage_red_mark(r.type), r.want) << r.what;
	}
	rnh_rusage_enable = 1;
	// Between the thresholds some requests are refused, not all.
	int marks = 0;
	for (int i = 0; i < 400; i++) {
		holds(3500);
		marks += rnh_rusage_red_mark(RNH_HOLD);
	}
	EXPECT_GT(marks, 0);
	EXPECT_LT(marks, 400);
	// A larger profile lowers the lower threshold: 4000 >> 3 = 500.
	ASSERT_EQ(write_profile(3), 0);
	EXPECT_EQ(rnh_hold_drop_profile, 3);
	marks = 0;
	for (int i = 0; i < 400; i++) {
		holds(1000);
		marks += rnh_rusage_red_mark(RNH_HOLD);
	}
	EXPECT_GT(marks, 0) << "1000 holds are now inside the marking region";
	// Refused profiles leave the thresholds as they were.
	EXPECT_EQ(write_profile(-1), EINVAL);
	EXPECT_EQ(write_profile(0), EINVAL) << "no marking region between equal thresholds";
	EXPECT_EQ(rnh_hold_drop_profile, 3);
	holds(100);
	EXPECT_EQ(rnh_rusage_red_mark(RNH_HOLD), 0);
	ASSERT_EQ(write_profile(1), 0);
	holds(saved);
}

} // namespace
} // namespace nettest
