/*
 * Process services from user mode: a tracer steps a child through a few
 * system calls and reads and writes its registers and memory; a trace
 * file is written by the kernel and its records decoded here; the process
 * list is read back and checked against what this program and its
 * children know of themselves; accounting records are written at exit and
 * decoded. Each check prints "uproctrace: <what> ok" or "... FAILED".
 */
#include "ulib.h"

int pipe(int fds[2]);

#define SYS_ptrace 26
#define SYS_ktrace 45
#define SYS_acct 51
#define SYS_getuid 24
#define SYS_sysctl 202
#define SYS_nanosleep 240
#define SYS_utrace 335

#define PT_TRACE_ME 0
#define PT_READ_D 2
#define PT_WRITE_D 5
#define PT_CONTINUE 7
#define PT_KILL 8
#define PT_STEP 9
#define PT_ATTACH 10
#define PT_DETACH 11
#define PT_IO 12
#define PT_LWPINFO 13
#define PT_GETNUMLWPS 14
#define PT_TO_SCE 20
#define PT_TO_SCX 21
#define PT_GETREGS 33
#define PT_SETREGS 34

#define SIGTRAP 5

struct reg {
	unsigned int r_fs, r_es, r_ds, r_edi, r_esi, r_ebp, r_isp, r_ebx, r_edx, r_ecx, r_eax;
	unsigned int r_trapno, r_err, r_eip, r_cs, r_eflags, r_esp, r_ss, r_gs;
};
struct ptrace_io_desc {
	int piod_op;
	void *piod_offs;
	void *piod_addr;
	unsigned int piod_len;
};
struct lwpinfo {
	int pl_lwpid, pl_event, pl_flags;
};

#define EXPECT_NAME "uproctrace"
#include "uexpect.h"

/* The call fails with the given errno. */
static void
check_err(const char *what, int ret, int err)
{
	int ok = ret == -1 && errno == err;
	if (!ok)
		printf("uproctrace: %s gave %d errno %d\n", what, ret, errno);
	printf("uproctrace: %s -> errno %d %s\n", what, err, ok ? "ok" : "FAILED");
	if (!ok)
		failures++;
}

static int
ptrace(int req, int pid, void *addr, int data)
{
	return syscall_raw(SYS_ptrace, req, pid, addr, data);
}

static int
getuid(void)
{
	return syscall_raw(SYS_getuid);
}

static int
sysctl(int *name, unsigned int namelen, void *old, size_t *oldlen, const void *new,
    size_t newlen)
{
	return syscall_raw(SYS_sysctl, name, namelen, old, oldlen, new, newlen);
}

static void
nap(int ms)
{
	int ts[2] = {0, ms * 1000000};
	(void)syscall_raw(SYS_nanosleep, ts, 0);
}

static int
is_stopped(int st, int sig)
{
	return (st & 0xff) == 0x7f && ((st >> 8) & 0xff) == sig;
}

static int
strneq(const char *a, const char *b, size_t n)
{
	return memcmp(a, b, n) == 0;
}

/* ---- Process tracing ---- */

volatile int marker = 0x1234;
volatile char block[64] = "block transfer source";

static void
traced_child(void)
{
	if (ptrace(PT_TRACE_ME, 0, 0, 0) != 0)
		_exit(20);
	kill(getpid(), SIGSTOP);
	/* The tracer steps over a few instructions, then stops us at the
	 * entry and exit of this call. */
	(void)getpid();
	_exit(marker == 0x5678 && block[0] == 'X' ? 7 : 8);
}

