#include <gtest/gtest.h>

#include <cstring>

#include "sig_fixture.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/priv.h"
#include "sys/time_calls.h"
#include "machine/host_console.h"
#include "machine/host_uaccess.h"

namespace kernel {
namespace {

class Itimer : public SigTest {
protected:
	void SetUp() override
	{
		SigTest::SetUp();
		saved_stats = proc0.p_stats;
		proc0.p_stats = &stats;
		stats = {};
	}
	void TearDown() override
	{
		itimerval zero = {}, old;
		(void)kern_setitimer(&thread0, ITIMER_REAL, &zero, &old);
		proc0.p_stats = saved_stats;
		SigTest::TearDown();
	}
	pstats stats;
	pstats *saved_stats = nullptr;
};

TEST_F(Itimer, ValuesAreCheckedAndShortOnesRaisedToATick)
{
	struct {
		timeval in;
		int error;
		timeval out;
	} cases[] = {
		{{0, 5}, 0, {0, tick}},
		{{0, 0}, 0, {0, 0}},
		{{3, 5}, 0, {3, 5}},		// only a value under one second grows
		{{100000000, 0}, 0, {100000000, 0}},
		{{100000001, 0}, EINVAL, {100000001, 0}},
		{{-1, 0}, EINVAL, {-1, 0}},
		{{0, -1}, EINVAL, {0, -1}},
		{{0, 1000000}, EINVAL, {0, 1000000}},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.in.tv_sec);
		EXPECT_EQ(itimerfix(&c.in), c.error);
		EXPECT_EQ(c.in.tv_sec, c.out.tv_sec);
		EXPECT_EQ(c.in.tv_usec, c.out.tv_usec);
	}
}

TEST_F(Itimer, CountingDownReloadsAndKeepsTheExcess)
{
	struct {
		itimerval t;
		int dec;
		int running;
		timeval value;
	} cases[] = {
		{{{0, 0}, {1, 500}}, 1000, 1, {0, 999500}},	// borrows a second
		{{{0, 0}, {0, 1000}}, 1000, 0, {0, 0}},		// runs out, no reload
		{{{2, 0}, {0, 300}}, 1000, 0, {1, 999300}},	// reload minus the excess
		{{{0, 800}, {0, 300}}, 1000, 0, {0, 100}},	// the excess comes off the next interval
		{{{1, 0}, {0, 1000}}, 1000, 0, {1, 0}},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.t.it_value.tv_usec);
		EXPECT_EQ(itimerdecr(&c.t, c.dec), c.running);
		EXPECT_EQ(c.t.it_value.tv_sec, c.value.tv_sec);
		EXPECT_EQ(c.t.it_value.tv_usec, c.value.tv_usec);
	}
}

TEST_F(Itimer, TimevalArithmeticCarriesOnce)
{
	timeval a = {1, 900000}, b = {0, 200000};
	timevaladd(&a, &b);
	EXPECT_EQ(a.tv_sec, 2);
	EXPECT_EQ(a.tv_usec, 100000);
	timeval c = {0, 300000}, d = {3, 0};
	timevalsub(&a, &c);
	EXPECT_EQ(a.tv_sec, 1);
	EXPECT_EQ(a.tv_usec, 800000);
	timevalsub(&a, &d);
	EXPECT_EQ(a.tv_sec, -2);
	EXPECT_EQ(a.tv_usec, 800000);
}

TEST_F(Itimer, RateLimiters)
{
	timeval last = {0, 0}, every = {10, 0};
	EXPECT_EQ(ratecheck(&last, &every), 1);	// the first time always
	EXPECT_EQ(ratecheck(&last, &every), 0);
	timeval none = {0, 0};
	EXPECT_EQ(ratecheck(&last, &none), 1);

	int saved = ticks;
	struct {
		int start;	// ticks when the window opens
		int limit;
		int allowed;	// of five calls within one second
	} cases[] = {
		{1000, 0, 0}, {1000, -1, 5}, {1000, 3, 3}, {1000, 1, 1}, {1000, 5, 5},
		{1000, 6, 5},
		// A window that opens as the tick count starts, or just before
		// it wraps, limits as any other.
		{0, 3, 3}, {0, 1, 1}, {0, 0, 0}, {0x7fffffff - 10, 2, 2},
	};
	for (auto c : cases) {
		SCOPED_TRACE(testing::Message() << "start " << c.start << " limit " << c.limit);
		timeval w = {0, 0};
		int count = 0, allowed = 0;
		ticks = c.start;
		for (int i = 0; i < 5; i++) {
			allowed += ppsratecheck(&w, &count, c.limit);
			ticks = int(u_int(ticks) + u_int(hz) / 8);
		}
		// The first call of a window counts as one event.
		EXPECT_EQ(allowed, c.allowed);
		ticks = int(u_int(c.start) + u_int(hz));	// a new window
		EXPECT_EQ(ppsratecheck(&w, &count, c.limit), c.limit != 0);
		EXPECT_EQ(count, 1);
	}
	ticks = saved;
}

