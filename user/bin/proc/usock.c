/*
 * Sockets from user mode: a local stream pair and a datagram pair across a
 * fork, accept with a backlog (filled until connects are refused), a
 * descriptor passed to a child and read through, descriptors closed while
 * in flight and collected, kqueue readiness, and sendfile of a file on the
 * mounted UFS root with headers, trailers and its errors.
 * Prints what it checks and "usock: done, N failed" at the end.
 */
#include "unet.h"
#include "ukevent.h"

#define SYS_recvmsg 27
#define SYS_sendmsg 28
#define SYS_accept 30
#define SYS_ioctl 54
#define SYS_fcntl 92
#define SYS_socket 97
#define SYS_connect 98
#define SYS_bind 104
#define SYS_listen 106
#define SYS_socketpair 135
#define SYS_sysctl 202
#define SYS_sendfile 393

#define AF_LOCAL 1
#define SCM_RIGHTS 1
#define F_SETFL 4
#define O_NONBLOCK 0x4
#define EBADF 9
#define EBUSY 16
#define EINVAL 22
#define EAGAIN 35
#define ENOTSOCK 38
#define ENOTCONN 57
#define ECONNREFUSED 61
#define SF_NODISKIO 1

struct sockaddr_un { unsigned char len, family; char path[104]; };
struct timespec { int sec; long nsec; };
struct sf_hdtr { struct iovec *headers; int hdr_cnt; struct iovec *trailers; int trl_cnt; };
struct pollfd { int fd; short events; short revents; };
int poll(struct pollfd *fds, unsigned int nfds, int timeout);

#define EXPECT_NAME "usock"
#include "uexpect.h"

static int sys_socket(int d, int t) { return syscall_raw(SYS_socket, d, t, 0); }
static int pair(int type, int sv[2]) { return syscall_raw(SYS_socketpair, AF_LOCAL, type, 0, sv); }
/* Turns a raw call result into 0 or the errno it left. A success gives 0 whatever errno held
   before, so a stale value can't pass for an error. Wrap the call directly, because a later call
   may overwrite errno. */
static int err_of(int r) { return r < 0 ? errno : 0; }

/* Polls no descriptors, so the timeout alone decides when it returns. */
static void
nap(int ms)
{
	(void)poll(0, 0, ms);
}

/* A stream may hand over its data in pieces, so this loops until len bytes have arrived. End of
   file and an error both end it early with the bytes so far; callers detect either by comparing
   the count with what they wanted. */
static int
read_full(int fd, char *buf, int len)
{
	int got = 0;
	while (got < len) {
		int n = read(fd, buf + got, len - got);
		if (n <= 0)
			return got;
		got += n;
	}
	return got;
}

/* An integer sysctl by name, through the name-to-number node {0, 3}. */
static int
sysctl_int(const char *name)
{
	int qmib[2] = {0, 3}, mib[8];
	/* mlen is in bytes both ways: the room in mib going in, the size of the number coming back.
	   The second call wants a count of ints, hence the division below. */
	unsigned int mlen = sizeof mib;
	if (syscall_raw(SYS_sysctl, qmib, 2, mib, &mlen, name, strlen(name)) < 0)
		return -1;
	int v = -1;
	unsigned int vlen = sizeof v;
	if (syscall_raw(SYS_sysctl, mib, mlen / sizeof(int), &v, &vlen, 0, 0) < 0)
		return -1;
	return v;
}

/* Depends on the order of the bytes as well as their values: {1, 2} gives 1 * 31 + 2 = 33, while
   {2, 1} gives 63. Overflow wraps modulo 2^32, the same way in parent and child. */
static unsigned int
sum(const unsigned char *p, int n)
{
	unsigned int s = 0;
	for (int i = 0; i < n; i++)
		s = s * 31 + p[i];
	return s;
}

