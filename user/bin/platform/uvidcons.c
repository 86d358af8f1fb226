/*
 * The video console as the kernel console, run as process 1 when the
 * loader asked for it: standard output (/dev/console) is then the video
 * console's terminal, so the program writes its line there and reports
 * on the serial line (/dev/ttyd0), which stays a console beside it:
 * "uvidcons: ready", then the line typed at the keyboard, which reaches
 * /dev/console because no virtual terminal is open.
 */
#include "ulib.h"

static void
say(int fd, const char *s)
{
	(void)write(fd, s, strlen(s));
}

int
main(void)
{
	take_console();
	int serial = open("/dev/ttyd0", O_RDWR);
	say(1, "uvidcons: on the video console\n");
	say(serial, "uvidcons: ready\n");
	char line[64];
	int n = read(0, line, sizeof line - 1);
	if (n < 0)
		n = 0;
	line[n] = 0;
	while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
		line[--n] = 0;
	say(serial, "uvidcons: typed ");
	say(serial, line);
	say(serial, "\n");
	for (;;)
		;
}
