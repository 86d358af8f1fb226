#pragma once
// Time records and their arithmetic: bintime (seconds and a 64-bit binary
// fraction), timeval and timespec, and the readers of the kernel's clock.

#include "sys/types.h"

namespace kernel {

struct bintime {
	int32_t sec;
	uint64_t frac;	// 2^-64 seconds
};
static_assert(sizeof(bintime) == 12);

struct timeval {
	int32_t tv_sec;
	int32_t tv_usec;
};
static_assert(sizeof(timeval) == 8);

struct timespec {
	int32_t tv_sec;
	int32_t tv_nsec;
};
static_assert(sizeof(timespec) == 8);

// An interval timer: reloaded with it_interval when it_value runs out.
struct itimerval {
	timeval it_interval;
	timeval it_value;
};
static_assert(sizeof(itimerval) == 16);
enum : int { ITIMER_REAL = 0, ITIMER_VIRTUAL = 1, ITIMER_PROF = 2 };

inline bool timevalisset(const timeval *tv) { return tv->tv_sec != 0 || tv->tv_usec != 0; }
inline bool timespecisset(const timespec *ts) { return ts->tv_sec != 0 || ts->tv_nsec != 0; }
// a < b, a <= b.
inline bool timeval_lt(const timeval *a, const timeval *b)
{
	return a->tv_sec != b->tv_sec ? a->tv_sec < b->tv_sec : a->tv_usec < b->tv_usec;
}
inline bool timespec_lt(const timespec *a, const timespec *b)
{
	return a->tv_sec != b->tv_sec ? a->tv_sec < b->tv_sec : a->tv_nsec < b->tv_nsec;
}
inline void timespecadd(timespec *a, const timespec *b)
{
	a->tv_sec += b->tv_sec;
	a->tv_nsec += b->tv_nsec;
	if (a->tv_nsec >= 1000000000) {
		a->tv_sec++;
		a->tv_nsec -= 1000000000;
	}
}
inline void timespecsub(timespec *a, const timespec *b)
{
	a->tv_sec -= b->tv_sec;
	a->tv_nsec -= b->tv_nsec;
	if (a->tv_nsec < 0) {
		a->tv_sec--;
		a->tv_nsec += 1000000000;
	}
}
inline void timespec2timeval(const timespec *ts, timeval *tv)
{
	tv->tv_sec = ts->tv_sec;
	tv->tv_usec = ts->tv_nsec / 1000;
}
inline void timeval2timespec(const timeval *tv, timespec *ts)
{
	ts->tv_sec = tv->tv_sec;
	ts->tv_nsec = tv->tv_usec * 1000;
}
// a += b and a -= b, with one carry or borrow of a second.
void timevaladd(timeval *a, const timeval *b);
void timevalsub(timeval *a, const timeval *b);
// 0 or EINVAL; raises a non-zero value below one tick to a tick.
[[nodiscard]] int itimerfix(timeval *tv);
// Rate limits: ratecheck allows once per interval, ppsratecheck up to
// limit events per second (0 never, negative always).
int ratecheck(timeval *lasttime, const timeval *mininterval);
int ppsratecheck(timeval *lasttime, int *curpps, int maxpps);

// Counts a running timer down by usec microseconds (under sched_lock for
// the virtual and profiling timers): 1 while it still runs, 0 when it
// expired (and was reloaded from its interval, keeping the excess).
int itimerdecr(itimerval *itp, int usec);

struct timezone {
	int tz_minuteswest;
	int tz_dsttime;
};

inline void
bintime_addx(bintime *bt, uint64_t x)
{
	uint64_t u = bt->frac;
	bt->frac += x;
	if (u > bt->frac)
		bt->sec++;
}

inline void
bintime_add(bintime *bt, const bintime *bt2)
{
	uint64_t u = bt->frac;
	bt->frac += bt2->frac;
	if (u > bt->frac)
		bt->sec++;
	bt->sec += bt2->sec;
}

inline void
bintime_sub(bintime *bt, const bintime *bt2)
{
	uint64_t u = bt->frac;
	bt->frac -= bt2->frac;
	if (u < bt->frac)
		bt->sec--;
	bt->sec -= bt2->sec;
}

// Fractions convert through their upper 32 bits.
inline void
bintime2timespec(const bintime *bt, timespec *ts)
{
	ts->tv_sec = bt->sec;
	ts->tv_nsec = int32_t((1000000000ull * uint32_t(bt->frac >> 32)) >> 32);
}

inline void
timespec2bintime(const timespec *ts, bintime *bt)
{
	bt->sec = ts->tv_sec;
	bt->frac = uint64_t(ts->tv_nsec) * 18446744073ull;	// 2^64 / 10^9
}

inline void
bintime2timeval(const bintime *bt, timeval *tv)
{
	tv->tv_sec = bt->sec;
	tv->tv_usec = int32_t((1000000ull * uint32_t(bt->frac >> 32)) >> 32);
}

inline void
timeval2bintime(const timeval *tv, bintime *bt)
{
	bt->sec = tv->tv_sec;
	bt->frac = uint64_t(tv->tv_usec) * 18446744073709ull;	// 2^64 / 10^6
}

extern int32_t time_second;
extern int32_t time_uptime;
extern bintime boottimebin;
extern timeval boottime;
extern int tz_minuteswest;
extern int tz_dsttime;

void binuptime(struct bintime *bt);
void nanouptime(timespec *ts);
void microuptime(timeval *tv);
void bintime(struct bintime *bt);
void nanotime(timespec *ts);
void microtime(timeval *tv);
void getbinuptime(struct bintime *bt);
void getnanouptime(timespec *ts);
void getmicrouptime(timeval *tv);
void getbintime(struct bintime *bt);
void getnanotime(timespec *ts);
void getmicrotime(timeval *tv);

// The wall-clock reader shares its name with the record: write "struct
// bintime" for the type where both are seen.

// Ticks until an interval has surely passed (the running tick counts as
// none of it).
int tvtohz(const timeval *tv);

} // namespace kernel