static void
test_ptrace(void)
{
	int st;
	pid_t pid = fork();
	if (pid == 0)
		traced_child();
	check("traced child stops with SIGSTOP", waitpid(pid, &st, 0) == pid && is_stopped(st, SIGSTOP));

	errno = 0;
	int word = ptrace(PT_READ_D, pid, (void *)&marker, 0);
	check("read word", word == 0x1234 && errno == 0);
	check("write word", ptrace(PT_WRITE_D, pid, (void *)&marker, 0x5678) == 0);
	check("read back written word", ptrace(PT_READ_D, pid, (void *)&marker, 0) == 0x5678);
	check_err("read unmapped word", ptrace(PT_READ_D, pid, (void *)0x1000, 0), 14);
	check_err("read kernel word", ptrace(PT_READ_D, pid, (void *)0xc0400000, 0), 14);

	char buf[64];
	struct ptrace_io_desc io = {1, (void *)block, buf, sizeof(buf)};
	check("block read", ptrace(PT_IO, pid, &io, 0) == 0 && io.piod_len == sizeof(buf) &&
	    memcmp(buf, "block transfer source", 21) == 0);
	buf[0] = 'X';
	struct ptrace_io_desc wio = {2, (void *)block, buf, 1};
	check("block write", ptrace(PT_IO, pid, &wio, 0) == 0 && wio.piod_len == 1);
	struct ptrace_io_desc bad = {9, (void *)block, buf, 1};
	check_err("block transfer with a bad operation", ptrace(PT_IO, pid, &bad, 0), 22);
	struct ptrace_io_desc short_io = {1, (void *)0xbfbfe000, buf, sizeof(buf)};
	int r = ptrace(PT_IO, pid, &short_io, 0);
	check("block read past the mapped stack stops short",
	    (r == 0 && short_io.piod_len < sizeof(buf)) || (r == -1 && errno == 14));

	struct reg regs;
	check("get registers", ptrace(PT_GETREGS, pid, &regs, 0) == 0);
	check("registers: user program counter and stack",
	    regs.r_eip > 0x1000 && regs.r_eip < 0xbf000000 && regs.r_esp > 0xbf000000 &&
	    regs.r_esp < 0xbfc00000 && (regs.r_cs & 3) == 3);
	check("set registers unchanged", ptrace(PT_SETREGS, pid, &regs, 0) == 0);
	struct reg evil = regs;
	evil.r_cs &= ~3u;
	check_err("set registers with a kernel code selector", ptrace(PT_SETREGS, pid, &evil, 0), 22);

	struct lwpinfo pl = {-1, -1, -1};
	check("thread information, 4 bytes", ptrace(PT_LWPINFO, pid, &pl, 4) == 0 &&
	    pl.pl_lwpid >= 100000 && pl.pl_event == -1);
	check_err("thread information of 13 bytes", ptrace(PT_LWPINFO, pid, &pl, 13), 22);
	check("number of threads", ptrace(PT_GETNUMLWPS, pid, 0, 0) == 1);
	check_err("machine request 64", ptrace(64, pid, 0, 0), 22);
	check_err("unknown request 30", ptrace(30, pid, 0, 0), 22);
	check_err("continue with signal 129", ptrace(PT_CONTINUE, pid, (void *)1, 129), 22);
	check_err("unknown request 3", ptrace(3, pid, 0, 0), 22);

	unsigned int eip = regs.r_eip;
	int steps_ok = 1;
	for (int i = 0; i < 3; i++) {
		if (ptrace(PT_STEP, pid, (void *)1, 0) != 0 || waitpid(pid, &st, 0) != pid ||
		    !is_stopped(st, SIGTRAP) || ptrace(PT_GETREGS, pid, &regs, 0) != 0 ||
		    regs.r_eip == eip) {
			steps_ok = 0;
			break;
		}
		eip = regs.r_eip;
	}
	check("three single steps, each a new program counter", steps_ok);

	check("run to the next system-call entry", ptrace(PT_TO_SCE, pid, (void *)1, 0) == 0 &&
	    waitpid(pid, &st, 0) == pid && is_stopped(st, SIGTRAP));
	check("entry registers: getpid's number", ptrace(PT_GETREGS, pid, &regs, 0) == 0 &&
	    regs.r_eax == 20);
	check("run to the system-call exit", ptrace(PT_TO_SCX, pid, (void *)1, 0) == 0 &&
	    waitpid(pid, &st, 0) == pid && is_stopped(st, SIGTRAP));
	check("exit registers: getpid's result", ptrace(PT_GETREGS, pid, &regs, 0) == 0 &&
	    regs.r_eax == (unsigned int)pid);
	check("detach", ptrace(PT_DETACH, pid, (void *)1, 0) == 0);
	check("child saw the written memory", waitpid(pid, &st, 0) == pid && WIFEXITED(st) &&
	    WEXITSTATUS(st) == 7);

	/* Attach to a running child, then kill it. */
	pid = fork();
	if (pid == 0) {
		for (;;)
			nap(10);
	}
	check_err("attach to oneself", ptrace(PT_ATTACH, getpid(), 0, 0), 22);
	check_err("read from an untraced child", ptrace(PT_READ_D, pid, (void *)&marker, 0), 1);
	check("attach", ptrace(PT_ATTACH, pid, 0, 0) == 0);
	check("attached child stops", waitpid(pid, &st, 0) == pid && is_stopped(st, SIGSTOP));
	check_err("attach twice", ptrace(PT_ATTACH, pid, 0, 0), 16);
	check("kill", ptrace(PT_KILL, pid, 0, 0) == 0);
	check("killed child dies of SIGKILL", waitpid(pid, &st, 0) == pid && WTERMSIG(st) == 9);
	check_err("unknown thread ID", ptrace(PT_READ_D, 999999, (void *)&marker, 0), 3);
}

