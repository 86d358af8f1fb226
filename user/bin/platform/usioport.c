/*
 * A serial port from a user program, run as process 1: opens the
 * callout node /dev/cuad4 (the PCI port past the four hinted ones), writes
 * a greeting line to the port, then reads what the peer sends until a
 * whole line has arrived and prints it. Then it closes the port, opens it
 * again for one more line and closes it once more: a close after input
 * must return once the output has gone. Prints "usioport: done, N failed"
 * at the end.
 */
#include "ulib.h"

static int failures;

int
main(void)
{
	const char *path = "/dev/cuad4";
	take_console();
	printf("usioport: start %s\n", path);
	int fd = open(path, O_RDWR);
	if (fd < 0) {
		printf("usioport: FAILED open %s errno %d\n", path, errno);
		failures++;
	} else {
		static const char hello[] = "hello from the pci port\n";
		int n = write(fd, hello, sizeof(hello) - 1);
		printf("usioport: wrote %d\n", n);
		if (n != (int)sizeof(hello) - 1)
			failures++;
		char line[128];
		int have = 0;
		while (have < (int)sizeof(line) - 1) {
			int r = read(fd, line + have, sizeof(line) - 1 - have);
			if (r <= 0) {
				printf("usioport: FAILED read %d errno %d\n", r, errno);
				failures++;
				break;
			}
			have += r;
			if (line[have - 1] == '\n')
				break;
		}
		while (have > 0 && (line[have - 1] == '\n' || line[have - 1] == '\r'))
			have--;
		line[have] = '\0';
		printf("usioport: read \"%s\"\n", line);
		printf("usioport: close %d\n", close(fd));
		fd = open(path, O_RDWR);
		static const char again[] = "again from the pci port\n";
		if (fd < 0 || write(fd, again, sizeof(again) - 1) != (int)sizeof(again) - 1)
			failures++;
		printf("usioport: reopened, close %d\n", fd < 0 ? -1 : close(fd));
	}
	printf("usioport: done, %d failed\n", failures);
	ulib_stay();
}
