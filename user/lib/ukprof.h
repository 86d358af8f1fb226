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