/* The numeric name of a sysctl; its length in words, or -1. */
static int
sysctl_oid(const char *name, int *oid, int max)
{
	int n2o[2] = {0, 3};
	size_t len = (size_t)max * 4;
	if (sysctl(n2o, 2, oid, &len, name, strlen(name)) != 0)
		return -1;
	return (int)(len / 4);
}

/* ---- Kernel tracing ---- */

#define KTR_SYSCALL 1
#define KTR_SYSRET 2
#define KTR_NAMEI 3
#define KTR_GENIO 4
#define KTR_PSIG 5
#define KTR_CSW 6
#define KTR_USER 7
#define KTRFAC_ALL ((1 << 1) | (1 << 2) | (1 << 3) | (1 << 4) | (1 << 5) | (1 << 6) | (1 << 7))
#define KTRFAC_INHERIT 0x40000000

struct ktr_header {
	int ktr_len;
	unsigned short ktr_type;
	unsigned short ktr_pad;
	int ktr_pid;
	char ktr_comm[20];
	int ktr_sec, ktr_usec;
	int ktr_tid;
};

static int
ktrace(const char *path, int ops, int facs, int pid)
{
	return syscall_raw(SYS_ktrace, path, ops, facs, pid);
}

static volatile int got_usr1;

static void
on_usr1(int sig, void *info, void *ctx)
{
	(void)info;
	(void)ctx;
	got_usr1 = sig;
}

static unsigned char tracebuf[16384];

