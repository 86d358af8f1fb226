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
		int r = kprof_start();
		printf("ukprof: on %d\n", r);
		return r == 0 ? 0 : 1;
	}
	if (argc != 2 || strcmp(argv[1], "dump") != 0) {
		printf("ukprof: usage: ukprof on|dump\n");
		return 2;
	}
	return kprof_dump(kcounts, sizeof(kcounts)) == 0 ? 0 : 1;
}
