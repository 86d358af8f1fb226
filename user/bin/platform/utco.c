/*
 * The branch router's TCO watchdog, run as process 1: prints the board
 * type and the watchdog period, sets periods of 10 and 100 seconds (the
 * second is cut to the timer's 38), then stops
 * the kernel patting for good (debug.induce_watchdog_timeout). Nothing but
 * the chipset's timer can end the hang that follows: its second expiry
 * resets the machine.
 */
#include "ulib.h"

static int
get_int(const char *name)
{
	int v = -1;
	size_t len = sizeof(v);
	if (sysctlbyname(name, &v, &len, 0, 0) != 0)
		printf("utco: FAILED %s (errno %d)\n", name, errno);
	return v;
}

int
main(void)
{
	take_console();
	printf("utco: type %d watchdog %d\n", get_int("hw.re.type"), get_int("machdep.watchdog"));
	int e = sysctl_set_int("machdep.watchdog", 10);
	printf("utco: watchdog set 10 %d -> %d\n", e, get_int("machdep.watchdog"));
	e = sysctl_set_int("machdep.watchdog", 100);
	int asked = get_int("machdep.watchdog");
	int e2 = sysctl_set_int("machdep.watchdog", -1);	/* shows the period in use */
	printf("utco: watchdog set 100 %d -> %d; -1 %d -> %d\n", e, asked, e2,
	    get_int("machdep.watchdog"));
	printf("utco: inducing\n");
	e = sysctl_set_int("debug.induce_watchdog_timeout", 1);
	printf("utco: FAILED still running (%d)\n", e);
	for (;;)
		;
}