/* A stream pair across a fork: 40000 bytes one way, an answer back. */
static void
stream_pair(void)
{
	int sv[2];
	expect(pair(SOCK_STREAM, sv) == 0, "stream socketpair");
	static unsigned char buf[40000];
	/* The i >> 8 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is
	   1. A block that is lost or swapped therefore changes the checksum. */
	for (int i = 0; i < (int)sizeof buf; i++)
		buf[i] = (unsigned char)(i * 7 + (i >> 8));
	pid_t pid = fork();
	if (pid == 0) {
		close(sv[0]);
		static unsigned char in[40000];
		int n = read_full(sv[1], (char *)in, sizeof in);
		unsigned int s = sum(in, n);
		write(sv[1], &s, sizeof s);
		_exit(n == (int)sizeof in ? 0 : 1);
	}
	/* The parent has to drop its copy of the child's end. Otherwise the last read below would find
	   the peer still open and block instead of returning 0. */
	close(sv[1]);
	/* The child drains the other end meanwhile, so this blocking write can finish even if the
	   socket buffer is smaller than 40000 bytes. */
	int w = write(sv[0], buf, sizeof buf);
	unsigned int got = 0;
	int r = read_full(sv[0], (char *)&got, sizeof got);
	int st = -1;
	/* Reaping the child first makes sure its end is closed before the end-of-file read. */
	waitpid(pid, &st, 0);
	int match = r == 4 && got == sum(buf, sizeof buf);
	printf("usock: stream wrote %d checksum %s child %d\n", w, match ? "match" : "differs", st);
	expect(w == (int)sizeof buf && match && st == 0, "stream pair");
	char c;
	int eof = read(sv[0], &c, 1);
	printf("usock: stream after peer exit read %d\n", eof);
	expect(eof == 0, "end of file after the peer went");
	close(sv[0]);
}

/* Datagrams keep their boundaries; a short read drops the rest. */
static void
dgram_pair(void)
{
	int dv[2];
	expect(pair(SOCK_DGRAM, dv) == 0, "datagram socketpair");
	pid_t pid = fork();
	if (pid == 0) {
		close(dv[0]);
		write(dv[1], "one", 3);
		write(dv[1], "second", 6);
		write(dv[1], "third!!", 7);
		_exit(0);
	}
	close(dv[1]);
	char buf[32];
	int a = read(dv[0], buf, sizeof buf);
	/* Takes "se" of "second"; the other four bytes go with the datagram. The next read must then
	   return the 7 bytes of "third!!". On a stream it would have begun with "cond". */
	int b = read(dv[0], buf, 2);
	int c = read(dv[0], buf, sizeof buf);
	int st = -1;
	waitpid(pid, &st, 0);
	printf("usock: dgram reads %d %d %d\n", a, b, c);
	expect(a == 3 && b == 2 && c == 7 && st == 0, "datagram boundaries");
	close(dv[0]);
}

/* Fills in a local address and returns the length to pass with it: the two leading bytes plus the
   path without a terminator. "/tmp/usock.l" has 12 characters, so the result is 14. The path must
   fit in the 104 bytes of sa->path. */
static int
named(struct sockaddr_un *sa, const char *path)
{
	memset(sa, 0, sizeof *sa);
	int n = strlen(path);
	memcpy(sa->path, path, n);
	sa->family = AF_LOCAL;
	sa->len = 2 + n;
	return sa->len;
}

/* A listener with backlog 2 takes connections until its queue holds
 * three halves of the backlog, refuses the next, and hands them out in
 * order. */
