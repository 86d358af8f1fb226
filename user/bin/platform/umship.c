/*
 * The chassis daemon's share of a mastership hand-over between two
 * routing engines, one command a console line (the test stands in for the
 * daemons of both engines, which would agree over their own link):
 *   take N   write N to hw.re.mastership (N above 1: hold for N seconds)
 *   give     write 0: give mastership up
 *   state    this engine's slot, host name and mastership as its sysctls
 *            read them
 *   silent N confirms nothing for up to N seconds, looking once a second
 *            (each look a return to user mode, where a timed relinquish
 *            is served) until this engine is no longer master
 *   quit     end
 * Every command prints one "umship: ..." line with what it saw.
 */
#include "ulib.h"

#define SYS_nanosleep 240

static int
get_int(const char *name)
{
	int v = -1;
	size_t len = sizeof(v);
	if (sysctlbyname(name, &v, &len, 0, 0) != 0 || len != sizeof(v))
		return -1;
	return v;
}

static void
sleep_s(int s)
{
	int ts[2] = {s, 0};
	(void)syscall_raw(SYS_nanosleep, ts, 0);
}

static void
state(void)
{
	char host[64];
	size_t len = sizeof(host) - 1;
	if (sysctlbyname("kern.tarvo_hostname", host, &len, 0, 0) != 0)
		len = 0;
	host[len] = 0;
	printf("umship: state slot %d host %s master %d\n", get_int("hw.re.slotid"), host,
	    get_int("hw.re.mastership"));
}

static int
command(const char *line)
{
	if (memcmp(line, "take ", 5) == 0) {
		int n = leading_decimal(line + 5);
		int e = sysctl_set_int("hw.re.mastership", n);
		printf("umship: take %d error %d master %d\n", n, e, get_int("hw.re.mastership"));
	} else if (strcmp(line, "give") == 0) {
		int e = sysctl_set_int("hw.re.mastership", 0);
		printf("umship: give error %d master %d\n", e, get_int("hw.re.mastership"));
	} else if (strcmp(line, "state") == 0) {
		state();
	} else if (memcmp(line, "silent ", 7) == 0) {
		int n = leading_decimal(line + 7), t = 0;
		while (get_int("hw.re.mastership") == 1 && t < n) {
			sleep_s(1);
			t++;
		}
		printf("umship: silent %d s master %d\n", t, get_int("hw.re.mastership"));
	} else if (strcmp(line, "quit") == 0) {
		return 0;
	} else if (line[0] != 0) {
		printf("umship: unknown command %s\n", line);
	}
	return 1;
}

int
main(void)
{
	/*
	 * Under a boot self-test the device file system is the root, where
	 * the console's own line is /ttyd0.
	 */
	int fd = open("/dev/console", O_RDONLY);
	if (fd < 0)
		fd = open("/ttyd0", O_RDONLY);
	if (fd < 0) {
		printf("umship: no console (errno %d)\n", errno);
		return 1;
	}
	state();
	printf("umship: ready\n");
	char line[128];
	int used = 0;
	while (read(fd, line + used, 1) == 1) {
		if (!ulib_line_take(line, (int)sizeof line, &used, 1))
			continue;
		if (!command(line)) {
			printf("umship: done\n");
			return 0;
		}
	}
	printf("umship: console closed\n");
	return 1;
}
