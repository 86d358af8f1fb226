/*
 * The VPLS instance of uvplsinst's "build", for the flooding and learning
 * benchmark: before the instance's table is made, the learnt-address
 * limit of a new table is raised to LIMIT (its default, 5000, is below
 * the 10^4 new addresses the benchmark learns), and said:
 * "uvplsbench: table limit LIMIT error E". Then uvplsinst's build runs
 * with the same arguments.
 * Usage: uvplsbench build TYPE PORT PORT...
 */
#include "ulib.h"

/* uvplsinst's own main, compiled here under another name. */
#define main uvplsinst_main
#include "uvplsinst.c"
#undef main

#define LIMIT 20000

int
main(int argc, char **argv)
{
	const int e = sysctl_set_int("net.vpls.vpls_max_l2addr_learnt_per_table", LIMIT);
	printf("uvplsbench: table limit %d error %d\n", LIMIT, e);
	if (e != 0)
		return 1;
	return uvplsinst_main(argc, argv);
}
