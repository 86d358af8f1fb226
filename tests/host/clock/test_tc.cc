// Timecounters: choosing a counter, winding the snapshots up, the time
// readers, and the shared time page.

#include <gtest/gtest.h>
#include <cstring>

#include "sys/cons.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "sys/timetc.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

u_int fake_count;
u_int
fake_read(struct timecounter *)
{
	return fake_count;
}

struct timecounter
make_tc(const char *name, uint64_t freq, int quality, u_int mask = 0xffffffffu)
{
	struct timecounter tc = {};
	tc.tc_get_timecount = fake_read;
	tc.tc_counter_mask = mask;
	tc.tc_frequency = freq;
	tc.tc_name = name;
	tc.tc_quality = quality;
	return tc;
}

// Registered once for the whole program: the list only grows.
struct timecounter tc_main = make_tc("fake1m", 1000000, 100);
struct timecounter tc_low = make_tc("fake500k", 500000, 100);
struct timecounter tc_narrow = make_tc("narrow", 1000000, 50, 0xff);
struct timecounter tc_neg = make_tc("negative", 10000000, -5);

class Timecounter : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		host_kernel_init();
		cninit();
		tc_init(&tc_main);
		tc_init(&tc_low);
		tc_init(&tc_narrow);
		tc_init(&tc_neg);
		tc_windup();	// the switch reaches the snapshots
	}
};

TEST_F(Timecounter, TheBestEligibleCounterIsChosen)
{
	EXPECT_EQ(timecounter, &tc_main);
	EXPECT_STREQ(tc_main.tc_name_copy, "fake1m");
	// Equal quality, lower frequency: stays out.
	EXPECT_EQ(tc_low.tc_quality, 100);
	// 1 MHz over an 8-bit counter wraps faster than hz can follow.
	EXPECT_EQ(tc_narrow.tc_quality, -2000);
	EXPECT_EQ(tc_neg.tc_quality, -5);
	EXPECT_EQ(timehands->th_counter, &tc_main);
	EXPECT_EQ(tc_getfrequency(), 1000000u);
}

TEST_F(Timecounter, UptimeFollowsTheCounterAcrossWindups)
{
	struct bintime b0, b1;
	kernel::timespec ts0, ts1;
	binuptime(&b0);
	nanouptime(&ts0);
	fake_count += 250000;	// a quarter second
	binuptime(&b1);
	nanouptime(&ts1);
	struct bintime d = b1;
	bintime_sub(&d, &b0);
	EXPECT_EQ(d.sec, 0);
	EXPECT_NEAR(double(d.frac) / 18446744073709551616.0, 0.25, 1e-6);
	int64_t dns = (int64_t(ts1.tv_sec) - ts0.tv_sec) * 1000000000 + (ts1.tv_nsec - ts0.tv_nsec);
	EXPECT_NEAR(double(dns), 250000000.0, 2.0);
	// The windup keeps the time continuous, and the get* readers catch
	// up only then.
	kernel::timeval g0, g1;
	getmicrouptime(&g0);
	tc_windup();
	getmicrouptime(&g1);
	struct bintime b2;
	binuptime(&b2);
	EXPECT_EQ(b2.sec, b1.sec);
	EXPECT_NEAR(double(b2.frac), double(b1.frac), 1e7);
	int64_t gus = (int64_t(g1.tv_sec) - g0.tv_sec) * 1000000 + (g1.tv_usec - g0.tv_usec);
	EXPECT_GE(gus, 250000);
	// A wrap of the counter is one more count, not a jump back.
	fake_count = 0xffffff00u;
	tc_windup();
	binuptime(&b0);
	fake_count = 0x100;
	binuptime(&b1);
	d = b1;
	bintime_sub(&d, &b0);
	EXPECT_EQ(d.sec, 0);
	EXPECT_NEAR(double(d.frac) / 18446744073709551616.0, 512e-6, 1e-9);
	tc_windup();
}

