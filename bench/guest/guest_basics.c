/*
 * Basic costs seen by a user program, timed by the guest's own clock:
 * a system call that does almost nothing, and a first touch of the pages
 * of a large anonymous mapping (a fault each that allocates and maps a
 * zeroed page), as time per page and pages per second. Prints
 * "bench: NAME FIGURE UNIT" lines for tools/bench.sh. The same source builds against the Linux C library for the
 * comparator guest and against our own user runtime.
 */
#include "bench_ulib.h"
#if __has_include("ulib.h")
#define SYS_mmap 197
#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define MAP_PRIVATE 0x2
#define MAP_ANONYMOUS 0x1000
#define MAP_FAILED ((void *)-1)
#define _SC_PAGESIZE 0
static void *
mmap(void *addr, size_t len, int prot, int flags, int fd, long off)
{
	/* The offset is 64 bits, after a pad word. */
	return (void *)syscall_raw(SYS_mmap, addr, len, prot, flags, fd, 0, off, 0);
}
static long
sysconf(int name)
{
	(void)name;
	return 4096;
}
#else
#include <stdio.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#endif
#include "bench_prof.h"

/* One decimal without the C library's floating-point formats. */
static void
print_tenths(const char *name, double v, const char *unit)
{
	unsigned int t = (unsigned int)(v * 10 + 0.5);
	printf("bench: %s %u.%u %s\n", name, t / 10, t % 10, unit);
}

int
main(void)
{
	enum { CALLS = 200000 };
	long pages = 4096;
	console();
	/* With /etc/profile_touch in the root the loop touches 8192 pages
	 * under the profiler. */
	int profile = profile_wanted("/etc/profile_touch");
	if (profile)
		pages = 8192;
	double t0 = now_ns();
	for (int i = 0; i < CALLS; i++)
		getppid();
	double t1 = now_ns();
	print_tenths("null_syscall", (t1 - t0) / CALLS, "ns");

	long page = sysconf(_SC_PAGESIZE);
	char *p = mmap(0, pages * page, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED) {
		printf("bench: mmap failed\n");
		return 1;
	}
	if (profile)
		profile_start();
	t0 = now_ns();
	for (long i = 0; i < pages; i++)
		p[i * page] = 1;
	t1 = now_ns();
	if (profile)
		profile_dump();
	print_tenths("page_first_touch", (t1 - t0) / pages, "ns");
	printf("bench: page_first_touch_rate %u pages/s\n",
	    (unsigned int)(pages * 1e9 / (t1 - t0)));
	printf("bench: guest_basics done\n");
	return 0;
}
