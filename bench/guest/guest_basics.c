/*
 * Basic costs seen by a user program, timed by the guest's own clock:
 * a system call that does almost nothing, and a first touch of an
 * anonymous page (a fault that allocates and maps a zeroed page).
 * Prints "bench: NAME FIGURE UNIT" lines for tools/bench.sh.
 */
#include <stdio.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static double
now_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1e9 + ts.tv_nsec;
}

int
main(void)
{
	enum { CALLS = 200000, PAGES = 4096 };
	double t0 = now_ns();
	for (int i = 0; i < CALLS; i++)
		getppid();
	double t1 = now_ns();
	printf("bench: null_syscall %.1f ns\n", (t1 - t0) / CALLS);

	long page = sysconf(_SC_PAGESIZE);
	char *p = mmap(NULL, PAGES * page, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED) {
		perror("mmap");
		return 1;
	}
	t0 = now_ns();
	for (long i = 0; i < PAGES; i++)
		p[i * page] = 1;
	t1 = now_ns();
	printf("bench: page_first_touch %.1f ns\n", (t1 - t0) / PAGES);
	return 0;
}
