// Intervals to ticks: the running tick never counts, and large intervals
// saturate.

#include <gtest/gtest.h>

#include "sys/kernel.h"
#include "sys/time.h"

using namespace kernel;

namespace {

TEST(Tvtohz, AtOneThousandHz)
{
	int saved_hz = hz, saved_tick = tick;
	hz = 1000;
	tick = 1000;
	struct Case {
		int32_t sec, usec;
		int ticks;
	};
	const Case cases[] = {
		{0, 0, 1},
		{0, 1, 2},
		{0, 1000, 2},
		{0, 1001, 3},
		{-1, 0, 1},
		{0, -1, 1},		// borrows: -1 s + 999999 us
		{1, -500000, 501},	// borrows into 0.5 s
		{1, 0, 1001},
		{2147, 999999, 2148001},
		{2148, 0, 2148001},	// the second formula
		{2147483, 647000, 2147483647},	// one past the largest int
		{2147483647, 0, 2147483647},
	};
	for (const Case &c : cases) {
		kernel::timeval tv = {c.sec, c.usec};
		EXPECT_EQ(tvtohz(&tv), c.ticks) << c.sec << "." << c.usec;
	}
	hz = saved_hz;
	tick = saved_tick;
}

TEST(Tvtohz, AtOneHundredHz)
{
	int saved_hz = hz, saved_tick = tick;
	hz = 100;
	tick = 10000;
	kernel::timeval a = {0, 10000}, b = {0, 10001}, c = {3000, 5000};
	EXPECT_EQ(tvtohz(&a), 2);
	EXPECT_EQ(tvtohz(&b), 3);
	EXPECT_EQ(tvtohz(&c), 300002);
	hz = saved_hz;
	tick = saved_tick;
}

} // namespace
