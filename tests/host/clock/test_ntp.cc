// The NTP clock discipline on a simulated clock: the calls' records and
// privilege, the frequency and phase limits, the PLL and FLL updates, the
// leap-second state machine and the adjtime slew, second by second.

#include <gtest/gtest.h>

#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "sys/timex.h"
#include "sys/ucred.h"
#include "machine/host_sched.h"

namespace kernel {
namespace {

constexpr int64_t ONE = int64_t(1) << 32;	// 1 ns/s in the adjustment's fixed point

class Ntp : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_kernel_init();
		ntp_reset();
		saved_second = time_second;
		time_second = 1000;
	}
	void TearDown() override
	{
		ntp_reset();
		time_second = saved_second;
	}

	// One ntp_adjtime call by thread 0; returns the error, the state in *state.
	static int adjust(timex *t, int *state = nullptr)
	{
		int s = -1;
		int error = kern_ntp_adjtime(&thread0, t, &s);
		if (state)
			*state = s;
		return error;
	}
	static int set(u_int modes, int32_t status = 0, int32_t offset = 0, int32_t freq = 0,
	    int32_t constant = 0, int *state = nullptr)
	{
		timex t{};
		t.modes = modes;
		t.status = status;
		t.offset = offset;
		t.freq = freq;
		t.constant = constant;
		return adjust(&t, state);
	}
	// Runs n windup seconds; returns the last adjustment.
	static int64_t seconds(int n, int32_t *sec = nullptr)
	{
		int64_t adj = 0;
		int32_t local = 0;
		int32_t *s = sec ? sec : &local;
		for (int i = 0; i < n; i++) {
			++*s;
			ntp_update_second(&adj, s);
		}
		return adj;
	}
	int32_t saved_second = 0;
};

TEST_F(Ntp, FrequencyIsTakenInPpmAndClampedToTheLimit)
{
	struct {
		int32_t ppm16;		// ppm with 16 fraction bits
		int64_t ns_per_s;
	} cases[] = {
		{100 << 16, 100000},
		{-250 << 16, -250000},
		{600 << 16, 500000},
		{-600 << 16, -500000},
		{1 << 15, 500},		// half a ppm
	};
	for (const auto &c : cases) {
		timex t{};
		t.modes = MOD_FREQUENCY;
		t.freq = c.ppm16;
		ASSERT_EQ(adjust(&t), 0);
		EXPECT_EQ(ntp_state_get().freq, c.ns_per_s * ONE) << c.ppm16;
		// The record hands back what was kept, in the request's unit.
		EXPECT_EQ(int64_t(t.freq), (c.ns_per_s << 16) / 1000) << c.ppm16;
		EXPECT_EQ(t.tolerance, 32500000);
	}
}

TEST_F(Ntp, OffsetsAreClampedAndOnlyTakenWithThePll)
{
	// Without the PLL an offset changes nothing.
	ASSERT_EQ(set(MOD_OFFSET | MOD_NANO, 0, 1000), 0);
	EXPECT_EQ(ntp_state_get().offset, 0);
	ASSERT_EQ(set(MOD_STATUS, STA_PLL), 0);
	timex t{};
	t.modes = MOD_OFFSET | MOD_NANO;
	t.offset = 2000000000;	// 2 s
	ASSERT_EQ(adjust(&t), 0);
	EXPECT_EQ(ntp_state_get().monitor, 500000000);
	EXPECT_EQ(ntp_state_get().offset, int64_t(500000000) * ONE);
	EXPECT_EQ(t.offset, 500000000);
	// Microsecond mode reads and reports in microseconds.
	t = {};
	t.modes = MOD_OFFSET | MOD_MICRO;
	t.offset = -1500;
	ASSERT_EQ(adjust(&t), 0);
	EXPECT_EQ(ntp_state_get().monitor, -1500000);
	EXPECT_EQ(t.offset, -1500);
	EXPECT_EQ(t.status & STA_NANO, 0);
}

