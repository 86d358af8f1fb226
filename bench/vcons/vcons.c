/*
 * Text to the video console, timed by the guest's own clock: 1 MiB of
 * lines of mixed length, with tabs and colour changes, written in 4 KiB
 * writes to the second virtual terminal while it is the screen shown, so
 * that the screen scrolls all the while (23,986 lines). Prints
 * "bench: NAME FIGURE UNIT" lines for tools/bench.sh. The same source
 * builds against the Linux C library for the comparator guest (its VGA
 * text console, /dev/tty1) and against our own user runtime (ttyv1).
 */
#include "../guest/bench_ulib.h"
#if __has_include("ulib.h")
#define SYS_ioctl 54
static const char TERMINAL[] = "/dev/ttyv1";
enum { SCREEN = 2 };	/* counted from 1 */
/* Switch to screen n (from 1) and wait until it is shown. */
static int
show(int fd, int n)
{
	if (syscall_raw(SYS_ioctl, fd, 0x20007605U, (void *)n) < 0)
		return -1;
	return syscall_raw(SYS_ioctl, fd, 0x20007606U, (void *)n) < 0 ? -1 : 0;
}
#else
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <linux/vt.h>
static const char TERMINAL[] = "/dev/tty1";
enum { SCREEN = 1 };
static int
show(int fd, int n)
{
	if (ioctl(fd, VT_ACTIVATE, n) != 0)
		return -1;
	return ioctl(fd, VT_WAITACTIVE, n);
}
#endif

enum { TOTAL = 1 << 20, CHUNK = 4096 };

static char text[TOTAL];

/*
 * The text: lines of 0 to 78 printable characters, now and then a tab or
 * a colour change (ESC [ 3n m) and its reset, from a fixed generator so
 * that both kernels get the same bytes. Returns the lines made.
 */
static int
make_text(void)
{
	unsigned int seed = 12345;
	int at = 0, lines = 0;
	while (at < TOTAL) {
		seed = seed * 1103515245U + 12345U;
		int len = (int)((seed >> 16) % 79);
		for (int i = 0; i < len && at < TOTAL - 1; i++) {
			seed = seed * 1103515245U + 12345U;
			unsigned int r = seed >> 16;
			if (r % 61 == 0 && at < TOTAL - 8) {
				memcpy(text + at, "\033[3", 3);
				text[at + 3] = (char)('1' + r % 7);
				text[at + 4] = 'm';
				at += 5;
			} else if (r % 67 == 0 && at < TOTAL - 4) {
				memcpy(text + at, "\033[m", 3);
				at += 3;
			} else if (r % 53 == 0) {
				text[at++] = '\t';
			} else {
				text[at++] = (char)(' ' + r % 95);
			}
		}
		text[at++] = '\n';
		lines++;
	}
	return lines;
}

int
main(void)
{
	console();
	int lines = make_text();
	int fd = open(TERMINAL, O_RDWR);
	if (fd < 0 || show(fd, SCREEN) != 0) {
		printf("bench: vcons cannot show %s\n", TERMINAL);
		return 1;
	}
	long long t0 = now_ns();
	for (int at = 0; at < TOTAL;) {
		int n = write(fd, text + at, TOTAL - at < CHUNK ? TOTAL - at : CHUNK);
		if (n <= 0) {
			printf("bench: vcons write failed at %d\n", at);
			return 1;
		}
		at += n;
	}
	long long t1 = now_ns();
	long long ns = t1 - t0 > 0 ? t1 - t0 : 1;
	printf("bench: vcons_write_1MiB %u chars/s\n",
	    (unsigned int)((long long)TOTAL * 1000000000LL / ns));
	printf("bench: vcons done, %d lines\n", lines);
	return 0;
}
