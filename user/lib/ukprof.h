/*
 * The kernel profiler as user programs drive it: its parameter record,
 * as far as they read it, and the kern.prof sysctl items.
 */
#pragma once
#include "ulib.h"

#define SYS___sysctl 202

struct gmonparam {
	int state;
	unsigned kcount, kcountsize, froms, fromssize, tos, tossize;
	int tolimit;
	unsigned lowpc, highpc, textsize, hashfraction;
	int profrate;
	int rest[11];
};

static inline int
kern_prof(int item, void *old, size_t *oldlen, const void *nw, size_t nwlen)
{
	int mib[3] = {1, 16, item};	/* kern.prof.item */
	return syscall_raw(SYS___sysctl, mib, 3, old, oldlen, nw, nwlen);
}

/* Starts the kernel's profiler; 0 or -1. */
static inline int
kprof_start(void)
{
	int on = 0;
	return kern_prof(0, 0, 0, &on, sizeof(on));
}

/*
 * Stops the profiler, prints "ukprof: pc ADDR N" for each piece of text
 * that was hit and "ukprof: total N rate R", and releases the tables.
 * kcounts holds room for size bytes of counters. 0 or -1.
 */
static inline int
kprof_dump(unsigned short *kcounts, size_t size)
{
	int off = 3;
	struct gmonparam g;
	size_t len = sizeof(g);
	if (kern_prof(0, 0, 0, &off, sizeof(off)) != 0 || kern_prof(4, &g, &len, 0, 0) != 0) {
		printf("ukprof: cannot stop (errno %d)\n", errno);
		return -1;
	}
	len = size;
	if (g.kcountsize > size || kern_prof(1, kcounts, &len, 0, 0) != 0) {
		printf("ukprof: cannot read %u bytes (errno %d)\n", g.kcountsize, errno);
		return -1;
	}
	unsigned n = (unsigned)len / 2, total = 0;
	unsigned step = n > 0 ? g.textsize / n : 0;
	for (unsigned i = 0; i < n; i++) {
		if (kcounts[i] != 0) {
			printf("ukprof: pc %x %u\n", g.lowpc + i * step, kcounts[i]);
			total += kcounts[i];
		}
	}
	printf("ukprof: total %u rate %d\n", total, g.profrate);
	int uninit = 5;
	(void)kern_prof(0, 0, 0, &uninit, sizeof(uninit));
	return 0;
}