TEST_F(Ntp, PllFrequencyFollowsTheOffsetOverTheInterval)
{
	ASSERT_EQ(set(MOD_STATUS | MOD_NANO, STA_PLL), 0);
	// The first update only sets the reference time.
	ASSERT_EQ(set(MOD_OFFSET, 0, 64000), 0);
	EXPECT_EQ(ntp_state_get().freq, 0);
	EXPECT_EQ(ntp_state_get().reftime, 1000);
	// 64 s later: 64000 ns >> 12, times 64 s, is 1000 ns/s.
	time_second = 1064;
	ASSERT_EQ(set(MOD_OFFSET, 0, 64000), 0);
	EXPECT_EQ(ntp_state_get().freq, 1000 * ONE);
	EXPECT_EQ(ntp_state_get().status & STA_MODE, 0);
	EXPECT_EQ(ntp_state_get().reftime, 1064);
}

TEST_F(Ntp, FllAddsItsTermOncePastTheWindow)
{
	ASSERT_EQ(set(MOD_STATUS | MOD_NANO, STA_PLL | STA_FLL), 0);
	ASSERT_EQ(set(MOD_OFFSET, 0, 65536), 0);
	time_second = 1000 + 256;
	ASSERT_EQ(set(MOD_OFFSET, 0, 65536), 0);
	// PLL: 65536 >> 12 times 256 s = 4096; FLL: 65536 * 16 / 256 >> 6 = 64.
	EXPECT_EQ(ntp_state_get().freq, 4160 * ONE);
	EXPECT_TRUE(ntp_state_get().status & STA_MODE);
}

TEST_F(Ntp, PhaseIsSlewedAFractionPerSecond)
{
	ASSERT_EQ(set(MOD_STATUS | MOD_NANO, STA_PLL), 0);
	ASSERT_EQ(set(MOD_OFFSET, 0, 160000), 0);
	int64_t total = 0;
	int32_t sec = 1000;
	for (int i = 0; i < 200; i++) {
		int64_t adj = 0;
		++sec;
		ntp_update_second(&adj, &sec);
		if (i == 0)
			EXPECT_EQ(adj, 10000 * ONE);	// 160000 >> 4
		total += adj;
	}
	// What was slewed and what is left make up the offset exactly.
	EXPECT_EQ(total + ntp_state_get().offset, 160000 * ONE);
	EXPECT_LT(ntp_state_get().offset, 1 * ONE);
	// A longer time constant slews more slowly.
	ntp_reset();
	ASSERT_EQ(set(MOD_STATUS | MOD_NANO | MOD_TIMECONST, STA_PLL, 0, 0, 2), 0);
	ASSERT_EQ(set(MOD_OFFSET, 0, 160000), 0);
	EXPECT_EQ(seconds(1), 2500 * ONE);	// 160000 >> 6
}

TEST_F(Ntp, TimeConstantAndTaiAreBounded)
{
	struct { int32_t asked; int kept; } cases[] = {{-3, 0}, {4, 4}, {11, 10}, {10, 10}};
	for (const auto &c : cases) {
		ASSERT_EQ(set(MOD_TIMECONST, 0, 0, 0, c.asked), 0);
		EXPECT_EQ(ntp_state_get().constant, c.kept) << c.asked;
	}
	ASSERT_EQ(set(MOD_TAI, 0, 0, 0, 37), 0);
	EXPECT_EQ(ntp_state_get().tai, 37);
	ASSERT_EQ(set(MOD_TAI, 0, 0, 0, -2), 0);
	EXPECT_EQ(ntp_state_get().tai, 37);
}

