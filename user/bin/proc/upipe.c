/*
 * The pipe test program: a parent and a forked child talk over pipes.
 * argv[1] picks the case; each prints what it checks and exits with 0
 * when everything held.
 */
#include "ulib.h"

#define SYS_fcntl 92
#define SYS_fstat 189
#define F_GETFL 3
#define F_SETFL 4
#define O_NONBLOCK 0x4
#define EAGAIN 35
#define EPIPE 32
#define SIGPIPE 13
#define POLLIN 0x1
#define POLLOUT 0x4
#define POLLHUP 0x10

struct pollfd {
	int fd;
	short events;
	short revents;
};
int pipe(int fds[2]);
int poll(struct pollfd *fds, unsigned int nfds, int timeout);

/* The kernel's stat record: only the fields read here. */
struct ustat {
	unsigned int dev, ino;
	unsigned short mode, nlink;
	unsigned int uid, gid, rdev;
	int times[6];
	long long size, blocks;
	unsigned int blksize, flags, gen;
	int lspare;
	int birth[2];
	unsigned char pad[8];
};

#define EXPECT_NAME "upipe"
#include "uexpect.h"

static unsigned char
pattern(unsigned int i)
{
	return (unsigned char)(i * 7 + (i >> 12));
}

/* 1 MiB from the child in 64 KiB writes (the direct path), read back in
 * odd-sized pieces and checked byte by byte; then end of file. */
static void
bulk(void)
{
	enum { TOTAL = 1 << 20, CHUNK = 65536 };
	static unsigned char buf[CHUNK];
	int fds[2];
	expect(pipe(fds) == 0, "pipe");
	pid_t pid = fork();
	if (pid == 0) {
		close(fds[0]);
		for (unsigned int off = 0; off < TOTAL; off += CHUNK) {
			for (unsigned int i = 0; i < CHUNK; i++)
				buf[i] = pattern(off + i);
			if (write(fds[1], buf, CHUNK) != CHUNK)
				_exit(3);
		}
		_exit(0);
	}
	close(fds[1]);
	unsigned int got = 0, bad = 0;
	static unsigned char in[7777];
	for (;;) {
		int n = read(fds[0], in, sizeof(in));
		if (n <= 0) {
			expect(n == 0, "end of file after the data");
			break;
		}
		for (int i = 0; i < n; i++)
			bad += in[i] != pattern(got + i);
		got += n;
	}
	int status = -1;
	waitpid(pid, &status, 0);
	printf("upipe: bulk bytes %u mismatches %u writer %x\n", got, bad, status);
	expect(got == TOTAL && bad == 0 && status == 0, "bulk transfer");
	close(fds[0]);
}

static volatile int sigpipes;

static void
on_sigpipe(int sig, void *info, void *ctx)
{
	(void)info;
	(void)ctx;
	if (sig == SIGPIPE)
		sigpipes++;
}

/* A write with the reader gone: EPIPE and SIGPIPE (caught here; the
 * default action ends a child). */
