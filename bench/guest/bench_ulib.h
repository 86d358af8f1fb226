/*
 * What the guest benchmarks take from the C library on Linux, for our own
 * user runtime: the monotonic clock, and console(), which gives a first
 * program (started without descriptors) the console as its standard ones;
 * on Linux console() does nothing.
 */
#if __has_include("ulib.h")
#include "ulib.h"
#define SYS_clock_gettime 232
#define CLOCK_MONOTONIC 4
struct timespec {
	long tv_sec;
	long tv_nsec;
};
static inline int
clock_gettime(int clock, struct timespec *ts)
{
	return syscall_raw(SYS_clock_gettime, clock, ts);
}
static inline void
console(void)
{
	int fd = open("/dev/console", O_RDWR);
	while (fd >= 0 && fd < 2)
		fd = open("/dev/console", O_RDWR);
}
#else
#include <time.h>
static inline void
console(void)
{
}
#endif
