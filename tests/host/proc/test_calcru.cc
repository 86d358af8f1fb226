// User and system times from run time and clock ticks.

#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "sys/cons.h"
#include "sys/proc.h"
#include "machine/host_console.h"

namespace kernel {
namespace {

struct bintime
seconds(uint32_t s, uint64_t frac = 0)
{
	return {int32_t(s), frac};
}

struct Calcru : ::testing::Test {
	proc p{};
	void SetUp() override
	{
		cninit();
		host_console_clear();
		p.p_pid = 42;
		std::strcpy(p.p_comm, "rpd");
	}
};

TEST_F(Calcru, SplitsRunTimeByTicks)
{
	struct {
		const char *what;
		struct bintime run;
		uint64_t ut, st, it;
		uint64_t uu, su, iu;
	} const cases[] = {
		{"three to one", seconds(4), 3, 1, 0, 3000000, 1000000, 0},
		{"with interrupt time", seconds(10), 5, 3, 2, 5000000, 3000000, 2000000},
		{"no ticks is all system", seconds(2), 0, 0, 0, 0, 2000000, 0},
		// Half a second is 2^63 of the fraction; 1/3 splits with the
		// remainder kept in interrupt time.
		{"uneven", seconds(0, uint64_t(1) << 63), 1, 1, 1, 166666, 166666, 166668},
	};
	for (const auto &c : cases) {
		rusage_ext rux{};
		rux.rux_runtime = c.run;
		rux.rux_uticks = c.ut;
		rux.rux_sticks = c.st;
		rux.rux_iticks = c.it;
		timeval up, sp;
		calcru1(&p, &rux, &up, &sp);
		EXPECT_EQ(rux.rux_uu, c.uu) << c.what;
		EXPECT_EQ(rux.rux_su, c.su) << c.what;
		EXPECT_EQ(rux.rux_iu, c.iu) << c.what;
		EXPECT_EQ(uint64_t(up.tv_sec) * 1000000 + uint64_t(up.tv_usec), c.uu) << c.what;
		EXPECT_EQ(uint64_t(sp.tv_sec) * 1000000 + uint64_t(sp.tv_usec), c.su) << c.what;
	}
}

TEST_F(Calcru, ReportedTimesNeverGoBack)
{
	rusage_ext rux{};
	rux.rux_runtime = seconds(4);
	rux.rux_uticks = 3;
	rux.rux_sticks = 1;
	timeval up, sp;
	calcru1(&p, &rux, &up, &sp);
	// More run time, but the ticks now say it was mostly system time:
	// user time stays where it was.
	rux.rux_runtime = seconds(5);
	rux.rux_uticks = 1;
	rux.rux_sticks = 4;
	calcru1(&p, &rux, &up, &sp);
	EXPECT_EQ(rux.rux_uu, 3000000u);
	EXPECT_EQ(rux.rux_su, 2000000u);
	EXPECT_EQ(rux.rux_iu, 0u);
	EXPECT_EQ(up.tv_sec, 3);
	EXPECT_EQ(sp.tv_sec, 2);
}

TEST_F(Calcru, RunTimeGoingBackwardsIsReportedAndIgnored)
{
	rusage_ext rux{};
	rux.rux_runtime = seconds(1);
	rux.rux_sticks = 1;
	rux.rux_su = 3000000;	// reported before
	timeval up, sp;
	calcru1(&p, &rux, &up, &sp);
	EXPECT_EQ(std::string(host_console_text()),
	    "calcru: runtime went backwards from 3000000 usec to 1000000 usec for pid 42 (rpd)\n");
	EXPECT_EQ(rux.rux_su, 3000000u);
	EXPECT_EQ(sp.tv_sec, 3);
}

} // namespace
} // namespace kernel
