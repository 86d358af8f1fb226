/*
 * The first program: process 1. It takes the console as its standard
 * descriptors, says it is up, and then reaps whatever is left to it for
 * as long as the system runs. On a multi-user boot it also pats the
 * board's watchdog, which the kernel arms for 180 seconds at start-up and
 * which the management software keeps patting on a router.
 */
#include "ulib.h"

#define SIGSYS 12
#define SIGALRM 14
#define SYS_setitimer 83
#define SYS_sigsuspend 341
#define MNT_RDONLY 0x1
#define MNT_UPDATE 0x10000

struct uitimerval {
	struct { long sec, usec; } interval, value;
};

/* Once a second: far inside any period the watchdog can be given. */
static void
pat_watchdog(int sig, void *info, void *context)
{
	(void)sig, (void)info, (void)context;
	int pat = -1;
	sysctlbyname("machdep.watchdog", 0, 0, &pat, sizeof pat);
}

static void
start_watchdog_pats(void)
{
	struct sigaction act = {pat_watchdog, 0, {{0}}};
	struct uitimerval every = {{1, 0}, {1, 0}};
	if (sigaction(SIGALRM, &act, 0) != 0 ||
	    syscall_raw(SYS_setitimer, 0, &every, 0) != 0)
		printf("init: the watchdog goes unpatted: errno %d\n", errno);
}

/* Whether the boot options (as "-sv" or "--") ask for single-user. */
static int
single_user(int argc, char **argv)
{
	if (argc < 2 || argv[1][0] != '-')
		return 0;
	for (const char *c = argv[1] + 1; *c != 0; c++)
		if (*c == 's')
			return 1;
	return 0;
}

/*
 * The kernel mounts the root read-only; a multi-user start makes it
 * writable, as the start-up scripts of a full system would. A single-user
 * start leaves it read-only, for repairs.
 */
static void
remount_root(void)
{
	static unsigned char sfs[472];
	if (statfs("/", sfs) != 0) {
		printf("init: statfs /: errno %d\n", errno);
		return;
	}
	if ((sfs[8] & MNT_RDONLY) == 0)
		return;
	char *type = (char *)sfs + 280;
	char *from = (char *)sfs + 296;
	type[15] = 0;
	from[87] = 0;
	const char *opts[] = {"fstype", type, "fspath", "/", "from", from, 0};
	if (ulib_mount(opts, MNT_UPDATE) != 0)
		printf("init: / stays read-only: errno %d\n", errno);
	else
		printf("init: / mounted read-write from %s\n", from);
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
	if (!single_user(argc, argv)) {
		remount_root();
		start_watchdog_pats();
	}
	for (;;) {
		int status;
		if (wait4(-1, &status, 0, 0) < 0) {
			/* No children: sleep until a signal brings one. */
			sigset_t none = {{0}};
			syscall_raw(SYS_sigsuspend, &none);
		}
	}
}