TEST_F(Ntp, InsertedLeapSecondRepeatsTheLastSecondOfTheDay)
{
	ASSERT_EQ(set(MOD_STATUS, STA_PLL | STA_INS), 0);
	int32_t sec = 86400 * 3 - 3;
	seconds(1, &sec);
	EXPECT_EQ(ntp_state_get().state, TIME_INS);
	seconds(1, &sec);
	EXPECT_EQ(sec, 86400 * 3 - 1);
	// Midnight: the second is stepped back and TAI grows.
	seconds(1, &sec);
	EXPECT_EQ(sec, 86400 * 3 - 1);
	EXPECT_EQ(ntp_state_get().state, TIME_OOP);
	EXPECT_EQ(ntp_state_get().tai, 1);
	seconds(1, &sec);
	EXPECT_EQ(ntp_state_get().state, TIME_WAIT);
	seconds(5, &sec);
	EXPECT_EQ(ntp_state_get().state, TIME_WAIT);
	ASSERT_EQ(set(MOD_STATUS, STA_PLL), 0);
	seconds(1, &sec);
	EXPECT_EQ(ntp_state_get().state, TIME_OK);
	EXPECT_EQ(ntp_state_get().tai, 1);
}

TEST_F(Ntp, DeletedLeapSecondSkipsTheLastSecondOfTheDay)
{
	ASSERT_EQ(set(MOD_STATUS | MOD_TAI, STA_PLL | STA_DEL, 0, 0, 10), 0);
	int32_t sec = 86400 - 4;
	seconds(1, &sec);
	EXPECT_EQ(ntp_state_get().state, TIME_DEL);
	seconds(1, &sec);	// 86398
	seconds(1, &sec);	// 86399 is skipped
	EXPECT_EQ(sec, 86400);
	EXPECT_EQ(ntp_state_get().tai, 9);
	EXPECT_EQ(ntp_state_get().state, TIME_WAIT);
	// A pending leap withdrawn before midnight goes back to OK.
	ntp_reset();
	ASSERT_EQ(set(MOD_STATUS, STA_PLL | STA_INS), 0);
	seconds(1, &sec);
	EXPECT_EQ(ntp_state_get().state, TIME_INS);
	ASSERT_EQ(set(MOD_STATUS, STA_PLL), 0);
	seconds(1, &sec);
	EXPECT_EQ(ntp_state_get().state, TIME_OK);
}

TEST_F(Ntp, AdjtimeSlewsAtTheRatesOfItsRemainder)
{
	struct {
		timeval delta;
		int fast, slow, last;	// seconds at 5000 us, at 500 us, and the rest
		int64_t rest;
	} cases[] = {
		// 2 s at 5000 us/s, then 500 us/s; the last 500 us is a whole step.
		{{3, 0}, 400, 2000, 0, 0},
		{{3, 250}, 401, 1990, 1, 250},
		{{-1, 999700}, 0, 0, 1, -300},
		{{-2, 0}, 200, 2000, 0, 0},
	};
	for (const auto &c : cases) {
		ntp_reset();
		ASSERT_EQ(kern_adjtime(&thread0, &c.delta, nullptr), 0);
		int fast = 0, slow = 0, last = 0;
		int64_t rest = 0;
		while (ntp_state_get().adjtime != 0 && fast + slow + last < 10000) {
			int64_t before = ntp_state_get().adjtime;
			int64_t adj = seconds(1);
			int64_t rate = before - ntp_state_get().adjtime;
			EXPECT_EQ(adj, rate * 1000 * ONE);
			if (rate == 5000 || rate == -5000)
				fast++;
			else if (rate == 500 || rate == -500)
				slow++;
			else {
				last++;
				rest = rate;
			}
		}
		EXPECT_EQ(fast, c.fast) << c.delta.tv_sec;
		EXPECT_EQ(slow, c.slow) << c.delta.tv_sec;
		EXPECT_EQ(last, c.last) << c.delta.tv_sec;
		EXPECT_EQ(rest, c.rest) << c.delta.tv_sec;
	}
}

