/*
 * The kernel's statistical profiler around a piece of work, for the
 * benchmarks (tools/kprof_map.py turns its lines into functions):
 *   ukprof on     switches kern.prof on: "ukprof: on"
 *   ukprof dump   switches it off, prints "ukprof: lowpc HEX step 16 ticks N",
 *                 one "ukprof: at HEX N" per 16-byte bucket holding at least
 *                 1/2000 of the ticks, "ukprof: end", and releases the tables
 */
#include "ulib.h"

#define SYS___sysctl 202

/* The kernel's parameter record, as far as this program reads it. */
struct gmonparam {
	int state;
	unsigned kcount, kcountsize, froms, fromssize, tos, tossize;
	int tolimit;
	unsigned lowpc, highpc, textsize, hashfraction;
	int profrate;
	int rest[11];
};

static unsigned short kcounts[1 << 21];

static int
kern_prof(int item, void *old, size_t *oldlen, const void *nw, size_t nwlen)
{
	int mib[3] = {1, 16, item};	/* kern.prof.item */
	return syscall_raw(SYS___sysctl, mib, 3, old, oldlen, nw, nwlen);
}

static int
set_state(int state)
{
	return kern_prof(0, 0, 0, &state, sizeof(state));
}

static int
dump(void)
{
	if (set_state(3) != 0)
		return 1;
	struct gmonparam g;
	size_t len = sizeof(g);
	if (kern_prof(4, &g, &len, 0, 0) != 0 || g.kcountsize > sizeof(kcounts))
		return 1;
	len = sizeof(kcounts);
	if (kern_prof(1, kcounts, &len, 0, 0) != 0)
		return 1;
	unsigned n = (unsigned)len / 2, ticks = 0;
	for (unsigned i = 0; i < n; i++)
		ticks += kcounts[i];
	printf("ukprof: lowpc %x step 16 ticks %u\n", g.lowpc, ticks);
	unsigned floor = ticks / 2000 > 0 ? ticks / 2000 : 1;
	for (unsigned i = 0; i < n; i++)
		if (kcounts[i] >= floor)
			printf("ukprof: at %x %u\n", g.lowpc + i * 16, kcounts[i]);
	printf("ukprof: end\n");
	return set_state(5) != 0;
}

int
main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "on") == 0) {
		if (set_state(0) != 0) {
			printf("ukprof: refused on, errno %d\n", errno);
			return 1;
		}
		printf("ukprof: on\n");
		return 0;
	}
	if (argc == 2 && strcmp(argv[1], "dump") == 0) {
		if (dump() != 0) {
			printf("ukprof: refused dump, errno %d\n", errno);
			return 1;
		}
		return 0;
	}
	printf("ukprof: usage: ukprof on | dump\n");
	return 2;
}
