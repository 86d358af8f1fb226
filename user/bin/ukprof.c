/*
 * The kernel's statistical profiler around a piece of work, for finding
 * where the time goes: "ukprof on" starts counting, "ukprof dump" stops,
 * prints "ukprof: pc ADDR N" for each 16-byte piece of text that was hit
 * and a total, and releases the tables.
 */
#include "ukprof.h"


static unsigned short kcounts[1 << 21];

int
main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "on") == 0) {
		int on = 0;
		int r = kern_prof(0, 0, 0, &on, sizeof(on));
		printf("ukprof: on %d\n", r);
		return r == 0 ? 0 : 1;
	}
	if (argc != 2 || strcmp(argv[1], "dump") != 0) {
		printf("ukprof: usage: ukprof on|dump\n");
		return 2;
	}
	int off = 3;
	struct gmonparam g;
	size_t len = sizeof(g);
	if (kern_prof(0, 0, 0, &off, sizeof(off)) != 0 || kern_prof(4, &g, &len, 0, 0) != 0) {
		printf("ukprof: cannot stop (errno %d)\n", errno);
		return 1;
	}
	len = sizeof(kcounts);
	if (g.kcountsize > sizeof(kcounts) || kern_prof(1, kcounts, &len, 0, 0) != 0) {
		printf("ukprof: cannot read %u bytes (errno %d)\n", g.kcountsize, errno);
		return 1;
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