TEST_F(Itimer, VirtualAndProfilingTimersSwap)
{
	itimerval v = {{0, 0}, {2, 5}}, old;
	EXPECT_EQ(kern_setitimer(&thread0, ITIMER_VIRTUAL, &v, &old), 0);
	EXPECT_EQ(old.it_value.tv_sec, 0);
	EXPECT_EQ(stats.p_timer[ITIMER_VIRTUAL].it_value.tv_usec, 5);	// not raised: over a second
	itimerval p = {{0, 1}, {0, 7}};
	EXPECT_EQ(kern_setitimer(&thread0, ITIMER_PROF, &p, &old), 0);
	EXPECT_EQ(stats.p_timer[ITIMER_PROF].it_value.tv_usec, tick);
	EXPECT_EQ(stats.p_timer[ITIMER_PROF].it_interval.tv_usec, tick);
	itimerval got;
	EXPECT_EQ(kern_getitimer(&thread0, ITIMER_VIRTUAL, &got), 0);
	EXPECT_EQ(got.it_value.tv_sec, 2);
	// A zero value clears the interval too.
	itimerval z = {{5, 0}, {0, 0}};
	EXPECT_EQ(kern_setitimer(&thread0, ITIMER_PROF, &z, &old), 0);
	EXPECT_EQ(old.it_value.tv_usec, tick);
	EXPECT_FALSE(timevalisset(&stats.p_timer[ITIMER_PROF].it_interval));
	// Bad numbers and bad values.
	EXPECT_EQ(kern_getitimer(&thread0, 3, &got), EINVAL);
	itimerval bad = {{0, 0}, {100000001, 0}};
	EXPECT_EQ(kern_setitimer(&thread0, ITIMER_VIRTUAL, &bad, &old), EINVAL);
	bad = {{0, 1000000}, {1, 0}};
	EXPECT_EQ(kern_setitimer(&thread0, ITIMER_VIRTUAL, &bad, &old), EINVAL);
	EXPECT_EQ(kern_setitimer(&thread0, 3, &v, &old), EINVAL);
	EXPECT_EQ(kern_setitimer(&thread0, ITIMER_VIRTUAL, nullptr, &got), 0);	// reads
	EXPECT_EQ(got.it_value.tv_sec, 2);
}

TEST_F(Itimer, RealTimerCountsInUptimeAndSignalsOnExpiry)
{
	itimerval r = {{0, 0}, {30, 0}}, old;
	EXPECT_EQ(kern_setitimer(&thread0, ITIMER_REAL, &r, &old), 0);
	itimerval got;
	EXPECT_EQ(kern_getitimer(&thread0, ITIMER_REAL, &got), 0);
	EXPECT_GT(got.it_value.tv_sec * 1000000 + got.it_value.tv_usec, 29000000);
	EXPECT_LE(got.it_value.tv_sec * 1000000 + got.it_value.tv_usec, 30000000);
	// An expiry already passed reads as zero.
	timeval now;
	getmicrouptime(&now);
	proc0.p_realtimer.it_value = now;
	proc0.p_realtimer.it_value.tv_sec -= 1;
	EXPECT_EQ(kern_getitimer(&thread0, ITIMER_REAL, &got), 0);
	EXPECT_FALSE(timevalisset(&got.it_value));
	// Expiry posts SIGALRM; without an interval the timer stops, with
	// one it is re-armed in the future.
	sig_catch_blocked alrm(&thread0, SIGNO_ALRM);
	realitexpire(&proc0);
	EXPECT_TRUE(sig_pending(&proc0, SIGNO_ALRM));
	EXPECT_FALSE(timevalisset(&proc0.p_realtimer.it_value));
	sig_clear(&proc0, SIGNO_ALRM);
	r = {{1, 0}, {5, 0}};
	EXPECT_EQ(kern_setitimer(&thread0, ITIMER_REAL, &r, &old), 0);
	proc0.p_realtimer.it_value = now;	// pretend it is due
	realitexpire(&proc0);
	EXPECT_TRUE(sig_pending(&proc0, SIGNO_ALRM));
	EXPECT_TRUE(timeval_lt(&now, &proc0.p_realtimer.it_value));
	EXPECT_TRUE(proc0.p_itcallout.c_flags & CALLOUT_PENDING);
}

