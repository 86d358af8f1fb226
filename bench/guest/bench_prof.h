/*
 * The kernel's profiler over one stretch of a guest benchmark, for
 * tools/kprof_map.py: on when the root holds the file named (a root made
 * for profiling), off on the Linux comparator, whose build gets stubs.
 */
#if __has_include("ukprof.h")
#include "ukprof.h"
static unsigned short kcounts[1 << 21];
static inline int
profile_wanted(const char *path)
{
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return 0;
	close(fd);
	return 1;
}
static inline void
profile_start(void)
{
	printf("ukprof: on %d\n", kprof_start());
}
static inline void
profile_dump(void)
{
	(void)kprof_dump(kcounts, sizeof(kcounts));
}
#else
static inline int
profile_wanted(const char *path)
{
	(void)path;
	return 0;
}
static inline void
profile_start(void)
{
}
static inline void
profile_dump(void)
{
}
#endif
