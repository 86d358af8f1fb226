/*
 * The keyboard's system keys, run as process 1 with the video console's
 * ttyv0 open (the shown screen) and read a line at a time. First both
 * hw.vuraviz.kbd_reboot and hw.vuraviz.kbd_debug are set to 0 and
 * "ukbdkeys: gated" printed: the debugger and reboot keys typed then do
 * nothing, and the next typed line arrives as "ukbdkeys: line TEXT".
 * Asked on the serial line ("arm"), it sets both to 1 and prints
 * "ukbdkeys: armed": then the debugger key enters the debugger and the
 * reboot key reboots. Each sysctl step prints "ukbdkeys: sysctl NAME V
 * error E" so that a failure shows.
 */
#include "ulib.h"

static void
set(const char *name, int v)
{
	int e = sysctlbyname(name, 0, 0, &v, sizeof v) == 0 ? 0 : 1;
	int got = -1;
	size_t len = sizeof got;
	if (sysctlbyname(name, &got, &len, 0, 0) != 0 || got != v)
		e = 1;
	printf("ukbdkeys: sysctl %s %d error %d\n", name, v, e);
}

/* A line of fd without its newline; 0 at its end. */
static int
line(int fd, char *buf, int size)
{
	int n = 0;
	for (;;) {
		char c;
		if (read(fd, &c, 1) <= 0)
			return 0;
		if (c == '\n' || c == '\r')
			break;
		if (n < size - 1)
			buf[n++] = c;
	}
	buf[n] = 0;
	return 1;
}

int
main(void)
{
	take_console();
	int fd = open("/dev/ttyv0", O_RDWR);
	if (fd < 0) {
		printf("ukbdkeys: no ttyv0\n");
		for (;;)
			;
	}
	set("hw.vuraviz.kbd_reboot", 0);
	set("hw.vuraviz.kbd_debug", 0);
	printf("ukbdkeys: gated\n");
	char buf[64];
	if (line(fd, buf, sizeof buf))
		printf("ukbdkeys: line %s\n", buf);
	if (line(0, buf, sizeof buf) && strcmp(buf, "arm") == 0) {
		set("hw.vuraviz.kbd_reboot", 1);
		set("hw.vuraviz.kbd_debug", 1);
		printf("ukbdkeys: armed\n");
	}
	while (line(fd, buf, sizeof buf))
		printf("ukbdkeys: line %s\n", buf);
	for (;;)
		;
}