static void
backlog(void)
{
	struct sockaddr_un sa;
	int len = named(&sa, "/tmp/usock.l");
	int l = sys_socket(AF_LOCAL, SOCK_STREAM);
	int plain = sys_socket(AF_LOCAL, SOCK_STREAM);
	int e = err_of(syscall_raw(SYS_accept, plain, 0, 0));
	printf("usock: accept on a socket not listening errno %d\n", e);
	expect(e == EINVAL, "accept before listen");
	close(plain);
	expect(syscall_raw(SYS_bind, l, &sa, len) == 0, "bind");
	int other = sys_socket(AF_LOCAL, SOCK_STREAM);
	e = err_of(syscall_raw(SYS_bind, other, &sa, len));
	close(other);
	printf("usock: bind to a path in use errno %d\n", e);
	expect(e == 48, "second bind to the path");
	expect(syscall_raw(SYS_listen, l, 2) == 0, "listen");
	int c[8], ok = 0, refused = 0;
	/* Nobody accepts during this loop, so each successful connect stays queued. Three halves of 2
	   is 3, and four connects are expected to succeed: refusal starts only once the queue is
	   longer than 3. Attempts five and six are the refused ones. */
	for (int i = 0; i < 6; i++) {
		c[i] = sys_socket(AF_LOCAL, SOCK_STREAM);
		int r = syscall_raw(SYS_connect, c[i], &sa, len);
		if (r == 0)
			ok++;
		else if (errno == ECONNREFUSED)
			refused++;
		/* Each connected client leaves its index in the stream, which later tells the accepting
		   side whose connection it got. */
		if (r == 0)
			write(c[i], &i, sizeof i);
	}
	printf("usock: backlog 2 connected %d refused %d\n", ok, refused);
	expect(ok == 4 && refused == 2, "full backlog refuses");
	int order = 1;
	/* Accepts exactly as many as connected. The listener still blocks here, so one accept more
	   would hang the test. */
	for (int i = 0; i < ok; i++) {
		struct sockaddr_un peer;
		int plen = sizeof peer;
		int a = syscall_raw(SYS_accept, l, &peer, &plen);
		int who = -1;
		if (a >= 0) {
			read(a, &who, sizeof who);
			close(a);
		}
		/* A failed accept leaves who at -1, which matches no index and clears order for good. */
		order &= who == i;
	}
	/* Set only now, so that accept on the drained queue returns EAGAIN instead of sleeping. */
	syscall_raw(SYS_fcntl, l, F_SETFL, O_NONBLOCK);
	e = err_of(syscall_raw(SYS_accept, l, 0, 0));
	printf("usock: accepted in order %d, then empty errno %d\n", order, e);
	expect(order && e == EAGAIN, "accept order and empty queue");
	for (int i = 0; i < 6; i++)
		close(c[i]);
	close(l);
	/* Closing the listener leaves its name in the file system, and the next run's bind would find
	   the path in use. */
	unlink("/tmp/usock.l");
}

/* Sends one data byte with n descriptors attached, so success returns 1 whatever n is. A nonzero
   claimed replaces the length in the control header while msg_controllen keeps the real size,
   which lets callers build inconsistent messages. The header and n ints must fit in the 64 bytes
   of cbuf. */
static int
send_fds(int s, const int *fds, int n, unsigned int claimed)
{
	char cbuf[64];
	struct cmsghdr *cm = (struct cmsghdr *)cbuf;
	cm->cmsg_len = claimed ? claimed : sizeof *cm + n * sizeof(int);
	cm->cmsg_level = SOL_SOCKET;
	cm->cmsg_type = SCM_RIGHTS;
	memcpy(cbuf + sizeof *cm, fds, n * sizeof(int));
	char byte = 'r';
	struct iovec iov = {&byte, 1};
	struct msghdr m = {0, 0, &iov, 1, cbuf, sizeof *cm + n * sizeof(int), 0};
	return syscall_raw(SYS_sendmsg, s, &m, 0);
}

/* Returns the received descriptor, which the caller then owns, or -1 if the data byte or a rights
   message is absent. The 16 byte minimum is the control header plus one int. */
static int
recv_fd(int s)
{
	char cbuf[64];
	char byte;
	struct iovec iov = {&byte, 1};
	struct msghdr m = {0, 0, &iov, 1, cbuf, sizeof cbuf, 0};
	if (syscall_raw(SYS_recvmsg, s, &m, 0) != 1 || m.msg_controllen < 16)
		return -1;
	struct cmsghdr *cm = (struct cmsghdr *)cbuf;
	if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS)
		return -1;
	int fd;
	memcpy(&fd, cbuf + sizeof *cm, sizeof fd);
	return fd;
}