static void
test_ktrace(void)
{
	const char *file = "/ktrace.out";
	int fd = open(file, O_CREAT | O_TRUNC | O_RDWR, 0644);
	check("create the trace file", fd >= 0);
	close(fd);
	check_err("ktrace set without facilities", ktrace(file, 0, 0, getpid()), 22);
	check_err("ktrace to a directory", ktrace("/", 0, KTRFAC_ALL, getpid()), 13);
	check_err("ktrace of a missing process", ktrace(file, 0, KTRFAC_ALL, 99998), 3);
	check("utrace without tracing records nothing", syscall_raw(SYS_utrace, "x", 1) == 0);

	int pool[8];
	int plen = sysctl_oid("kern.ktrace.request_pool", pool, 8);
	unsigned int size = 0, old = 0, want = 150;
	size_t len = sizeof(size);
	check("kern.ktrace.request_pool is 100", plen > 0 &&
	    sysctl(pool, plen, &size, &len, 0, 0) == 0 && size == 100);
	len = sizeof(old);
	check("growing the pool reports the old size", plen > 0 &&
	    sysctl(pool, plen, &old, &len, &want, sizeof(want)) == 0 && old == 100);
	len = sizeof(size);
	check("the pool grew", sysctl(pool, plen, &size, &len, 0, 0) == 0 && size == 150);
	want = 100;
	check("shrinking the pool", sysctl(pool, plen, 0, 0, &want, sizeof(want)) == 0);
	int gio[8];
	int glen = sysctl_oid("kern.ktrace.genio_size", gio, 8);
	len = sizeof(size);
	check("kern.ktrace.genio_size is 4096", glen > 0 &&
	    sysctl(gio, glen, &size, &len, 0, 0) == 0 && size == 4096);

	struct sigaction sa = {on_usr1, 0, {{0, 0, 0, 0}}};
	sigaction(SIGUSR1, &sa, 0);
	pid_t me = getpid();
	check("ktrace on", ktrace(file, 0, KTRFAC_ALL | KTRFAC_INHERIT, me) == 0);
	(void)getpid();
	check("utrace", syscall_raw(SYS_utrace, "hello", 5) == 0);
	static char big[2049];
	check_err("utrace of 2049 bytes", syscall_raw(SYS_utrace, big, 2049), 22);
	int dfd = open("/data.txt", O_CREAT | O_TRUNC | O_RDWR, 0644);
	check("traced write", dfd >= 0 && write(dfd, "abc", 3) == 3);
	close(dfd);
	kill(me, SIGUSR1);
	check("traced signal caught", got_usr1 == SIGUSR1);
	pid_t child = fork();
	if (child == 0) {
		(void)getppid();
		_exit(0);
	}
	int st;
	waitpid(child, &st, 0);
	check("ktrace off", ktrace(file, 1, KTRFAC_ALL, me) == 0);
	(void)getppid();	/* not recorded */

	/* The writer process appends the queued records on its own time. */
	int n = 0;
	for (int tries = 0; tries < 50; tries++) {
		nap(20);
		fd = open(file, O_RDONLY);
		n = read(fd, tracebuf, sizeof(tracebuf));
		close(fd);
		if (n > 0 && tries > 5)
			break;
	}
	check("trace file has records", n > 44);

	int okhdr = 1, sc_getpid = 0, sr_getpid = 0, user = 0, namei = 0, genio = 0, psig = 0;
	int write3 = 0, child_rec = 0, after_off = 0, kaddr = 0, lost = 0, count = 0;
	static const int datalen[8] = {0, 4, 12, 0, 8, 28, 8, 0};
	for (int off = 0; off + 44 <= n; count++) {
		struct ktr_header h;
		memcpy(&h, tracebuf + off, sizeof(h));
		int type = h.ktr_type & 0x7fff;
		if (h.ktr_type & 0x8000)
			lost++;
		if (type < 1 || type > 7 || h.ktr_len < datalen[type] || off + 44 + h.ktr_len > n ||
		    h.ktr_pad != 0) {
			okhdr = 0;
			break;
		}
		if (h.ktr_pid != me && h.ktr_pid != child)
			okhdr = 0;
		if (h.ktr_pid == child)
			child_rec = 1;
		if (!strneq(h.ktr_comm, "uproctrace", 11) || h.ktr_tid < 100000)
			okhdr = 0;
		const unsigned char *d = tracebuf + off + 44;
		int w[8] = {0};
		memcpy(w, d, h.ktr_len < 32 ? h.ktr_len : 32);
		short code = (short)(w[0] & 0xffff);
		short narg = (short)(w[0] >> 16);
		if (type == KTR_SYSCALL && code == 20 && narg == 0 && h.ktr_len == 4)
			sc_getpid = 1;
		if (type == KTR_SYSCALL && code == 4 && narg == 3 && h.ktr_len == 16 &&
		    (unsigned int)w[3] == 3)
			write3 = 1;
		if (type == KTR_SYSCALL && code == 39 && h.ktr_pid == me)
			after_off = 1;
		if (type == KTR_SYSRET && code == 20 && w[1] == 0 && w[2] == me && h.ktr_len == 12)
			sr_getpid = 1;
		if (type == KTR_SYSRET && (unsigned int)w[2] >= 0xc0000000u && w[1] == 0 &&
		    w[2] != -1)
			kaddr = 1;
		if (type == KTR_USER && h.ktr_len == 5 && strneq((const char *)d, "hello", 5))
			user = 1;
		if (type == KTR_NAMEI && h.ktr_len == 9 && strneq((const char *)d, "/data.txt", 9))
			namei = 1;
		if (type == KTR_GENIO && h.ktr_len == 11 && w[1] == 1 &&
		    strneq((const char *)d + 8, "abc", 3))
			genio = 1;
		if (type == KTR_PSIG && h.ktr_len == 28 && w[0] == SIGUSR1) {
			psig = (unsigned int)w[1] == (unsigned int)on_usr1;
			if ((unsigned int)w[1] >= 0xc0000000u)
				kaddr = 1;
		}
		off += 44 + h.ktr_len;
	}
	printf("uproctrace: %d trace records, %d lost marks\n", count, lost);
	check("trace headers well formed", okhdr);
	check("system call record (getpid)", sc_getpid);
	check("system call record with 3 arguments is 16 bytes", write3);
	check("system-call return record (getpid)", sr_getpid);
	check("user record", user);
	check("path lookup record", namei);
	check("I/O record with the data written", genio);
	check("signal record with the handler", psig);
	check("inherited tracing records the child", child_rec);
	check("no records after tracing stopped", !after_off);
	check("no kernel addresses in records", !kaddr);
	(void)unlink(file);
	(void)unlink("/data.txt");
}

