/*
 * The jail and descriptor-device test program, run as process 1 from a
 * root volume that holds /etc/data and a jail tree under /jail. It checks
 * the fd/N devices, a kevent on a vnode, and what a jailed process sees:
 * its own host name, only its root's mount, only its own processes, no
 * signals to the outside. It prints "ujail: done, N failed" at the end.
 */
#include "ulib.h"
#include "ukevent.h"

#define EPERM 1
#define ENOENT 2
#define ESRCH 3
#define EBADF 9
#define EACCES 13
#define SYS_getrlimit 194
#define SYS_setrlimit 195
#define SYS_jail 338
#define SYS_fstatfs 397
#define MNT_NOWAIT 2
#define SEEK_CUR 1

int pipe(int fds[2]);

struct tspec {
	long sec, nsec;
};
/* The kernel reads this record straight from user memory, so the order and widths of its fields
   are part of the system call's interface. */
struct jail_req {
	unsigned int version;
	const char *path;
	const char *hostname;
	unsigned int ip;
};
/* The statistics record: 472 bytes, the mounted-on name at 384. */
struct fsstat {
	char head[384];
	char mntonname[88];
};
/* One entry of security.jail.list: 4 + 4 + 1024 + 256 + 4 = 1292 bytes. jail_checks compares the
   returned length with this size, so a field changed here breaks that check as well as the
   decoding. */
struct xprison {
	int version, id;
	char path[1024];
	char host[256];
	unsigned int ip;
};

#define EXPECT_NAME "ujail"
#include "uexpect.h"

/* A failure comes back as -100 - errno, so it cannot pass for a real 0 or 1: errno 2 gives -102. */
static int
read_int(const char *name)
{
	int v = -1;
	size_t len = sizeof(v);
	if (sysctlbyname(name, &v, &len, 0, 0) != 0)
		return -100 - errno;
	return v;
}

/* A failed read leaves an empty string, which makes the callers' name comparisons fail instead of
   reading stale bytes. */
static void
read_hostname(char *buf, size_t size)
{
	size_t len = size;
	memset(buf, 0, size);
	if (sysctlbyname("kern.hostname", buf, &len, 0, 0) != 0)
		buf[0] = '\0';
}

static int
kevent(int kq, const struct kevent *ch, int nch, struct kevent *ev, int nev, const struct tspec *ts)
{
	return syscall_raw(SYS_kevent, kq, ch, nch, ev, nev, ts);
}

static void
kev_set(struct kevent *k, int ident, short filter, unsigned short flags, unsigned int fflags)
{
	memset(k, 0, sizeof(*k));
	k->ident = ident;
	k->filter = filter;
	k->flags = flags;
	k->fflags = fflags;
}

/* fd/N: a duplicate that shares the offset, no more access than the
 * source, and a bad descriptor when N is closed. */
