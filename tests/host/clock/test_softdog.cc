// The soft watchdog counts statistics ticks; without a separate statistics
// clock those are hardclock ticks.

#include <gtest/gtest.h>

#include "sys/clock.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"

using namespace kernel;

namespace {

class Softdog : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_kernel_init();
		saved_hz = hz;
		saved_stathz = stathz;
	}
	void TearDown() override
	{
		soft_dogreset(0);
		hz = saved_hz;
		stathz = saved_stathz;
		host_reset_panic();
	}
	// Statistics ticks until the panic, at most limit.
	static int ticks_to_panic(int limit)
	{
		for (int i = 1; i <= limit; i++) {
			try {
				statclock(nullptr);
			} catch (const host_panic &p) {
				EXPECT_STREQ(p.message, "Loss of soft watchdog");
				return i;
			}
		}
		return -1;
	}
	int saved_hz = 0, saved_stathz = 0;
};

TEST_F(Softdog, ArmsAtHzWithoutAStatisticsClock)
{
	hz = 1000;
	stathz = 0;
	soft_dogreset(2);
	EXPECT_EQ(wdog_countdown, 2000);
	EXPECT_EQ(ticks_to_panic(5000), 2000);
}

TEST_F(Softdog, ArmsAtStathzWhenThereIsOne)
{
	stathz = 133;
	soft_dogreset(180);
	EXPECT_EQ(wdog_countdown, 23940);
	EXPECT_EQ(ticks_to_panic(30000), 23940);
}

TEST_F(Softdog, RestartKeepsThePeriodAndZeroStops)
{
	hz = 100;
	stathz = 0;
	soft_dogreset(3);
	for (int i = 0; i < 250; i++)
		statclock(nullptr);
	soft_dogreset(-1);	// a pat: the full period again
	EXPECT_EQ(wdog_countdown, 300);
	EXPECT_EQ(lastdogtime, 3);
	soft_dogreset(-2);
	EXPECT_EQ(wdog_countdown, 300);
	soft_dogreset(0);
	EXPECT_EQ(ticks_to_panic(1000), -1);
	// A period the countdown cannot hold is not taken.
	soft_dogreset(0x7fffffff);
	EXPECT_EQ(lastdogtime, 3);
	soft_dogreset(-7);
	EXPECT_EQ(lastdogtime, 3);
}

} // namespace
