/*
 * The pseudo-terminal test program, run as process 1: it opens a master,
 * a forked child takes the slave as its controlling terminal and waits,
 * and the master types the interrupt character, which kills the child
 * by SIGINT. It prints what it checks and "upty: done, N failed".
 */
#include "ulib.h"

#define O_NONBLOCK 0x4
#define EAGAIN 35
#define ENXIO 6
#define EIO 5
#define SIGINT 2
#define SYS_ioctl 54
#define SYS_setsid 147
#define SYS_sigsuspend 341
#define TIOCSCTTY 0x20007461

#define EXPECT_NAME "upty"
#include "uexpect.h"

/* Reads from the master until want has been seen (or 2000 tries). */
static int
read_until(int m, const char *want)
{
	char buf[256];
	int have = 0, tries = 0;
	while (tries++ < 2000 && have < (int)sizeof(buf) - 1) {
		int n = read(m, buf + have, sizeof(buf) - 1 - have);
		if (n <= 0)
			break;
		have += n;
		buf[have] = 0;
		for (int i = 0; i + (int)strlen(want) <= have; i++)
			if (memcmp(buf + i, want, strlen(want)) == 0)
				return 1;
	}
	return 0;
}

static void
child(void)
{
	syscall_raw(SYS_setsid);
	int s = open("/dev/ttyp0", O_RDWR);
	if (s < 0 || syscall_raw(SYS_ioctl, s, TIOCSCTTY, 0) < 0)
		_exit(10);
	int t = open("/dev/tty", O_RDWR);
	write(t >= 0 ? t : s, "child ready\n", 12);
	sigset_t none = {{0}};
	for (;;)
		syscall_raw(SYS_sigsuspend, &none);
}

int
main(void)
{
	take_console();
	printf("upty: start\n");
	int tty = open("/dev/tty", O_RDWR);
	printf("upty: /dev/tty without a controlling terminal %d errno %d\n", tty, errno);
	expect(tty == -1 && errno == ENXIO, "/dev/tty without a terminal");

	int m = open("/dev/ptyp0", O_RDWR);
	expect(m >= 0, "master open");
	int again = open("/dev/ptyp0", O_RDWR);
	printf("upty: second master open %d errno %d\n", again, errno);
	expect(again == -1 && errno == EIO, "second master open");
	pid_t pid = fork();
	if (pid == 0)
		child();
	int ready = read_until(m, "child ready");
	printf("upty: slave said ready %d\n", ready);
	expect(ready, "slave output through the master");

	write(m, "\003", 1);
	int echoed = read_until(m, "^C");
	int status = -1;
	waitpid(pid, &status, 0);
	printf("upty: interrupt echoed %d; child status %x signal %d\n", echoed, status,
	    WTERMSIG(status));
	expect(echoed && WTERMSIG(status) == SIGINT, "SIGINT to the foreground process");

	/* Nobody holds the slave now: a non-blocking master read has nothing. */
	int s = open("/dev/ttyp0", O_RDWR | O_NONBLOCK);
	char c;
	write(m, "x\n", 2);
	char line[8];
	int n = read(s, line, sizeof(line));
	printf("upty: typed line read %d\n", n);
	expect(n == 2 && line[0] == 'x', "master input to the slave");
	close(m);
	n = read(s, &c, 1);
	int w = write(s, "y", 1);
	int werr = errno;
	printf("upty: after the master closed: read %d write %d errno %d\n", n, w, werr);
	expect(n == 0 && w == -1 && werr == EIO, "slave of a closed master");
	close(s);

	printf("upty: done, %d failed\n", failures);
	sigset_t none = {{0}};
	for (;;)
		syscall_raw(SYS_sigsuspend, &none);
}
