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
#include <stdio.h>
#include <sys/wait.h>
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

/* The end of a benchmark that streams chunks of chunk bytes to a child
 * (from t0 to t1) and then plays rounds of ping-pong with it (to t2):
 * waits for the child pid and prints both rates and the child's status. */
static inline void
report_stream_pingpong(const char *name, const char *stream, const char *pingpong, int chunk,
    int chunks, int rounds, long long t0, long long t1, long long t2, int pid)
{
	int status = 0;
	waitpid(pid, &status, 0);
	long long stream_ns = t1 - t0 > 0 ? t1 - t0 : 1;
	long long ping_ns = t2 - t1 > 0 ? t2 - t1 : 1;
	unsigned int kib_s = (unsigned int)((long long)chunk / 1024 * chunks * 1000000000LL / stream_ns);
	unsigned int rt_s = (unsigned int)(rounds * 1000000000LL / ping_ns);
	printf("bench: %s %u KiB/s\n", stream, kib_s);
	printf("bench: %s %u round-trips/s\n", pingpong, rt_s);
	printf("bench: %s done, child status %d\n", name, status);
}
