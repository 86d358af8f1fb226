// The sysctl views of the clocks, the timecounters, the interrupt
// counters and the soft watchdog.

#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "../kern/sysctl_fixture.h"
#include "sys/clock.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/timetc.h"
#include "machine/intr_machdep.h"

using namespace kernel;

namespace {

// Reads and writes kernel variables by name through kernel_sysctlbyname() and compares the results
// with the globals behind them. get() passes only an output buffer and its length, set() only a
// new value. Tests that replace stathz or dogreset save the old value first and put it back at the
// end, because those globals outlive the test.
class ClockSysctl : public ::testing::Test {
protected:
	void SetUp() override { register_static_sysctls_once(); }
	int get(const char *name, void *buf, size_t *len)
	{
		return kernel_sysctlbyname(nullptr, name, buf, len, nullptr, 0, nullptr, 0);
	}
	int set(const char *name, const void *val, size_t len)
	{
		return kernel_sysctlbyname(nullptr, name, nullptr, nullptr, val, len, nullptr, 0);
	}
};

TEST_F(ClockSysctl, ClockrateReportsHzInTheStatisticsSlotWithoutAStatisticsClock)
{
	int saved = stathz;
	stathz = 0;
	clockinfo ci = {};
	size_t len = sizeof(ci);
	ASSERT_EQ(get("kern.clockrate", &ci, &len), 0);
	EXPECT_EQ(len, 20u);
	EXPECT_EQ(ci.hz, hz);
	EXPECT_EQ(ci.tick, tick);
	EXPECT_EQ(ci.spare, 0);
	// With stathz at 0 the handler reports hz in its place; the global itself stays 0.
	EXPECT_EQ(ci.stathz, hz);
	stathz = 133;
	ASSERT_EQ(get("kern.clockrate", &ci, &len), 0);
	EXPECT_EQ(ci.stathz, 133);
	stathz = saved;
}

TEST_F(ClockSysctl, SizesOfTheStatisticsArrays)
{
	const std::pair<const char *, size_t> cases[] = {
		{"kern.cp_time", 20}, {"hw.intrnames", 10220}, {"hw.intrcnt", 2044},
	};
	for (auto [name, size] : cases) {
		size_t got = 0;
		// With no output buffer the call only measures, and the size comes back through got.
		ASSERT_EQ(kernel_sysctlbyname(nullptr, name, nullptr, nullptr, nullptr, 0, &got, 0), 0)
		    << name;
		EXPECT_EQ(got, size) << name;
	}
}

TEST_F(ClockSysctl, TimecounterHardwareSwitchesOnlyToRegisteredNames)
{
	char buf[64];
	size_t len = sizeof(buf);
	ASSERT_EQ(get("kern.timecounter.hardware", buf, &len), 0);
	std::string current = buf;
	EXPECT_EQ(current, timecounter->tc_name);
	// The length 7 counts the terminating NUL. A refused name must leave the current counter in
	// place.
	EXPECT_EQ(set("kern.timecounter.hardware", "nosuch", 7), EINVAL);
	EXPECT_EQ(current, timecounter->tc_name);
	EXPECT_EQ(set("kern.timecounter.hardware", current.c_str(), current.size() + 1), 0);
	// The first read stored the length it used here, so the full buffer size has to be set again.
	len = sizeof(buf);
	ASSERT_EQ(get("kern.timecounter.choice", buf, &len), 0);
	EXPECT_NE(std::string(buf).find("dummy(-1000000)"), std::string::npos) << buf;
}

TEST_F(ClockSysctl, WatchdogPeriodNeedsABoardRoutineAndTakesAPeriod)
{
	auto saved = dogreset;
	dogreset = no_dogreset;
	int v = 0;
	size_t len = sizeof(v);
	int period = 7;
	// While no_dogreset is installed there is nothing to arm, so even a valid period fails.
	EXPECT_EQ(set("machdep.watchdog", &period, sizeof(period)), ENXIO);
	dogreset = soft_dogreset;
	len = sizeof(v);
	ASSERT_EQ(get("machdep.watchdog", &v, &len), 0);
	EXPECT_EQ(v, lastdogtime);
	ASSERT_EQ(set("machdep.watchdog", &period, sizeof(period)), 0);
	EXPECT_EQ(lastdogtime, 7);
	// Seconds become statistics ticks, or hardclock ticks if stathz is 0: at 133 Hz, 7 seconds are
	// 931 ticks.
	EXPECT_EQ(wdog_countdown, 7 * (stathz ? stathz : hz));
	int bad = -9;
	EXPECT_EQ(set("machdep.watchdog", &bad, sizeof(bad)), EINVAL);
	EXPECT_EQ(lastdogtime, 7);
	int stop = 0;
	ASSERT_EQ(set("machdep.watchdog", &stop, sizeof(stop)), 0);
	// Zero disarms the countdown, so it does not run on after this test.
	EXPECT_EQ(wdog_countdown, 0);
	dogreset = saved;
}

} // namespace
