/*
 * Output to the video console's virtual terminals, run as process 1 for
 * the system test that reads the screen through the emulator's monitor.
 * Each step writes text and escape sequences to a terminal, prints
 * "uvcons: step N ready" and waits for a line on the serial console
 * before the next one, so that the test can take the screen in between:
 * It first counts the nodes ttyv0 to ttyvg (sixteen expected).
 *   1: ttyv0 cleared, text, a cursor address, colours, a deleted character;
 *   2: ttyv1 written and made the current screen by its switch sequence;
 *   3: ttyv1 scrolled by thirty lines;
 *   4: a line read from ttyv0, typed at the keyboard, printed in hex.
 */
#include "ulib.h"

static void
put(int fd, const char *s)
{
	(void)write(fd, s, strlen(s));
}

static void
wait_line(void)
{
	char c;
	do {
		if (read(0, &c, 1) <= 0)
			return;
	} while (c != '\n');
}

static int
open_vty(const char *path)
{
	int fd = open(path, O_RDWR);
	if (fd < 0) {
		printf("uvcons: open %s: error %d\n", path, errno);
		for (;;)
			wait_line();
	}
	return fd;
}

int
main(void)
{
	take_console();
	int present = 0;
	char name[] = "/dev/ttyv0";
	struct stat sb;
	for (const char *d = "0123456789abcdefg"; *d != '\0'; d++) {
		name[9] = *d;
		if (stat(name, &sb) == 0)
			present++;
	}
	printf("uvcons: %d terminals\n", present);
	int v0 = open_vty("/dev/ttyv0");
	put(v0, "\033[H\033[2J" "hello, screen\n"
		"\033[3;7Hxy"
		"\033[5;1H\033[1;31mRED\033[0m \033[7mREV\033[m"
		"\033[6;1Habcdef\033[6;3H\033[1P"
		"\033[8;1H\033[44m\033[K\033[m"
		"\033[10;1Htab\there");
	printf("uvcons: step 1 ready\n");
	wait_line();

	int v1 = open_vty("/dev/ttyv1");
	put(v1, "\033[H\033[2Jsecond screen\033[1z");
	printf("uvcons: step 2 ready\n");
	wait_line();

	char line[16];
	for (int i = 0; i < 30; i++) {
		memcpy(line, "row 00\n", 8);
		line[4] = (char)('0' + i / 10);
		line[5] = (char)('0' + i % 10);
		put(v1, line);
	}
	printf("uvcons: step 3 ready\n");
	wait_line();

	/* Keys typed at the keyboard, read as a line from ttyv0. */
	printf("uvcons: step 4 reading\n");
	char in[128];
	int n = read(v0, in, sizeof in);
	printf("uvcons: line");
	for (int i = 0; i < n; i++) {
		unsigned char b = (unsigned char)in[i];
		printf(" %c%c", "0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]);
	}
	printf("\n");
	for (;;)
		wait_line();
}