/* ---- Process information ---- */

#define KINFO_SIZE 768
static unsigned char kbuf[KINFO_SIZE * 64];

static int ki_int(const unsigned char *k, int off) { int v; memcpy(&v, k + off, 4); return v; }

static int
proc_query(int *mib, unsigned int n, void *buf, size_t *len)
{
	return sysctl(mib, n, buf, len, 0, 0);
}

static void
test_procinfo(void)
{
	pid_t me = getpid();
	int pfd[2];
	if (pipe(pfd) != 0) {
		check("pipe", 0);
		return;
	}
	pid_t child = fork();
	if (child == 0) {
		char c;
		(void)read(pfd[0], &c, 1);
		_exit(0);
	}
	nap(50);	/* let the child block in its read */

	int mib[4] = {1, 14, 1, me};
	size_t len = KINFO_SIZE;
	check("kern.proc.pid of self", proc_query(mib, 4, kbuf, &len) == 0 && len == KINFO_SIZE);
	check("self: size, pid, parent, uid", ki_int(kbuf, 0) == KINFO_SIZE &&
	    ki_int(kbuf, 40) == me && ki_int(kbuf, 44) == getppid() &&
	    ki_int(kbuf, 136) == getuid() && ki_int(kbuf, 140) == getuid());
	check("self: command name and running state", strneq((const char *)kbuf + 367,
	    "uproctrace", 11) && strneq((const char *)kbuf + 314, "uproctrace", 11) &&
	    kbuf[308] == 2 && ki_int(kbuf, 516) == 1 && ki_int(kbuf, 520) >= 100000);

	mib[3] = child;
	len = KINFO_SIZE;
	check("kern.proc.pid of the child", proc_query(mib, 4, kbuf, &len) == 0 &&
	    ki_int(kbuf, 40) == child && ki_int(kbuf, 44) == me && kbuf[308] == 3 &&
	    kbuf[331] != 0);
	mib[3] = 99997;
	len = KINFO_SIZE;
	check_err("kern.proc.pid of a missing process", proc_query(mib, 4, kbuf, &len), 3);
	len = KINFO_SIZE;
	check_err("kern.proc.pid without its argument", proc_query(mib, 3, kbuf, &len), 22);

	int all[3] = {1, 14, 0};
	len = 0;
	check("kern.proc.all size query", proc_query(all, 3, 0, &len) == 0 &&
	    len >= 3 * KINFO_SIZE);
	len = sizeof(kbuf);
	int found_me = 0, found_child = 0, okall = 1;
	if (proc_query(all, 3, kbuf, &len) != 0 || len % KINFO_SIZE != 0)
		okall = 0;
	for (size_t off = 0; okall && off < len; off += KINFO_SIZE) {
		if (ki_int(kbuf + off, 0) != KINFO_SIZE)
			okall = 0;
		if (ki_int(kbuf + off, 40) == me)
			found_me = 1;
		if (ki_int(kbuf + off, 40) == child && ki_int(kbuf + off, 44) == me)
			found_child = 1;
	}
	check("kern.proc.all lists self and child", okall && found_me && found_child);

	int args[4] = {1, 14, 7, me};
	char abuf[256];
	len = sizeof(abuf);
	check("kern.proc.args of self", sysctl(args, 4, abuf, &len, 0, 0) == 0 && len >= 11 &&
	    strcmp(abuf, "uproctrace") == 0);
	args[3] = child;
	check_err("kern.proc.args write to another process",
	    sysctl(args, 4, 0, 0, "x", 2), 1);
	args[3] = me;
	static char longarg[245];
	memset(longarg, 'a', sizeof(longarg));
	check_err("kern.proc.args write of 245 bytes", sysctl(args, 4, 0, 0, longarg, 245), 12);
	check("kern.proc.args write of 244 bytes", sysctl(args, 4, 0, 0, longarg, 244) == 0);
	len = sizeof(abuf);
	check("kern.proc.args reads the new value", sysctl(args, 4, abuf, &len, 0, 0) == 0 &&
	    len == 244 && abuf[0] == 'a');

	int sv[4] = {1, 14, 9, me};
	len = sizeof(abuf);
	check("kern.proc.sv_name", sysctl(sv, 4, abuf, &len, 0, 0) == 0 && len > 1);

	/* The child becomes a zombie: only the whole list still shows it. */
	write(pfd[1], "x", 1);
	nap(50);
	mib[3] = child;
	len = KINFO_SIZE;
	check_err("kern.proc.pid of a zombie", proc_query(mib, 4, kbuf, &len), 3);
	len = sizeof(kbuf);
	int zombie = 0;
	if (proc_query(all, 3, kbuf, &len) == 0)
		for (size_t off = 0; off < len; off += KINFO_SIZE)
			if (ki_int(kbuf + off, 40) == child && kbuf[off + 308] == 5)
				zombie = 1;
	check("kern.proc.all lists the zombie", zombie);
	int st;
	waitpid(child, &st, 0);
	close(pfd[0]);
	close(pfd[1]);
}

