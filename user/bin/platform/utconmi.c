/*
 * The branch router's watchdog NMI during boot and after it, run as
 * process 1 on a test image whose stand-in turns the first expiry of the
 * TCO timer into an NMI. It sets the shortest period (3 seconds, which the
 * image's own patting leaves alone) and pats no more, waits through two
 * expiries (which the kernel ignores while the boot is not declared
 * successful), declares the boot successful and waits: the next expiry is
 * a panic.
 */
#include "ulib.h"

#define SYS_nanosleep 240

struct timespec_ {
	long tv_sec, tv_nsec;
};

static int
get_int(const char *name)
{
	int v = -1;
	size_t len = sizeof(v);
	return sysctlbyname(name, &v, &len, 0, 0) == 0 ? v : -1000 - errno;
}

static void
sleep_ms(long ms)
{
	struct timespec_ ts = {ms / 1000, (ms % 1000) * 1000000};
	syscall_raw(SYS_nanosleep, &ts, 0);
}

/* How many expiries the kernel's log says it ignored so far (-1 when the
 * log cannot be read). */
static int
ignored_so_far(void)
{
	static char msgs[65536];
	static const char line[] = "Ignoring watchdog timeout during boot/reboot";
	size_t ml = sizeof(msgs), wl = sizeof(line) - 1;
	if (sysctlbyname("kern.msgbuf", msgs, &ml, 0, 0) != 0)
		return -1;
	if (ml > sizeof(msgs))
		ml = sizeof(msgs);
	int n = 0;
	for (size_t i = 0; i + wl <= ml; i++)
		if (memcmp(msgs + i, line, wl) == 0)
			n++;
	return n;
}

int
main(void)
{
	take_console();
	printf("utconmi: type %d\n", get_int("hw.re.type"));
	int e = sysctl_set_int("machdep.watchdog", 3);
	printf("utconmi: watchdog 3 %d -> %d\n", e, get_int("machdep.watchdog"));
	/* The expiries come about 5.4 seconds apart (nine ticks of 0.6): the
	 * boot is declared successful as soon as the log shows the second
	 * ignored, well before the third, however late a loaded host runs
	 * this program (a fixed sleep of 13.5 s overslept the third). */
	for (int i = 0; i < 600 && ignored_so_far() < 2; i++)
		sleep_ms(100);
	printf("utconmi: boot success %d\n", sysctl_set_int("machdep.bootsuccess", 1));
	for (;;)
		sleep_ms(1000);
}