TEST_F(Itimer, TimeCallsCheckTheirArguments)
{
	timespec ts;
	EXPECT_EQ(kern_clock_gettime(&thread0, 3, &ts), EINVAL);
	EXPECT_EQ(kern_clock_gettime(&thread0, CLOCKID_MONOTONIC, &ts), 0);
	EXPECT_EQ(kern_clock_getres(&thread0, CLOCKID_VIRTUAL, &ts), 0);
	EXPECT_EQ(ts.tv_sec, 0);
	EXPECT_EQ(ts.tv_nsec, (1000000000 + hz - 1) / hz);
	EXPECT_EQ(kern_clock_getres(&thread0, 9, &ts), EINVAL);
	for (int clock : {0, 9, -1}) {
		clock_getres_args a = {clock, nullptr};	// no result asked: nothing checked
		EXPECT_EQ(clock_getres(&thread0, &a), 0);
	}
	timespec zero = {0, 0}, bad = {0, 1000000000}, neg = {-1, 0};
	EXPECT_EQ(kern_nanosleep(&thread0, &zero, nullptr), 0);
	EXPECT_EQ(kern_nanosleep(&thread0, &neg, nullptr), 0);
	EXPECT_EQ(kern_nanosleep(&thread0, &bad, nullptr), EINVAL);
	std::vector<uint8_t> mem(0x100);
	host_set_user_window(mem.data(), mem.size());
	*reinterpret_cast<timespec *>(mem.data() + 0x10) = {0, 1000};
	nanosleep_args na = {user_ptr<timespec>::from_addr(0x10), user_ptr<timespec>::from_addr(0x5000)};
	EXPECT_EQ(nanosleep(&thread0, &na), EFAULT);	// an unwritable remainder, before sleeping
	gettimeofday_args ga = {user_ptr<timeval>::from_addr(0x20), user_ptr<timezone>::from_addr(0x5000)};
	EXPECT_EQ(gettimeofday(&thread0, &ga), EFAULT);
	host_clear_user_window();
}

// At a raised security level the clock steps forward a second at a time,
// once a second, and back no further than a second behind.
TEST_F(Itimer, SecureLevelLimitsClockSteps)
{
	int saved = securelevel;
	securelevel = 2;
	timeval now;
	microtime(&now);
	timeval fwd = {now.tv_sec + 10, now.tv_usec};
	host_console_clear();
	EXPECT_EQ(settime(&thread0, &fwd), 0);
	EXPECT_EQ(fwd.tv_sec, now.tv_sec + 1);
	EXPECT_STREQ(host_console_text(), "Time adjustment clamped to +1 second\n");
	timeval again;
	microtime(&again);
	again.tv_sec += 1;
	EXPECT_EQ(settime(&thread0, &again), EPERM);	// twice within one second
	timeval back;
	microtime(&back);
	back.tv_sec -= 10;
	host_console_clear();
	EXPECT_EQ(settime(&thread0, &back), 0);
	EXPECT_STREQ(host_console_text(), "Time adjustment clamped to -1 second\n");
	securelevel = 0;
	timeval restore = now;
	EXPECT_EQ(settime(&thread0, &restore), 0);	// no limits at level 0
	EXPECT_EQ(restore.tv_sec, now.tv_sec);
	securelevel = saved;
}

} // namespace
} // namespace kernel