/* A file opened by the parent is passed to a child, which reads it. */
static void
pass_descriptor(void)
{
	int sv[2], go[2];
	pair(SOCK_STREAM, sv);
	/* The child takes the descriptor only once the parent has counted it
	 * in flight. */
	pair(SOCK_STREAM, go);
	pid_t pid = fork();
	if (pid == 0) {
		close(sv[0]);
		char token;
		(void)read(go[1], &token, 1);
		int fd = recv_fd(sv[1]);
		char magic[4] = {0};
		int n = fd >= 0 ? read(fd, magic, 4) : -1;
		int elf = n == 4 && magic[0] == 0x7f && magic[1] == 'E';
		printf("usock: child got descriptor %s, read %d, %s\n", fd >= 0 ? "yes" : "no", n,
		    elf ? "ELF header" : "wrong bytes");
		_exit(elf ? 0 : 1);
	}
	close(sv[1]);
	int f = open("/sbin/init", O_RDONLY);
	int before = sysctl_int("net.local.inflight");
	int r = send_fds(sv[0], &f, 1, 0);
	int during = sysctl_int("net.local.inflight");
	(void)write(go[0], "g", 1);
	close(go[0]);
	close(go[1]);
	/* The message, or the child's new descriptor once received, holds its own reference to the
	   open file, so the child can still read after this close. */
	close(f);
	int st = -1;
	waitpid(pid, &st, 0);
	int after = sysctl_int("net.local.inflight");
	printf("usock: passed %d in flight %d -> %d -> %d child %d\n", r, before, during, after, st);
	/* Here r is the single data byte sent, not the number of descriptors. */
	expect(r == 1 && during == before + 1 && after == before && st == 0, "descriptor passing");

	close(sv[0]);

	/* Refused messages leave nothing in flight. */
	pair(SOCK_STREAM, sv);
	int g = open("/sbin/init", O_RDONLY);
	/* The first descriptor is valid and the second is not open. The message must fail as a whole,
	   without leaving g counted in flight. */
	int bad[2] = {g, 1000};
	int e1 = err_of(send_fds(sv[0], bad, 2, 0));
	int one = 0;
	/* The header claims two ints while the buffer carries one. Descriptor 0 stands in as a valid
	   one, so only the length can be at fault. */
	int e2 = err_of(send_fds(sv[0], &one, 1, sizeof(struct cmsghdr) + 8));
	/* A length of 11 doesn't even cover the control header. */
	int e3 = err_of(send_fds(sv[0], &one, 1, 11));
	int left = sysctl_int("net.local.inflight");
	close(g);
	printf("usock: bad descriptor %d, claims more %d, short header %d, in flight %d\n", e1, e2,
	    e3, left);
	expect(e1 == EBADF && e2 == EINVAL && e3 == EINVAL && left == before, "refused rights");
	close(sv[0]);
	close(sv[1]);
}

