/*
 * A USB modem as a terminal, from a user program: opens the port's
 * call-out node (argument 1, "/dev/cuaU0" by default), sets raw mode at
 * 115200 bits per second and works the control lines, sends "AT" and
 * waits for "OK", has the modem send a malformed serial state, dials and waits for "CONNECT" and the carrier, then,
 * with carrier watched (CLOCAL off), hangs up and sees reads end when the
 * carrier drops; last it has the modem pulled off its port while open,
 * and sees the port fail and close. One "uucom: ... ok" or "FAILED" line per check; ends
 * with "uucom: F failed", the exit status being F.
 */
#include "ulib.h"

#define SYS_ioctl 54
#define SYS_nanosleep 240

#define TIOCGETA 0x402c7413u
#define TIOCSETA 0x802c7414u
#define TIOCMGET 0x4004746au
#define TIOCMBIC 0x8004746bu
#define TIOCMBIS 0x8004746cu
#define TIOCM_DTR 0x2
#define TIOCM_RTS 0x4
#define TIOCM_CD 0x40
#define TIOCM_DSR 0x100

#define CS8 0x300
#define CREAD 0x800
#define CLOCAL 0x8000
#define VMIN 16
#define VTIME 17

struct termios {
	unsigned int c_iflag, c_oflag, c_cflag, c_lflag;
	unsigned char c_cc[20];
	unsigned int c_ispeed, c_ospeed;
};
_Static_assert(sizeof(struct termios) == 44, "termios");

static int failed;

static void
check(int ok, const char *what)
{
	printf("uucom: %s %s\n", what, ok ? "ok" : "FAILED");
	if (!ok)
		failed++;
}

static int
uioctl(int fd, unsigned int cmd, void *data)
{
	return syscall_raw(SYS_ioctl, fd, cmd, data) < 0 ? errno : 0;
}

static void
pause_tenth(void)
{
	static const int tenth[2] = {0, 100000000};
	(void)syscall_raw(SYS_nanosleep, tenth, (void *)0);
}

/* Whether text occurs in the first n bytes of buf. */
static int
contains(const char *buf, int n, const char *text)
{
	int len = (int)strlen(text);
	for (int i = 0; i + len <= n; i++)
		if (memcmp(buf + i, text, (size_t)len) == 0)
			return 1;
	return 0;
}

/* Sends a command and reads until the answer holds want (or 200 bytes). */
static int
command(int fd, const char *cmd, const char *want)
{
	char buf[200];
	int n = 0;
	if (write(fd, cmd, strlen(cmd)) != (int)strlen(cmd))
		return 0;
	while (n < (int)sizeof(buf) && !contains(buf, n, want)) {
		int r = read(fd, buf + n, sizeof(buf) - (size_t)n);
		if (r <= 0)
			return 0;
		n += r;
	}
	return contains(buf, n, want);
}

/* The modem lines, waiting up to a minute for the carrier bit to be want. */
static int
wait_carrier(int fd, int want)
{
	int bits = 0;
	for (int i = 0; i < 600; i++) {
		if (uioctl(fd, TIOCMGET, &bits) != 0)
			return -1;
		if (((bits & TIOCM_CD) != 0) == want)
			break;
		pause_tenth();
	}
	return bits;
}

int
main(int argc, char **argv)
{
	const char *node = argc > 1 ? argv[1] : "/dev/cuaU0";
	int fd = open(node, O_RDWR);
	if (fd < 0) {
		printf("uucom: open %s failed %d\n", node, errno);
		return 1;
	}
	struct termios t;
	check(uioctl(fd, TIOCGETA, &t) == 0, "modes read");
	t.c_iflag = t.c_oflag = t.c_lflag = 0;
	t.c_cflag = CS8 | CREAD | CLOCAL;
	t.c_ispeed = t.c_ospeed = 115200;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	check(uioctl(fd, TIOCSETA, &t) == 0, "raw mode at 115200");
	/* The same modes again send nothing to the device. */
	check(uioctl(fd, TIOCSETA, &t) == 0, "same modes again");

	int bits = TIOCM_RTS;
	check(uioctl(fd, TIOCMBIC, &bits) == 0, "RTS dropped");
	check(uioctl(fd, TIOCMBIS, &bits) == 0, "RTS raised");
	check(uioctl(fd, TIOCMGET, &bits) == 0 && (bits & (TIOCM_DTR | TIOCM_RTS)) ==
	    (TIOCM_DTR | TIOCM_RTS) && !(bits & TIOCM_CD), "DTR and RTS up, no carrier");

	check(command(fd, "AT\r", "OK\r\n"), "AT answered OK");
	/* A serial state of the wrong length changes nothing. */
	check(command(fd, "AT+N4\r", "OK\r\n"), "AT+N4 answered OK");
	check(uioctl(fd, TIOCMGET, &bits) == 0 && !(bits & TIOCM_CD), "still no carrier");
	check(command(fd, "ATD5551234\r", "CONNECT"), "ATD answered CONNECT");
	bits = wait_carrier(fd, 1);
	check(bits > 0 && (bits & TIOCM_CD) && (bits & TIOCM_DSR), "carrier and DSR up");

	/* Watch the carrier: its drop hangs the terminal up, ending reads. */
	t.c_cflag &= ~(unsigned int)CLOCAL;
	check(uioctl(fd, TIOCSETA, &t) == 0, "carrier watched");
	check(write(fd, "ATH\r", 4) == 4, "ATH sent");
	char c;
	int r = read(fd, &c, 1);
	check(r == 0, "carrier drop ends reads");
	bits = wait_carrier(fd, 0);
	check(bits >= 0 && !(bits & TIOCM_CD), "carrier down");
	close(fd);

	/* Pulled while open: the node goes (within a minute: the hub
	 * notices, the driver detaches), reads end, the close works. */
	fd = open(node, O_RDWR);
	t.c_cflag |= CLOCAL;
	check(fd >= 0 && uioctl(fd, TIOCSETA, &t) == 0, "reopened");
	check(write(fd, "AT+PULL\r", 8) == 8, "AT+PULL sent");
	struct stat sb;
	int gone = 0;
	for (int i = 0; i < 600 && !gone; i++) {
		gone = stat(node, &sb) != 0;
		if (!gone)
			pause_tenth();
	}
	check(gone, "pulled port's node gone");
	check(read(fd, &c, 1) <= 0, "pulled port ends reads");
	check(close(fd) == 0, "pulled port closed");
	printf("uucom: %d failed\n", failed);
	return failed;
}