/* ---- Accounting ---- */

struct acct {
	char ac_comm[16];
	unsigned short ac_utime, ac_stime, ac_etime, ac_pad0;
	int ac_btime;
	unsigned int ac_uid, ac_gid;
	unsigned short ac_mem, ac_io;
	unsigned int ac_tty;
	unsigned char ac_flag, ac_pad1[3];
};

static void
test_acct(void)
{
	const char *file = "/acct.out";
	int fd = open(file, O_CREAT | O_TRUNC | O_RDWR, 0644);
	close(fd);
	check_err("acct on a directory", syscall_raw(SYS_acct, "/"), 13);
	check("acct on", syscall_raw(SYS_acct, file) == 0);
	pid_t child = fork();
	if (child == 0)
		_exit(3);
	int st;
	waitpid(child, &st, 0);
	check("acct off", syscall_raw(SYS_acct, 0) == 0);
	pid_t after = fork();
	if (after == 0)
		_exit(4);
	waitpid(after, &st, 0);

	static struct acct recs[16];
	fd = open(file, O_RDONLY);
	int n = read(fd, recs, sizeof(recs));
	close(fd);
	check("one accounting record per exit while on", n == 48);
	check("record: command, uid, gid, no terminal",
	    n >= 48 && strneq(recs[0].ac_comm, "uproctrace", 11) &&
	    recs[0].ac_uid == (unsigned int)getuid() && recs[0].ac_tty == 0xffffffffu &&
	    recs[0].ac_btime > 0);
	/* kern.acct_chkfreq: 0 and negative intervals are refused. */
	int oid[8];
	int olen = sysctl_oid("kern.acct_chkfreq", oid, 8);
	int zero = 0, neg = -3, freq = 0;
	size_t flen = sizeof(freq);
	check("kern.acct_chkfreq is 15", olen > 0 &&
	    sysctl(oid, olen, &freq, &flen, 0, 0) == 0 && freq == 15);
	check_err("kern.acct_chkfreq of 0", sysctl(oid, olen, 0, 0, &zero, 4), 22);
	check_err("kern.acct_chkfreq of -3", sysctl(oid, olen, 0, 0, &neg, 4), 22);
	(void)unlink(file);
}

int
main(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	test_ptrace();
	test_ktrace();
	test_procinfo();
	test_acct();
	printf("uproctrace: done, %d failed\n", failures);
	return failures != 0;
}