/* A socket sent over itself and closed: only the collector can free it. */
static void
collect_in_flight(void)
{
	int base_open = sysctl_int("kern.ipc.numopensockets");
	int base_flight = sysctl_int("net.local.inflight");
	int sv[2];
	pair(SOCK_STREAM, sv);
	/* What goes in at sv[0] is queued at sv[1], so each socket ends up holding a reference to
	   itself in its own receive queue. After the two closes below, those references alone keep the
	   pair alive, and plain reference counting can't release it. */
	send_fds(sv[0], &sv[1], 1, 0);
	send_fds(sv[1], &sv[0], 1, 0);
	int during = sysctl_int("net.local.inflight");
	close(sv[0]);
	close(sv[1]);
	/* Another local socket going away runs the collector. */
	int t = sys_socket(AF_LOCAL, SOCK_DGRAM);
	close(t);
	int open_now = -1, flight = -1;
	/* Collection may finish after close returns, so the counters are polled up to 100 times, 10 ms
	   apart, about a second in all. */
	for (int i = 0; i < 100; i++) {
		open_now = sysctl_int("kern.ipc.numopensockets");
		flight = sysctl_int("net.local.inflight");
		if (open_now == base_open && flight == base_flight)
			break;
		nap(10);
	}
	/* Differences from the starting values are used, so sockets that were already open don't
	   disturb the result. */
	printf("usock: cycle in flight %d, collected: open %d in flight %d\n",
	    during - base_flight, open_now - base_open, flight - base_flight);
	expect(during - base_flight == 2 && open_now == base_open && flight == base_flight,
	    "collector");
}

/* The zero timeout makes this a poll that does not sleep. With ev null it only registers the
   changes and returns 0; with ev it returns 1 if an event was ready, 0 if not. */
static int
kev(int kq, struct kevent *ch, int nch, struct kevent *ev)
{
	struct timespec zero = {0, 0};
	return syscall_raw(SYS_kevent, kq, ch, nch, ev, ev ? 1 : 0, &zero);
}

/* Read and write filters: empty, data, space, end of file. */
static void
kqueue_readiness(void)
{
	int sv[2];
	pair(SOCK_STREAM, sv);
	/* One queue per filter, so that each answer is that filter's. */
	int kw = syscall_raw(SYS_kqueue);
	int kr = syscall_raw(SYS_kqueue);
	struct kevent rd = {sv[1], EVFILT_READ, EV_ADD, 0, 0, 0};
	struct kevent wr = {sv[0], EVFILT_WRITE, EV_ADD, 0, 0, 0};
	struct kevent ev;
	/* The OR is 0 only if both registrations returned 0. */
	int added = kev(kw, &wr, 1, 0) | kev(kr, &rd, 1, 0);
	int w = kev(kw, 0, 0, &ev);
	/* ev is filled in only when an event came back, so the count is tested before its fields. */
	int wspace = w == 1 && ev.filter == EVFILT_WRITE ? ev.data : 0;
	int empty = kev(kr, 0, 0, &ev);
	write(sv[0], "0123456789", 10);
	int ready = kev(kr, 0, 0, &ev);
	int bytes = ready == 1 && ev.filter == EVFILT_READ ? ev.data : -1;
	close(sv[0]);
	/* The ten bytes are still unread, so the event is ready as before; the EV_EOF flag is what
	   shows that the peer has closed. */
	int eof = kev(kr, 0, 0, &ev);
	int eofflag = eof == 1 && (ev.flags & EV_EOF) != 0;
	printf("usock: kqueue added %d write %d space %d, read empty %d, data %d bytes %d, eof %d "
	    "flag %d\n", added, w, wspace > 0, empty, ready, bytes, eof, eofflag);
	expect(added == 0 && w == 1 && wspace > 0 && empty == 0 && ready == 1 && bytes == 10 &&
	    eof == 1 && eofflag, "kqueue readiness");
	close(sv[1]);
	close(kw);
	close(kr);
}

/* The 64-bit offset travels as two 32-bit arguments, low half first: 1000 becomes 1000 and 0, and
   -1 sets both halves to all ones. */
static int
sendfile_call(int fd, int s, long long off, unsigned int nbytes, struct sf_hdtr *h,
    long long *sbytes, int flags)
{
	return syscall_raw(SYS_sendfile, fd, s, (unsigned int)off, (int)(off >> 32), nbytes, h,
	    sbytes, flags);
}

static unsigned char file[262144];
/* The 64 spare bytes take the headers and trailers, 15 bytes in these tests, and keep the buffer
   larger than anything sent, so the reader stops at end of file and not at a full buffer. */
static unsigned char got[262144 + 64];