static void
broken(void)
{
	int fds[2];
	expect(pipe(fds) == 0, "pipe");
	close(fds[0]);
	struct sigaction sa = {on_sigpipe, 0, {{0}}};
	sigaction(SIGPIPE, &sa, 0);
	int n = write(fds[1], "x", 1);
	printf("upipe: broken write %d errno %d sigpipe %d\n", n, errno, sigpipes);
	expect(n == -1 && errno == EPIPE && sigpipes == 1, "EPIPE and SIGPIPE");
	struct sigaction dfl = {SIG_DFL, 0, {{0}}};
	sigaction(SIGPIPE, &dfl, 0);
	pid_t pid = fork();
	if (pid == 0) {
		write(fds[1], "x", 1);
		_exit(0);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	printf("upipe: broken child status %x\n", status);
	expect(status == SIGPIPE, "the default action of SIGPIPE");
	close(fds[1]);
}

static int
poll1(int fd, int events)
{
	struct pollfd p = {fd, (short)events, 0};
	int n = poll(&p, 1, 0);
	return n < 0 ? -1 : p.revents;
}

/* Readiness: nothing, then readable, writable, hang-up after close; a
 * child's write wakes a blocked poll. */
static void
readiness(void)
{
	int fds[2];
	expect(pipe(fds) == 0, "pipe");
	int empty = poll1(fds[0], POLLIN);
	int wr = poll1(fds[1], POLLOUT);
	write(fds[1], "abc", 3);
	int full = poll1(fds[0], POLLIN);
	char c[3];
	read(fds[0], c, 3);
	pid_t pid = fork();
	if (pid == 0) {
		for (volatile int i = 0; i < 200000; i++)
			;
		write(fds[1], "z", 1);
		_exit(0);
	}
	struct pollfd p = {fds[0], POLLIN, 0};
	int woke = poll(&p, 1, 10000);
	int status;
	waitpid(pid, &status, 0);
	read(fds[0], c, 1);
	close(fds[1]);
	int hup = poll1(fds[0], POLLIN);
	printf("upipe: poll empty %x writable %x data %x woke %d/%x hangup %x\n", empty, wr,
	    full, woke, p.revents, hup);
	expect(empty == 0 && wr == POLLOUT && full == POLLIN && woke == 1 &&
	    p.revents == POLLIN && hup == (POLLIN | POLLHUP), "poll readiness");
	close(fds[0]);
}

/* Non-blocking fill with 512-byte writes: the buffer grows to 64 KiB,
 * then EAGAIN; fstat and a read see it. */
static void
nonblocking(void)
{
	int fds[2];
	static char block[512];
	expect(pipe(fds) == 0, "pipe");
	int fl = syscall_raw(SYS_fcntl, fds[1], F_GETFL, 0);
	expect(syscall_raw(SYS_fcntl, fds[1], F_SETFL, fl | O_NONBLOCK) == 0, "O_NONBLOCK");
	int total = 0, n;
	while ((n = write(fds[1], block, sizeof(block))) > 0)
		total += n;
	int err = errno;
	struct ustat st;
	memset(&st, 0, sizeof(st));
	int r = syscall_raw(SYS_fstat, fds[0], &st);
	printf("upipe: nonblocking filled %d then errno %d; fstat %d mode %x size %d blksize %u\n",
	    total, err, r, st.mode, (int)st.size, st.blksize);
	expect(total == 65536 && err == EAGAIN, "fill to 64 KiB then EAGAIN");
	expect(r == 0 && st.mode == 0x1000 && st.size == 65536 && st.blksize == 4096,
	    "fstat of a pipe");
	close(fds[0]);
	close(fds[1]);
}

#define SYS_ioctl 54
#define WDIOCPATPAT 0x8004572a
#define FIONREAD 0x4004667f

static int
ioctl_int(int fd, unsigned int cmd, unsigned int value)
{
	return syscall_raw(SYS_ioctl, fd, cmd, &value);
}

/* The small devices through descriptors 3 (null), 4 (zero), 5 (fido),
 * 6 (random, read-write). */
static void
devices(void)
{
	static char big[1 << 20];
	int w = write(3, big, sizeof(big));
	int r = read(3, big, 10);
	printf("upipe: null write %d read %d\n", w, r);
	expect(w == (int)sizeof(big) && r == 0, "null");
	memset(big, 0x5a, 10001);
	int z = read(4, big, 10000);
	int nonzero = 0;
	for (int i = 0; i < 10000; i++)
		nonzero += big[i] != 0;
	printf("upipe: zero read %d nonzero %d next %x\n", z, nonzero, big[10000]);
	expect(z == 10000 && nonzero == 0 && big[10000] == 0x5a, "zero");
	int e1 = ioctl_int(5, WDIOCPATPAT, 0x8400005) < 0 ? errno : 0;
	int e2 = ioctl_int(5, WDIOCPATPAT, 0x100) < 0 ? errno : 0;
	int e3 = ioctl_int(5, WDIOCPATPAT, 0x8000005) < 0 ? errno : 0;
	int e4 = ioctl_int(3, FIONREAD, 0) < 0 ? errno : 0;
	printf("upipe: fido %d %d %d null-ioctl %d\n", e1, e2, e3, e4);
	expect(e1 == 22 && e2 == 22 && e3 == 45 && e4 == 25, "device ioctls");
	/* Not seeded yet: a non-blocking read says so. The close of this root
	 * writer (the device's last) reseeds; the kernel side reads after. */
	int fl = syscall_raw(SYS_fcntl, 6, F_GETFL, 0);
	syscall_raw(SYS_fcntl, 6, F_SETFL, fl | O_NONBLOCK);
	char rnd[64];
	int before = read(6, rnd, sizeof(rnd));
	int before_errno = errno;
	int wr = write(6, "some words to stir the pools with", 33);
	int closed = close(6);
	printf("upipe: random before %d errno %d; wrote %d; closed %d\n", before,
	    before_errno, wr, closed);
	expect(before == -1 && before_errno == EAGAIN && wr == 33 && closed == 0,
	    "random device");
}

int
main(int argc, char **argv)
{
	if (argc < 2)
		return 2;
	if (strcmp(argv[1], "all") == 0) {
		bulk();
		broken();
		readiness();
		nonblocking();
	} else if (strcmp(argv[1], "devices") == 0) {
		devices();
	}
	printf("upipe: %s failures %d\n", argv[1], failures);
	return failures ? 1 : 0;
}