TEST_F(Ntp, OldDeltaBorrowsToAPositiveMicrosecondPart)
{
	struct { timeval set; int64_t sec; int64_t usec; } cases[] = {
		{{-2, 500000}, -2, 500000},	// -1.5 s
		{{1, 250000}, 1, 250000},
		{{0, -1}, -1, 999999},
	};
	for (const auto &c : cases) {
		ASSERT_EQ(kern_adjtime(&thread0, &c.set, nullptr), 0);
		timeval old{};
		ASSERT_EQ(kern_adjtime(&thread0, nullptr, &old), 0);
		EXPECT_EQ(old.tv_sec, c.sec);
		EXPECT_EQ(old.tv_usec, c.usec);
	}
}

TEST_F(Ntp, ClearingThePllResetsTheStateAndStatus)
{
	ASSERT_EQ(set(MOD_STATUS, STA_PLL | STA_INS), 0);
	seconds(1);
	ASSERT_EQ(ntp_state_get().state, TIME_INS);
	int state = -1;
	ASSERT_EQ(set(MOD_STATUS, STA_UNSYNC, 0, 0, 0, &state), 0);
	EXPECT_EQ(ntp_state_get().state, TIME_OK);
	EXPECT_EQ(ntp_state_get().status, STA_UNSYNC);
	EXPECT_EQ(state, TIME_ERROR);	// unsynchronised
	// The read-only group is the kernel's: a request cannot set it.
	ASSERT_EQ(set(MOD_STATUS, STA_PLL | STA_PPSSIGNAL | STA_CLOCKERR, 0, 0, 0, &state), 0);
	EXPECT_EQ(ntp_state_get().status, STA_PLL);
	EXPECT_EQ(state, TIME_OK);
}

TEST_F(Ntp, ReportedStateSaysErrorWhenTheClockCannotBeTrusted)
{
	struct { int32_t status; int state; } cases[] = {
		{STA_PLL, TIME_OK},
		{STA_PLL | STA_UNSYNC, TIME_ERROR},
		{STA_PLL | STA_PPSFREQ, TIME_ERROR},	// no PPS signal
		{STA_PLL | STA_PPSTIME, TIME_ERROR},
	};
	for (const auto &c : cases) {
		int state = -1;
		ASSERT_EQ(set(MOD_STATUS, c.status, 0, 0, 0, &state), 0);
		EXPECT_EQ(state, c.state) << c.status;
		ntptimeval ntv{};
		ntp_gettime1(&ntv);
		EXPECT_EQ(ntv.time_state, c.state) << c.status;
	}
}

TEST_F(Ntp, ErrorBoundGrowsEachSecondAndReadsLeaveItAlone)
{
	timex t{};
	t.modes = MOD_MAXERROR | MOD_ESTERROR;
	t.maxerror = 1000;
	t.esterror = 20;
	ASSERT_EQ(adjust(&t), 0);
	seconds(3);
	ntptimeval ntv{};
	ntp_gettime1(&ntv);
	EXPECT_EQ(ntv.maxerror, 2500);
	EXPECT_EQ(ntv.esterror, 20);
	// A plain read (no modes) changes nothing, whatever the record holds.
	t = {};
	t.maxerror = 7;
	t.freq = 400 << 16;
	ASSERT_EQ(adjust(&t), 0);
	EXPECT_EQ(t.maxerror, 2500);
	EXPECT_EQ(ntp_state_get().freq, 0);
}

TEST_F(Ntp, ChangesNeedTheSuperUserButReadsDoNot)
{
	ucred *saved = thread0.td_ucred;
	ucred *cr = crdup(saved);
	cr->cr_uid = 1000;
	thread0.td_ucred = cr;
	timex t{};
	t.modes = MOD_FREQUENCY;
	t.freq = 10 << 16;
	EXPECT_EQ(adjust(&t), EPERM);
	EXPECT_EQ(ntp_state_get().freq, 0);
	t = {};
	EXPECT_EQ(adjust(&t), 0);
	timeval d = {1, 0};
	EXPECT_EQ(kern_adjtime(&thread0, &d, nullptr), EPERM);
	EXPECT_EQ(ntp_state_get().adjtime, 0);
	thread0.td_ucred = saved;
	crfree(cr);
}

} // namespace
} // namespace kernel