/* Sends through a pair to a forked reader; got[] and the count back. */
static int
sendfile_through(int fd, long long off, unsigned int nbytes, struct sf_hdtr *h,
    long long *sbytes, int flags, int *err)
{
	int sv[2];
	pair(SOCK_STREAM, sv);
	/* The child fills its private copy of got[] after the fork, so a second pair brings the count
	   and the bytes back to the parent. */
	int pv[2];
	pair(SOCK_STREAM, pv);
	pid_t pid = fork();
	if (pid == 0) {
		/* If the child kept this copy of the sending end, its read would wait forever for an end
		   of file. */
		close(sv[0]);
		close(pv[0]);
		int n = read_full(sv[1], (char *)got, sizeof got);
		write(pv[1], &n, sizeof n);
		write(pv[1], got, n);
		_exit(0);
	}
	close(sv[1]);
	close(pv[1]);
	*err = err_of(sendfile_call(fd, sv[0], off, nbytes, h, sbytes, flags));
	/* Ends the child's read loop. It has to come before the parent waits for the count, which the
	   child sends only after that loop. */
	close(sv[0]);
	int n = -1;
	read_full(pv[0], (char *)&n, sizeof n);
	if (n > 0)
		read_full(pv[0], (char *)got, n);
	close(pv[0]);
	/* Reap only after the data is read: a child still blocked writing its copy back would never
	   exit. */
	waitpid(pid, 0, 0);
	/* This is what the reader received, independent of the sbytes reported by the kernel. Beyond
	   n, got[] may hold bytes of an earlier call, so callers check n before comparing. */
	return n;
}

