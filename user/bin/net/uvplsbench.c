/*
 * The VPLS instance of uvplsinst's "build", for the flooding and learning
 * benchmark: before the instance's table is made, the learnt-address
 * limit of a new table is raised to LIMIT (its default, 5000, is below
 * the 10^4 new addresses the benchmark learns), and said:
 * "uvplsbench: table limit LIMIT error E". A child then stands in for the
 * system-log daemon: it holds the log device open and drains it, so that
 * kernel messages go to the log and not to the console, as on a running
 * system ("uvplsbench: log reader ready"). Built with UVPLSBENCH_CONSOLE,
 * no child is made and messages go to the console, as at boot. Then
 * uvplsinst's build runs with the same arguments.
 * Usage: uvplsbench build TYPE PORT PORT...
 */
#include "ulib.h"

/* uvplsinst's own main, built under this name (programs.cmake). */
int uvplsinst_main(int argc, char **argv);

#define LIMIT 20000

static char logbuf[4096];

/* Never returns while the log device reads. */
static void
log_reader(int fd)
{
	printf("uvplsbench: log reader ready\n");
	while (read(fd, logbuf, sizeof logbuf) >= 0)
		;
	_exit(1);
}

int
main(int argc, char **argv)
{
	const int e = sysctl_set_int("net.vpls.vpls_max_l2addr_learnt_per_table", LIMIT);
	printf("uvplsbench: table limit %d error %d\n", LIMIT, e);
	if (e != 0)
		return 1;
#ifndef UVPLSBENCH_CONSOLE
	/* Opened before the fork, so that the log is the kernel's target
	 * before the instance exists. */
	int fd = open("/dev/klog", O_RDONLY);
	if (fd < 0)	/* a root of devices alone */
		fd = open("/klog", O_RDONLY);
	if (fd < 0) {
		printf("uvplsbench: log device FAILED %d\n", errno);
		return 1;
	}
	const pid_t pid = fork();
	if (pid == 0)
		log_reader(fd);
	if (pid < 0) {
		printf("uvplsbench: log reader FAILED %d\n", errno);
		return 1;
	}
#endif
	return uvplsinst_main(argc, argv);
}
