/*
 * The FIFO test program, run as process 1 from a root volume that holds
 * the FIFO node /etc/fifo: a parent and a forked child meet at the FIFO.
 * It prints what it checks and "ufifo: done, N failed" at the end.
 */
#include "ulib.h"

#define O_NONBLOCK 0x4
#define ENXIO 6
#define EPIPE 32
#define SIGPIPE 13
#define SYS_ioctl 54
#define FIONREAD 0x4004667f
#define POLLIN 0x1
#define POLLOUT 0x4
#define POLLINIGNEOF 0x2000

struct pollfd {
	int fd;
	short events;
	short revents;
};
int poll(struct pollfd *fds, unsigned int nfds, int timeout);

static const char fifo[] = "/etc/fifo";
#define EXPECT_NAME "ufifo"
#include "uexpect.h"

/* The non-blocking open rules, with no one at the other end. */
static void
nonblocking_rules(void)
{
	int w = open(fifo, O_WRONLY | O_NONBLOCK);
	int werr = errno;
	printf("ufifo: nonblocking write open %d errno %d\n", w, werr);
	expect(w == -1 && werr == ENXIO, "write open without reader");

	int r = open(fifo, O_RDONLY | O_NONBLOCK);
	expect(r >= 0, "nonblocking read open");
	char c;
	int n = read(r, &c, 1);
	struct pollfd p = {r, POLLIN, 0};
	int pr = poll(&p, 1, 0);
	int revents = p.revents;
	p.events = POLLIN | POLLINIGNEOF;
	p.revents = 0;
	int pr2 = poll(&p, 1, 0);
	printf("ufifo: no writer: read %d poll %d/%x ignoring eof %d/%x\n", n, pr, revents,
	    pr2, p.revents & POLLIN);
	expect(n == 0, "end of file without writer");
	expect(pr == 0, "not readable without writer");
	expect(pr2 == 1 && (p.revents & POLLIN), "readable when eof counts");

	/* With a reader, a non-blocking writer opens at once. */
	w = open(fifo, O_WRONLY | O_NONBLOCK);
	expect(w >= 0, "write open with reader");
	int avail = -1;
	syscall_raw(SYS_ioctl, w, FIONREAD, &avail);
	expect(avail == 0, "bytes readable on the write side");
	n = write(w, "abc", 3);
	int ready = -1;
	syscall_raw(SYS_ioctl, r, FIONREAD, &ready);
	char buf[8];
	int got = read(r, buf, sizeof(buf));
	printf("ufifo: same process: wrote %d readable %d read %d\n", n, ready, got);
	expect(n == 3 && ready == 3 && got == 3 && memcmp(buf, "abc", 3) == 0,
	    "data through the fifo");
	close(w);
	close(r);
}

/* A child writes a message through a blocking open; the parent's
 * blocking read open waits for it; then end of file and broken pipe. */
static void
rendezvous(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		int w = open(fifo, O_WRONLY);
		if (w < 0)
			_exit(1);
		static const char msg[] = "hello through the fifo";
		int n = write(w, msg, sizeof(msg) - 1);
		close(w);
		_exit(n == (int)sizeof(msg) - 1 ? 0 : 2);
	}
	int r = open(fifo, O_RDONLY);
	expect(r >= 0, "blocking read open");
	char buf[64];
	int total = 0, n;
	while ((n = read(r, buf + total, sizeof(buf) - 1 - total)) > 0)
		total += n;
	buf[total] = 0;
	int status = -1;
	waitpid(pid, &status, 0);
	printf("ufifo: reader got \"%s\" then %d; writer status %x\n", buf, n, status);
	expect(n == 0 && strcmp(buf, "hello through the fifo") == 0, "message and eof");
	expect(status == 0, "writer exit");
	close(r);

	/* The reader closes first: the writer gets EPIPE and SIGPIPE. */
	pid = fork();
	if (pid == 0) {
		struct sigaction ign = {SIG_IGN, 0, {{0}}};
		sigaction(SIGPIPE, &ign, 0);
		int w = open(fifo, O_WRONLY);
		/* Wait until the reader is gone: its close makes the write fail. */
		int tries = 0, n2;
		while ((n2 = write(w, "x", 1)) == 1 && tries++ < 100000)
			;
		_exit(n2 == -1 && errno == EPIPE ? 0 : 3);
	}
	r = open(fifo, O_RDONLY);
	char c;
	n = read(r, &c, 1);
	close(r);
	status = -1;
	waitpid(pid, &status, 0);
	printf("ufifo: broken pipe: first byte %d writer status %x\n", n, status);
	expect(n == 1 && status == 0, "write after the last reader closed");
}

int
main(void)
{
	take_console();
	printf("ufifo: start\n");
	nonblocking_rules();
	rendezvous();
	printf("ufifo: done, %d failed\n", failures);
	ulib_stay();
}