TEST_F(Timecounter, SteppingTheClockMovesWallTimeNotUptime)
{
	kernel::timespec up0, up1, wall;
	nanouptime(&up0);
	kernel::timespec to = {1614834367, 500000000};
	tc_setclock(&to);
	nanotime(&wall);
	nanouptime(&up1);
	EXPECT_EQ(wall.tv_sec, to.tv_sec);
	EXPECT_NEAR(wall.tv_nsec, to.tv_nsec, 1000);
	EXPECT_EQ(up1.tv_sec, up0.tv_sec);
	EXPECT_EQ(time_second, to.tv_sec);
	kernel::timeval bt = boottime;
	EXPECT_EQ(bt.tv_sec, to.tv_sec - up1.tv_sec - (up1.tv_nsec > to.tv_nsec ? 1 : 0));
}

TEST_F(Timecounter, TickEveryFewClockTicksAboveOneThousandHz)
{
	struct Case {
		int hz;
		int tc_tick;
		const char *line;
	};
	const Case cases[] = {
		{1000, 1, "Timecounters tick every 1.000 msec\n"},
		{100, 1, "Timecounters tick every 10.000 msec\n"},
		{2500, 3, "Timecounters tick every 1.200 msec\n"},
	};
	int saved = hz;
	for (const Case &c : cases) {
		hz = c.hz;
		host_console_clear();
		inittimecounter(nullptr);
		EXPECT_EQ(tc_tick, c.tc_tick);
		EXPECT_STREQ(host_console_text(), c.line);
	}
	hz = saved;
	inittimecounter(nullptr);
}

TEST_F(Timecounter, SharedPageCarriesTheStateUnderAGeneration)
{
	alignas(8) static uint8_t page[KUSHMEM_SIZE];
	memset(page, 0xee, sizeof(page));
	tc_shared_page_init(page);
	uint16_t magic;
	memcpy(&magic, page, 2);
	EXPECT_EQ(magic, 0x1234);
	EXPECT_EQ(page[2], 1);
	EXPECT_EQ(page[3], 0);
	auto gen = [&] {
		u_int g;
		memcpy(&g, page + KUSHMEM_GEN_OFF, 4);
		return g;
	};
	EXPECT_EQ(gen(), 2u);	// created at 1, then the first publication
	// Mask and frequency are copied; kernel references are written as 0.
	EXPECT_EQ(memcmp(page + KUSHMEM_TC_OFF + 8, &timecounter->tc_counter_mask, 12), 0);
	for (size_t off : {0u, 4u, 20u, 28u, 32u}) {
		uint32_t w;
		memcpy(&w, page + KUSHMEM_TC_OFF + off, 4);
		EXPECT_EQ(w, 0u) << off;
	}
	char name[16];
	memcpy(name, page + KUSHMEM_TC_OFF + 36, 16);
	EXPECT_STREQ(name, "fake1m");
	tc_windup();
	EXPECT_EQ(gen(), 3u);
	EXPECT_EQ(memcmp(page + KUSHMEM_TH_OFF + 4, reinterpret_cast<char *>(timehands) + 4,
	    52), 0);
	uint32_t counter_ref, next_ref;
	memcpy(&counter_ref, page + KUSHMEM_TH_OFF, 4);
	memcpy(&next_ref, page + KUSHMEM_TH_OFF + 56, 4);
	EXPECT_EQ(counter_ref, 0u);
	EXPECT_EQ(next_ref, 0u);
	for (size_t i = 128; i < KUSHMEM_SIZE; i++)
		ASSERT_EQ(page[i], 0) << i;
	// Wraps past 0 to 1.
	u_int max = 0xffffffffu;
	memcpy(page + KUSHMEM_GEN_OFF, &max, 4);
	tc_windup();
	EXPECT_EQ(gen(), 1u);
	// While another update holds the page (generation 0) this one is
	// skipped and counted.
	u_int zero = 0, before = tc_refresh_collisions;
	memcpy(page + KUSHMEM_GEN_OFF, &zero, 4);
	kernel::timeval bt = {42, 0};
	tc_refresh_shared_times(nullptr, &bt, nullptr);
	EXPECT_EQ(tc_refresh_collisions, before + 1);
	EXPECT_EQ(gen(), 0u);
	kernel::timeval stored;
	memcpy(&stored, page + KUSHMEM_BOOTTIME_OFF, sizeof(stored));
	EXPECT_NE(stored.tv_sec, 42);
	kushmem = nullptr;
}

} // namespace