static void
descriptor_devices(void)
{
	/* open hands out the lowest free number, so freeing 0 makes the file descriptor 0, the one
	   that /dev/fd/0 and /dev/stdin name. */
	close(0);
	int src = open("/etc/data", O_RDONLY);
	expect(src == 0, "/etc/data as descriptor 0");
	int rw = open("/dev/fd/0", O_RDWR);
	int rw_err = errno;
	int dup = open("/dev/fd/0", O_RDONLY);
	char buf[8];
	int got = read(dup, buf, 4);
	/* A seek by 0 from the current place only reports the offset. The four bytes were read through
	   dup, so 4 here proves that both descriptors share one open file; a separate open would leave
	   0. */
	int shared = lseek(0, 0, SEEK_CUR);
	int alias = open("/dev/stdin", O_RDONLY);
	int alias_off = lseek(alias, 0, SEEK_CUR);
	printf("ujail: fd/0 read-write %d errno %d; read-only %d read %d offset of 0 %d; stdin %d offset %d\n",
	    rw, rw_err, dup >= 3, got, shared, alias >= 3, alias_off);
	expect(rw == -1 && rw_err == EACCES, "fd/0 read-write of a read-only source");
	expect(dup >= 3 && got == 4 && shared == 4, "fd/0 shares the source's offset");
	expect(alias >= 3 && alias_off == 4, "stdin is fd/0");
	close(dup);
	close(alias);
	int out = open("/dev/fd/1", O_WRONLY);
	static const char line[] = "ujail: written through fd/1\n";
	int wrote = write(out, line, sizeof(line) - 1);
	expect(out >= 3 && wrote == (int)sizeof(line) - 1, "write through fd/1");
	close(out);

	pid_t pid = fork();
	/* The child gives up descriptor 2 so that the parent keeps its own. If the failed open held on
	   to the slot, the next open would return 3 and the child would exit with 1, seen as wait
	   status 256. */
	if (pid == 0) {
		close(2);
		int r = open("/dev/fd/2", O_RDONLY);
		int err = errno;
		int next = open("/etc/data", O_RDONLY);
		/* The failed open left slot 2 free. */
		_exit(r == -1 && err == EBADF && next == 2 ? 0 : 1);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	printf("ujail: fd/2 while 2 is closed: child status %d\n", status);
	expect(status == 0, "fd/2 of a closed descriptor is EBADF and leaves it free");
	/* Descriptor 0 stays free from here on, so a later call may be given 0; vnode_events therefore
	   accepts a queue number of 0. */
	close(0);
}

/* A kevent on a file: the read filter reports the bytes left to read. */
static void
vnode_events(void)
{
	int kq = syscall_raw(SYS_kqueue);
	int fd = open("/etc/data", O_RDONLY);
	struct kevent ch[2], ev[2];
	struct tspec zero = {0, 0};
	kev_set(&ch[0], fd, EVFILT_READ, EV_ADD, 0);
	kev_set(&ch[1], fd, EVFILT_VNODE, EV_ADD, NOTE_DELETE | NOTE_WRITE);
	/* One call adds both filters and polls with a zero timeout. Nothing writes or deletes the
	   file, so only the read filter may report, with all 100 bytes still ahead. */
	int n1 = kevent(kq, ch, 2, ev, 2, &zero);
	int d1 = n1 == 1 && ev[0].filter == EVFILT_READ ? ev[0].data : -1;
	char buf[64];
	int got = read(fd, buf, 40);
	/* The filter was added without EV_CLEAR, so it reports again while bytes remain, with a fresh
	   count: 100 - 40 = 60. */
	int n2 = kevent(kq, 0, 0, ev, 2, &zero);
	int d2 = n2 == 1 ? ev[0].data : -1;
	while (read(fd, buf, sizeof(buf)) > 0)
		continue;
	int n3 = kevent(kq, 0, 0, ev, 2, &zero);
	close(fd);
	/* Closing the file removes its filters from the queue, so this poll must find nothing. */
	int n4 = kevent(kq, 0, 0, ev, 2, &zero);
	kev_set(&ch[0], fd, EVFILT_READ, EV_ADD, 0);
	/* With no room for events, a failed change comes back as -1 and errno rather than as an error
	   event in the list. */
	int again = kevent(kq, ch, 1, 0, 0, &zero);
	int again_err = errno;
	printf("ujail: vnode kevent %d data %d; after %d bytes %d data %d; at end %d; closed %d; re-add %d errno %d\n",
	    n1, d1, got, n2, d2, n3, n4, again, again_err);
	expect(kq >= 0 && n1 == 1 && d1 == 100, "read filter on a 100-byte file");
	expect(got == 40 && n2 == 1 && d2 == 60, "read filter follows the offset");
	expect(n3 == 0 && n4 == 0, "no event at the end or after close");
	expect(again == -1 && again_err == EBADF, "a closed descriptor cannot be added");
	close(kq);
}

/* A null buffer asks only for the number of mounts; otherwise at most max records are filled in
   and their number is returned. */
static int
count_mounts(struct fsstat *buf, int max)
{
	return getfsstat(buf, buf ? (long)(max * sizeof(*buf)) : 0, MNT_NOWAIT);
}

/* The jailed side: runs in the jail, reports its ID through `up`, and
 * waits on `down` for the parent's look at the jail list. */
static void
jailed_child(pid_t outsider, int up, int down, int devdir)
{
	struct jail_req req = {0, "/jail", "cell1", 0x0a000001};
	/* The calling process itself enters the jail and cannot leave it, which is why this runs in a
	   forked child. Paths from here on start at /jail, and children forked later are jailed too. */
	int jid = syscall_raw(SYS_jail, &req);
	expect(jid >= 1, "jail");
	char host[256];
	read_hostname(host, sizeof(host));
	int jailed = read_int("security.jail.jailed");
	printf("ujail: in jail %d: jailed %d hostname %s\n", jid, jailed, host);
	expect(jailed == 1 && strcmp(host, "cell1") == 0, "jail's own host name");
	static const char rename[] = "cell2";
	int rn = sysctlbyname("kern.hostname", 0, 0, rename, sizeof(rename));
	int rn_err = errno;
	printf("ujail: in jail: rename %d errno %d\n", rn, rn_err);
	expect(rn == -1 && rn_err == EPERM, "renaming needs a privilege no jail has");

	struct fsstat fs[8];
	int n = count_mounts(0, 0);
	int m = count_mounts(fs, 8);
	struct fsstat dev;
	/* devdir was opened before the jail was entered, so the descriptor still works although its
	   mount lies outside the jail's root. */
	int d = syscall_raw(SYS_fstatfs, devdir, &dev);
	printf("ujail: in jail: mounts %d/%d shown as %s; /dev outside seen as %s\n",
	    n, m, m >= 1 ? fs[0].mntonname : "-", d == 0 ? dev.mntonname : "-");
	expect(n == 1 && m == 1 && strcmp(fs[0].mntonname, "/") == 0, "only the jail root's mount");
	expect(d == 0 && strcmp(dev.mntonname, "[restricted]") == 0, "another mount is restricted");

	/* Signal 0 delivers nothing and only tests whether the target can be found and signalled.
	   ESRCH, unlike EPERM, hides that the process exists. */
	int k_init = kill(1, 0);
	int e_init = errno;
	int k_out = kill(outsider, SIGTERM);
	int e_out = errno;
	pid_t own = fork();
	if (own == 0) {
		for (;;)
			syscall_raw(240, &(struct tspec){1, 0}, 0);	/* nanosleep */
	}
	int k_own = kill(own, 0);
	kill(own, SIGKILL);
	/* This child is in the jail as well. It must be gone before we exit, or the jail would outlive
	   us and the parent's last look at the list would not be empty. */
	waitpid(own, 0, 0);
	printf("ujail: in jail: kill init %d errno %d; outsider %d errno %d; own child %d\n",
	    k_init, e_init, k_out, e_out, k_own);
	expect(k_init == -1 && e_init == ESRCH, "init is invisible");
	expect(k_out == -1 && e_out == ESRCH, "no signal to a process outside");
	expect(k_own == 0, "own child visible");

	size_t len = 0;
	int l = sysctlbyname("security.jail.list", 0, &len, 0, 0);
	/* "/" is the jail's own root: the lookup passes, the attach is refused. */
	struct jail_req inner = {0, "/", "cell9", 0};
	int again = syscall_raw(SYS_jail, &inner);
	int again_err = errno;
	int sbin = open("/sbin/ujail", O_RDONLY);
	int sbin_err = errno;
	int data = open("/etc/data", O_RDONLY);
	char buf[16];
	memset(buf, 0, sizeof(buf));
	/* "inside\n" is 7 bytes, and the cleared 16-byte buffer keeps it terminated. The text also
	   supplies the newline that the next printf leaves out. */
	int got = read(data, buf, 7);
	printf("ujail: in jail: list %d length %d; jail again %d errno %d; /sbin/ujail %d errno %d; /etc/data %d %s",
	    l, (int)len, again, again_err, sbin, sbin_err, got, buf);
	expect(l == 0 && len == 0, "an empty jail list inside");
	expect(again == -1 && again_err == EPERM, "no jail inside a jail");
	expect(sbin == -1 && sbin_err == ENOENT && got == 7 && strcmp(buf, "inside\n") == 0,
	    "the jail's root is its own");
	/* Sent only after the checks, this wakes the parent; the read that follows keeps the jail
	   alive while the parent lists it. */
	write(up, &jid, sizeof(jid));
	char c;
	read(down, &c, 1);
	_exit(failures);
}

static void
jail_checks(void)
{
	static const char name[] = "host0";
	expect(sysctlbyname("kern.hostname", 0, 0, name, sizeof(name)) == 0, "set host name");
	struct fsstat fs[8];
	int outside = count_mounts(fs, 8);
	expect(outside >= 2, "at least the root and /dev are mounted");
	/* Forked before the jailed child so that its process id can be handed over as a target outside
	   the jail. It sleeps until killed below. */
	pid_t outsider = fork();
	if (outsider == 0) {
		for (;;)
			syscall_raw(240, &(struct tspec){1, 0}, 0);
	}
	int up[2], down[2];
	expect(pipe(up) == 0 && pipe(down) == 0, "pipes");
	int devdir = open("/dev", O_RDONLY);
	pid_t child = fork();
	if (child == 0)
		jailed_child(outsider, up[1], down[0], devdir);
	int jid = -1;
	int r = read(up[0], &jid, sizeof(jid));
	/* Room for two records, so that an unexpected second jail would show as a length other than
	   1292. */
	struct xprison xp[2];
	size_t len = sizeof(xp);
	memset(xp, 0, sizeof(xp));
	int l = sysctlbyname("security.jail.list", xp, &len, 0, 0);
	char host[256];
	read_hostname(host, sizeof(host));
	int jailed = read_int("security.jail.jailed");
	printf("ujail: outside: mounts %d; list %d of %d bytes: id %d path %s host %s ip %x; jailed %d hostname %s\n",
	    outside, l, (int)len, xp[0].id, xp[0].path, xp[0].host, xp[0].ip, jailed, host);
	expect(r == 4 && l == 0 && len == sizeof(xp[0]) && xp[0].version == 1 && xp[0].id == jid &&
	    strcmp(xp[0].path, "/jail") == 0 && strcmp(xp[0].host, "cell1") == 0 &&
	    xp[0].ip == 0x0a000001, "the jail list outside");
	expect(jailed == 0 && strcmp(host, "host0") == 0, "the host keeps its name");
	/* Release the child only now: once it exits, the jail and its list entry go away. */
	write(down[1], "x", 1);
	int status = -1;
	waitpid(child, &status, 0);
	/* The jailed child sent a real SIGTERM, so finding this process still there shows that the
	   signal was not delivered. */
	int alive = kill(outsider, 0);
	kill(outsider, SIGKILL);
	waitpid(outsider, 0, 0);
	/* The earlier call overwrote len with the size it returned, so the capacity has to be set
	   again. */
	len = sizeof(xp);
	l = sysctlbyname("security.jail.list", xp, &len, 0, 0);
	printf("ujail: jailed child status %d; outsider alive %d; list after %d bytes\n", status,
	    alive, (int)len);
	expect(status == 0, "the jailed child's checks");
	expect(alive == 0, "the outsider survived");
	expect(l == 0 && len == 0, "the jail is gone with its last process");
}

/* The time page follows a process into its forked children. */
static void
time_page_after_fork(void)
{
	int one = 1, at = 0;
	size_t len = sizeof(at);
	/* The call passes 1 in and gets the page's address back in at. It comes before the fork
	   because the child is to inherit the mapping. */
	int r = sysctlbyname("vm.kushmem", &at, &len, &one, sizeof(one));
	pid_t pid = fork();
	if (pid == 0) {
		volatile unsigned short *magic = (volatile unsigned short *)0xbfbff000;
		/* If the page were not mapped in the child, this load would kill it, and the status would
		   be nonzero just as for a wrong value. */
		_exit(*magic == 0x1234 ? 0 : 1);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	printf("ujail: time page at %x: forked child status %d\n", r == 0 ? at : 0, status);
	expect(r == 0 && at == (int)0xbfbff000 && status == 0, "a forked child reads the time page");
}

/* The stack soft limit: lowered, the stack beyond it faults; raised
 * again, the same depth runs. */
struct rlim64 {
	long long cur, max;
};

/* The volatile writes at both ends make each frame really use its 1024 bytes, and the work after
   the recursive call keeps it from becoming a loop. Both ends hold the same value, so the sum is 0
   at any depth. */
static int
deep(int n)
{
	volatile char frame[1024];
	frame[0] = (char)n;
	frame[1023] = (char)n;
	return n == 0 ? 0 : deep(n - 1) + frame[0] - frame[1023];
}

/* Returns the raw wait status; raised == 0 skips the second change. Exit codes 20 to 22 tell which
   limit call failed, and 23 means a wrong sum. The fork keeps the limit and the fault away from
   process 1. */
static int
stack_child(long long lowered, long long raised)
{
	pid_t pid = fork();
	if (pid == 0) {
		struct rlim64 r;
		if (syscall_raw(SYS_getrlimit, 3, &r) != 0)
			_exit(20);
		/* Only the soft limit changes; the hard limit goes back as it was read, which leaves room
		   to raise the soft one again. */
		r.cur = lowered;
		if (syscall_raw(SYS_setrlimit, 3, &r) != 0)
			_exit(21);
		if (raised != 0) {
			r.cur = raised;
			if (syscall_raw(SYS_setrlimit, 3, &r) != 0)
				_exit(22);
		}
		_exit(deep(512) == 0 ? 0 : 23);	/* about 512 KiB of stack */
	}
	int status = -1;
	waitpid(pid, &status, 0);
	return status;
}

static void
stack_limit(void)
{
	/* deep(512) makes 513 frames, at least 525312 bytes: well past 131072, so this child must
	   fault, yet within the 1048576 of the next one. */
	int low = stack_child(128 * 1024, 0);
	int again = stack_child(128 * 1024, 1024 * 1024);
	printf("ujail: stack limit 128 KiB: signal %d; raised to 1 MiB: status %d\n", low & 0x7f,
	    again);
	/* The low seven bits of a wait status hold the signal. A child that exits with 20 has status
	   5120, whose low bits are 0, so a failed setup does not pass for a fault. */
	expect((low & 0x7f) == 11, "a stack past a lowered limit faults");
	expect(again == 0, "a raised limit gives the stack back");
}

int
main(void)
{
	take_console();
	printf("ujail: start\n");
	descriptor_devices();
	vnode_events();
	jail_checks();
	time_page_after_fork();
	stack_limit();
	printf("ujail: done, %d failed\n", failures);
	/* Process 1 must not exit, so the program stays here after its report. */
	ulib_stay();
}
