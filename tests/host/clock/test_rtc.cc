// The RTC's arithmetic: BCD bytes, two-digit years, the calendar in both
// directions, and the 8254 busy-wait counts.

#include <gtest/gtest.h>

#include "machine/clock.h"

using namespace kernel;

namespace {

// Checks the clock chip's conversions as plain functions, without a fixture or shared state.
// Tables pin down the edge values, and the inverse pairs are also run against each other over
// their range. Bad BCD and impossible dates both come back as -1.
TEST(Rtc, BcdBytes)
{
	const std::pair<u_int, int> cases[] = {
		{0x00, 0}, {0x09, 9}, {0x10, 10}, {0x59, 59}, {0x99, 99},
		{0x0a, -1}, {0x1f, -1}, {0xa0, -1}, {0xff, -1},
	};
	for (auto [bcd, bin] : cases)
		EXPECT_EQ(bcd2bin(bcd), bin) << std::hex << bcd;
	for (u_int v = 0; v < 100; v++)
		EXPECT_EQ(bcd2bin(bin2bcd(v)), int(v));
}

TEST(Rtc, TwoDigitYears)
{
	EXPECT_EQ(rtc_full_year(69), 2069);
	EXPECT_EQ(rtc_full_year(70), 1970);
	EXPECT_EQ(rtc_full_year(99), 1999);
	EXPECT_EQ(rtc_full_year(0), 2000);
	// The chip's byte is BCD and must be decoded first: 0x69 taken as a plain number would be 105,
	// not 69.
	EXPECT_EQ(rtc_full_year(bcd2bin(0x69)), 2069);
	EXPECT_EQ(rtc_full_year(bcd2bin(0x70)), 1970);
}

TEST(Rtc, CalendarToSeconds)
{
	// Rows list second, minute, hour, weekday, day, month, year. The weekday is 0 throughout and
	// plays no part in the result.
	struct Case {
		rtc_time t;
		int64_t secs;
	};
	const Case cases[] = {
		{{0, 0, 0, 0, 1, 1, 1970}, 0},
		{{59, 59, 23, 0, 31, 12, 1970}, 365 * 86400 - 1},
		{{0, 0, 0, 0, 29, 2, 2000}, 951782400},
		{{0, 0, 0, 0, 1, 3, 2000}, 951868800},
		{{7, 6, 5, 0, 4, 3, 2021}, 1614834367},
		{{0, 0, 0, 0, 31, 12, 2069}, 3155673600},
		// Out of range: no date, no time.
		{{0, 0, 0, 0, 29, 2, 2001}, -1},
		{{0, 0, 0, 0, 0, 1, 2001}, -1},
		{{0, 0, 0, 0, 1, 13, 2001}, -1},
		{{60, 0, 0, 0, 1, 1, 2001}, -1},
		{{0, 0, 24, 0, 1, 1, 2001}, -1},
		{{0, 0, 0, 0, 1, 1, 1969}, -1},
		{{-1, 0, 0, 0, 1, 1, 2001}, -1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(rtc_to_seconds(c.t), c.secs) << c.t.year << "-" << c.t.mon << "-" << c.t.day;
}

TEST(Rtc, SecondsToCalendarRoundTrips)
{
	rtc_time t;
	seconds_to_rtc(1614834367, &t);
	EXPECT_EQ(t.year, 2021);
	EXPECT_EQ(t.mon, 3);
	EXPECT_EQ(t.day, 4);
	EXPECT_EQ(t.hour, 5);
	EXPECT_EQ(t.min, 6);
	EXPECT_EQ(t.sec, 7);
	EXPECT_EQ(t.wday, 5);	// a Thursday; Sunday is 1
	seconds_to_rtc(0, &t);
	EXPECT_EQ(t.wday, 5);
	// The step of 13 days and 3599 seconds shifts the time of day as well as the date. The bound
	// is the start of 2070, just past the last year two digits can express.
	for (int64_t s = 0; s < 3155760000LL; s += 86400 * 13 + 3599) {
		seconds_to_rtc(s, &t);
		ASSERT_EQ(rtc_to_seconds(t), s);
	}
}

TEST(Rtc, DelayCounts)
{
	// Fractions round up, so a wait is not cut short: 1000 us is 1193.18 counts and gives 1194.
	const std::pair<int, int> cases[] = {
		{-5, 0}, {0, 0}, {1, 2}, {255, 305}, {256, 306}, {1000, 1194}, {1000000, 1193182},
	};
	for (auto [usec, counts] : cases)
		EXPECT_EQ(delay_counts(usec, 1193182), counts) << usec;
	// The long path follows the frequency; the short one assumes the default.
	EXPECT_EQ(delay_counts(1000, 1000000), 1000);
	// An exact count would be 100; the short path still scales by the default rate, 119.3, and
	// rounds up.
	EXPECT_EQ(delay_counts(100, 1000000), 120);
}

} // namespace
