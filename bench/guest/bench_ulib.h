/*
 * What the guest benchmarks take from the C library on Linux, for our own
 * user runtime: the monotonic clock, and console(), which gives a first
 * program (started without descriptors) the console as its standard ones;
 * on Linux console() does nothing. Then what every benchmark uses on
 * either side: the clock in nanoseconds, and whole reads and writes.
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
#include <unistd.h>
static inline void
console(void)
{
}
#endif

static inline long long
now_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* Reads all of len, however the stream splits it. */
static inline int
read_full(int fd, char *p, int len)
{
	while (len > 0) {
		int n = read(fd, p, len);
		if (n <= 0)
			return -1;
		p += n;
		len -= n;
	}
	return 0;
}

/* Writes all of len, however the stream splits it. */
static inline int
write_all(int fd, const char *p, int len)
{
	while (len > 0) {
		int n = write(fd, p, len);
		if (n <= 0)
			return -1;
		p += n;
		len -= n;
	}
	return 0;
}