static void
sendfile_checks(void)
{
	int fd = open("/sbin/sendfile.data", O_RDONLY);
	struct stat st;
	fstat(fd, &st);
	int size = (int)st.st_size;
	/* The lower bound leaves room for the 5000 bytes at offset 1000 used below, the upper one for
	   the reference copy in file[]. */
	expect(fd >= 0 && size > 8192 && size <= (int)sizeof file, "a file to send");

	/* Nothing of the file is in memory yet: no disk I/O is refused. */
	long long sb = -1;
	int err;
	/* Must stay ahead of the read below, which brings the file into memory. An nbytes of 0 asks
	   for everything from the offset to the end of the file. */
	int n = sendfile_through(fd, 0, 0, 0, &sb, SF_NODISKIO, &err);
	printf("usock: sendfile without disk I/O on a cold file errno %d sent %d\n", err, n);
	expect(err == EBUSY && n == 0, "cold file without disk I/O");

	int rfd = open("/sbin/sendfile.data", O_RDONLY);
	int rd = read_full(rfd, (char *)file, size);
	close(rfd);

	n = sendfile_through(fd, 0, 0, 0, &sb, 0, &err);
	int same = n == size && memcmp(got, file, size) == 0;
	printf("usock: sendfile whole file errno %d sbytes %s bytes %s\n", err,
	    sb == size ? "= size" : "differ", same ? "match" : "differ");
	expect(rd == size && err == 0 && sb == size && same, "whole file");

	/* Now in memory: the same call without disk I/O succeeds. */
	n = sendfile_through(fd, 0, 0, 0, &sb, SF_NODISKIO, &err);
	printf("usock: sendfile without disk I/O on a warm file errno %d\n", err);
	expect(err == 0 && n == size && memcmp(got, file, size) == 0, "warm file");

	/* Headers and trailers around an unaligned part of the file. */
	struct iovec hv[2] = {{"HEAD", 4}, {"er:", 3}};
	struct iovec tv[1] = {{":trailer", 8}};
	struct sf_hdtr h = {hv, 2, tv, 1};
	n = sendfile_through(fd, 1000, 5000, &h, &sb, 0, &err);
	/* The 7 header bytes come first, then 5000 from the file, so the trailer starts at 5007 and
	   the total is 5015. sbytes must count all three parts. */
	int framed = n == 7 + 5000 + 8 && memcmp(got, "HEADer:", 7) == 0 &&
	    memcmp(got + 7, file + 1000, 5000) == 0 && memcmp(got + 5007, ":trailer", 8) == 0;
	printf("usock: sendfile header, 5000 bytes at 1000, trailer: errno %d sbytes %d %s\n", err,
	    (int)sb, framed ? "framed" : "wrong");
	expect(err == 0 && sb == 5015 && framed, "headers and trailers");

	/* The old entry point counts the same bytes. */
	int sv[2];
	pair(SOCK_STREAM, sv);
	sb = -1;
	/* Expects 7 + 100 + 8 = 115. Nobody reads sv[1], so these few bytes simply have to fit in the
	   socket buffer. */
	err = err_of(syscall_raw(336, fd, sv[0], 0, 0, 100, &h, &sb, 0));
	printf("usock: old sendfile errno %d sbytes %d\n", err, (int)sb);
	expect(err == 0 && sb == 115, "old entry point count");
	close(sv[0]);
	close(sv[1]);

	/* At the end of the file only the header and trailer go. */
	n = sendfile_through(fd, size, 0, &h, &sb, 0, &err);
	printf("usock: sendfile at the end of the file errno %d sent %d sbytes %d\n", err, n,
	    (int)sb);
	expect(err == 0 && n == 15 && sb == 15 && memcmp(got, "HEADer::trailer", 15) == 0,
	    "end of file");

	/* The errors. */
	int dv[2];
	pair(SOCK_DGRAM, dv);
	/* Each call from here on has one thing wrong with it, so each errno can be tied to a single
	   cause. */
	int e_dgram = err_of(sendfile_call(fd, dv[0], 0, 0, 0, 0, 0));
	int lone = sys_socket(AF_LOCAL, SOCK_STREAM);
	int e_unconn = err_of(sendfile_call(fd, lone, 0, 0, 0, 0, 0));
	pair(SOCK_STREAM, sv);
	int e_neg = err_of(sendfile_call(fd, sv[0], -1, 0, 0, 0, 0));
	int e_notsock = err_of(sendfile_call(fd, fd, 0, 0, 0, 0, 0));
	int e_sockfile = err_of(sendfile_call(dv[1], sv[0], 0, 0, 0, 0, 0));
	int e_badfd = err_of(sendfile_call(999, sv[0], 0, 0, 0, 0, 0));
	struct iovec many[1];
	/* The count alone has to bring the refusal: many has one entry, and it is left unset. */
	struct sf_hdtr toolong = {many, 1025, 0, 0};
	int e_vec = err_of(sendfile_call(fd, sv[0], 0, 0, &toolong, 0, 0));
	printf("usock: sendfile errors dgram %d unconnected %d offset -1 %d not a socket %d "
	    "not a file %d bad fd %d 1025 headers %d\n", e_dgram, e_unconn, e_neg, e_notsock,
	    e_sockfile, e_badfd, e_vec);
	expect(e_dgram == EINVAL && e_unconn == ENOTCONN && e_neg == EINVAL &&
	    e_notsock == ENOTSOCK && e_sockfile == EINVAL && e_badfd == EBADF && e_vec == EINVAL,
	    "sendfile errors");
	close(dv[0]);
	close(dv[1]);
	close(lone);
	close(sv[0]);
	close(sv[1]);
	close(fd);
}

int
main(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	/* Taken before the first test, so the comparison at the end catches a socket leaked by any of
	   them, including a cycle the collector missed. */
	int base = sysctl_int("kern.ipc.numopensockets");
	stream_pair();
	dgram_pair();
	backlog();
	pass_descriptor();
	collect_in_flight();
	kqueue_readiness();
	sendfile_checks();
	int open_now = sysctl_int("kern.ipc.numopensockets");
	printf("usock: sockets left open %d\n", open_now - base);
	expect(open_now == base, "every socket closed");
	printf("usock: done, %d failed\n", failures);
	return failures != 0;
}
