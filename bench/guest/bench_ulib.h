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

/* Moves all of len through fd, reading into p or writing from it, however
 * the stream splits it; -1 when the stream ends or fails first. */
static inline int
move_all(int fd, char *p, int len, int writing)
{
	while (len > 0) {
		int n = writing ? write(fd, p, len) : read(fd, p, len);
		if (n <= 0)
			return -1;
		p += n;
		len -= n;
	}
	return 0;
}

static inline int
read_full(int fd, void *p, int len)
{
	return move_all(fd, (char *)p, len, 0);
}

static inline int
write_all(int fd, const void *p, int len)
{
	return move_all(fd, (char *)p, len, 1);
}
