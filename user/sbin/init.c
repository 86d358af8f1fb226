/*
 * The first program: process 1. It takes the console as its standard
 * descriptors, says it is up, and then reaps whatever is left to it for
 * as long as the system runs.
 */
#include "ulib.h"

#define SIGSYS 12
#define SYS_sigsuspend 341

static void
take_console(void)
{
	int fd = open("/dev/console", O_RDWR);
	if (fd < 0)
		return;
	/* A fresh process 1 has no descriptors, so these are 0, 1 and 2. */
	while (fd < 2)
		fd = open("/dev/console", O_RDWR);
}

int
main(int argc, char **argv)
{
	/* Calls this kernel lacks fail with ENOSYS rather than kill init. */
	struct sigaction ignore = {SIG_IGN, 0, {{0}}};
	sigaction(SIGSYS, &ignore, 0);
	take_console();
	printf("init: %s started as pid %d with option %s\n", argv[0], getpid(),
	    argc > 1 ? argv[1] : "(none)");
	for (;;) {
		int status;
		if (wait4(-1, &status, 0, 0) < 0) {
			/* No children: sleep until a signal brings one. */
			sigset_t none = {{0}};
			syscall_raw(SYS_sigsuspend, &none);
		}
	}
}
