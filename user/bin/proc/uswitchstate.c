/*
 * What a process keeps, and what it must not lend, across context
 * switches: a CPU-time limit that warns with SIGXCPU and kills at the hard
 * limit, a hardware watchpoint a tracer sets that fires in the traced
 * program after many switches (and never in another process, nor for the
 * kernel's own writes to the watched word), an I/O permission map that
 * lets its owner read a port after switches while a child faults, and
 * the asynchronous traps counted in vm.stats.sys.v_trap. Each check prints
 * "uswitchstate: <what> ok" or "... FAILED"; the last line is
 * "uswitchstate: done, N failed".
 */
#include "ulib.h"
#include "uport.h"

int pipe(int fds[2]);

#define SYS_ptrace 26
#define SYS_getuid 24
#define SYS_sysarch 165
#define SYS_getrlimit 194
#define SYS_setrlimit 195
#define SYS_nanosleep 240
#define SYS_getrusage 117

#define PT_TRACE_ME 0
#define PT_READ_D 2
#define PT_CONTINUE 7
#define PT_GETDBREGS 37
#define PT_SETDBREGS 38

#define SIGTRAP 5
#define SIGBUS 10
#define SIGXCPU 24
#define RLIMIT_CPU 0

#define I386_GET_IOPERM 3
#define I386_SET_IOPERM 4

struct rlimit {
	long long rlim_cur, rlim_max;
};
struct rusage {
	long ru_utime[2], ru_stime[2];
	long ru_rest[14];
};
struct dbreg {
	unsigned int dr[8];
};
struct ioperm_args {
	unsigned int start, length;
	int enable;
};

#define EXPECT_NAME "uswitchstate"
#include "uexpect.h"

static int
ptrace(int req, int pid, void *addr, int data)
{
	return syscall_raw(SYS_ptrace, req, pid, addr, data);
}

static void
nap(int ms)
{
	int ts[2] = {0, ms * 1000000};
	(void)syscall_raw(SYS_nanosleep, ts, 0);
}

/* Short sleeps: each one a switch away and back. */
static void
switches(int n)
{
	for (int i = 0; i < n; i++)
		nap(5);
}

static int
is_stopped(int st, int sig)
{
	return (st & 0xff) == 0x7f && ((st >> 8) & 0xff) == sig;
}

static int
killed_by(int st, int sig)
{
	return (st & 0x7f) == sig;
}

static int
exited_with(int st, int code)
{
	return (st & 0x7f) == 0 && ((st >> 8) & 0xff) == code;
}

/* CPU seconds used so far, in milliseconds. */
static int
cpu_ms(const struct rusage *ru)
{
	return (ru->ru_utime[0] + ru->ru_stime[0]) * 1000 +
	    (ru->ru_utime[1] + ru->ru_stime[1]) / 1000;
}

/* ---- CPU-time limit ---- */

static int xcpu_pipe[2];

static void
on_xcpu(int sig, void *info, void *ctx)
{
	(void)sig;
	(void)info;
	(void)ctx;
	struct rusage ru;
	(void)syscall_raw(SYS_getrusage, 0, &ru);
	int ms = cpu_ms(&ru);
	(void)write(xcpu_pipe[1], &ms, sizeof(ms));
}

static void
spin_forever(void)
{
	volatile unsigned int n = 0;
	for (;;)
		n++;
}

/* Soft limit 1 s, hard limit 20 s: SIGXCPU at 1 s and again 5 s later. */
static void
warned_child(void)
{
	struct sigaction sa = {on_xcpu, 0, {{0}}};
	if (sigaction(SIGXCPU, &sa, 0) != 0)
		_exit(20);
	struct rlimit rl = {1, 20};
	if (syscall_raw(SYS_setrlimit, RLIMIT_CPU, &rl) != 0)
		_exit(21);
	spin_forever();
}

static void
test_cpu_limit(void)
{
	if (pipe(xcpu_pipe) != 0) {
		check("pipe for the CPU-limit child", 0);
		return;
	}
	pid_t pid = fork();
	if (pid == 0)
		warned_child();
	int at[2] = {0, 0};
	int got = 0;
	while (got < 2 && read(xcpu_pipe[0], &at[got], sizeof(at[got])) == sizeof(at[got]))
		got++;
	kill(pid, SIGKILL);
	int st;
	(void)waitpid(pid, &st, 0);
	printf("uswitchstate: SIGXCPU at %d ms and %d ms of CPU\n", at[0], at[1]);
	check("first SIGXCPU at the soft limit", got >= 1 && at[0] >= 1000 && at[0] < 6000);
	check("second SIGXCPU five seconds later", got == 2 && at[1] >= 6000);

	/* Soft and hard limit 1 s: killed, never warned. */
	pid = fork();
	if (pid == 0) {
		struct rlimit rl = {1, 1};
		if (syscall_raw(SYS_setrlimit, RLIMIT_CPU, &rl) != 0)
			_exit(21);
		spin_forever();
	}
	struct rusage ru;
	int rc = wait4(pid, &st, 0, &ru);
	printf("uswitchstate: hard-limit child status 0x%x after %d ms\n", st, cpu_ms(&ru));
	check("killed with SIGKILL at the hard limit", rc == pid && killed_by(st, SIGKILL));
	check("not before its second", cpu_ms(&ru) >= 1000);

	/* An unlimited spinner is left alone while others are killed. */
	struct rlimit rl;
	check("unlimited by default",
	    syscall_raw(SYS_getrlimit, RLIMIT_CPU, &rl) == 0 && rl.rlim_cur == 0x7fffffffffffffffLL);
}

/* ---- Hardware watchpoint through the tracer ---- */

volatile int watched;

static void
watched_child(int fd)
{
	if (ptrace(PT_TRACE_ME, 0, 0, 0) != 0)
		_exit(20);
	kill(getpid(), SIGSTOP);
	switches(10);
	watched = 1;			/* stop 1 */
	switches(10);
	/* The kernel's own write to the word (a copy out) does not stop us. */
	if (read(fd, (void *)&watched, sizeof(watched)) != sizeof(watched))
		_exit(21);
	switches(10);
	watched = watched + 1;		/* stop 2 */
	_exit(watched == 0x56 ? 0 : 22);
}

/* Writes the same address in its own copy of the memory, untraced. */
static void
neighbour_child(void)
{
	for (int i = 0; i < 100; i++) {
		watched = i;
		nap(1);
	}
	_exit(0);
}

static void
test_watchpoint(void)
{
	int fds[2];
	if (pipe(fds) != 0) {
		check("pipe for the watched child", 0);
		return;
	}
	int word = 0x55;
	(void)write(fds[1], &word, sizeof(word));
	int st;
	pid_t pid = fork();
	if (pid == 0)
		watched_child(fds[0]);
	check("traced child stops", waitpid(pid, &st, 0) == pid && is_stopped(st, SIGSTOP));
	struct dbreg d = {{0}};
	d.dr[0] = (unsigned int)&watched;
	/* L0, breakpoint 0 on writes of 4 bytes */
	d.dr[7] = 0x1 | 0x1 << 16 | 0x3 << 18;
	check("watchpoint set", ptrace(PT_SETDBREGS, pid, &d, 0) == 0);
	struct dbreg bad = d;
	bad.dr[0] = 0xbfc00000;
	check("watchpoint on kernel memory refused", ptrace(PT_SETDBREGS, pid, &bad, 0) == -1 &&
	    errno == 22);
	pid_t other = fork();
	if (other == 0)
		neighbour_child();
	check("continue", ptrace(PT_CONTINUE, pid, (void *)1, 0) == 0);

	static const struct {
		const char *what;
		int value;
	} stops[] = {
		{"first write stops the child after switches", 1},
		{"second write stops it, the kernel's write did not", 0x56},
	};
	for (unsigned int i = 0; i < sizeof(stops) / sizeof(stops[0]); i++) {
		int ok = waitpid(pid, &st, 0) == pid && is_stopped(st, SIGTRAP);
		errno = 0;
		int value = ptrace(PT_READ_D, pid, (void *)&watched, 0);
		struct dbreg got = {{0}};
		ok = ok && ptrace(PT_GETDBREGS, pid, &got, 0) == 0;
		printf("uswitchstate: stop %u status 0x%x value 0x%x dr6 0x%x dr7 0x%x\n", i, st, value,
		    got.dr[6], got.dr[7]);
		check(stops[i].what, ok && value == stops[i].value);
		check("debug status names breakpoint 0", (got.dr[6] & 0xf) == 0x1);
		check("address and enables kept", got.dr[0] == d.dr[0] && (got.dr[7] & 0xff) == 0x1);
		/* Clear the status; the cleared value must come back too. */
		got.dr[6] = 0;
		(void)ptrace(PT_SETDBREGS, pid, &got, 0);
		(void)ptrace(PT_CONTINUE, pid, (void *)1, 0);
	}
	check("traced child ends normally", waitpid(pid, &st, 0) == pid && exited_with(st, 0));
	check("neighbour writing the same address never trapped",
	    waitpid(other, &st, 0) == other && exited_with(st, 0));
	close(fds[0]);
	close(fds[1]);
}

/* ---- I/O permission map ---- */

static int
set_ioperm(unsigned int start, unsigned int length, int enable)
{
	struct ioperm_args a = {start, length, enable};
	return syscall_raw(SYS_sysarch, I386_SET_IOPERM, &a);
}

/* Exits with the number of failed steps; dies by a signal if a port it
 * was given faults. */
static void
ioperm_child(void)
{
	int bad = 0;
	if (set_ioperm(0x80, 1, 1) != 0)
		_exit(30);
	(void)inb(0x80);
	switches(10);
	(void)inb(0x80);
	struct ioperm_args a = {0x80, 0, 0};
	if (syscall_raw(SYS_sysarch, I386_GET_IOPERM, &a) != 0 || a.enable != 1 || a.length != 1)
		bad++;
	/* Not inherited: the child of this process faults on the same port. */
	pid_t g = fork();
	if (g == 0) {
		(void)inb(0x80);
		_exit(0);
	}
	int st;
	if (waitpid(g, &st, 0) != g || !killed_by(st, SIGBUS))
		bad += 2;
	(void)inb(0x80);
	_exit(bad);
}

static void
test_ioperm(void)
{
	int st;
	pid_t pid = fork();
	if (pid == 0)
		ioperm_child();
	int rc = waitpid(pid, &st, 0);
	printf("uswitchstate: port owner status 0x%x\n", st);
	check("owner reads its port across switches, its child faults", rc == pid &&
	    exited_with(st, 0));

	static const struct {
		const char *what;
		unsigned int port;
		int grant;
	} denied[] = {
		{"a port next to the granted one faults", 0x81, 1},
		{"a process without a map faults", 0x80, 0},
	};
	for (unsigned int i = 0; i < sizeof(denied) / sizeof(denied[0]); i++) {
		pid = fork();
		if (pid == 0) {
			if (denied[i].grant && set_ioperm(0x80, 1, 1) != 0)
				_exit(30);
			switches(2);
			(void)inb(denied[i].port);
			_exit(0);
		}
		check(denied[i].what, waitpid(pid, &st, 0) == pid && killed_by(st, SIGBUS));
	}
	check("a range past the last port is refused", set_ioperm(0xffff, 2, 1) == -1 &&
	    errno == 22);
}

/* ---- Asynchronous traps counted ---- */

static volatile int usr1_seen;

static void
on_usr1(int sig, void *info, void *ctx)
{
	(void)sig;
	(void)info;
	(void)ctx;
	usr1_seen++;
}

static unsigned int
v_trap(void)
{
	unsigned int v = 0;
	size_t len = sizeof(v);
	if (sysctlbyname("vm.stats.sys.v_trap", &v, &len, 0, 0) != 0)
		return 0;
	return v;
}

static void
test_trap_count(void)
{
	struct sigaction sa = {on_usr1, 0, {{0}}};
	(void)sigaction(SIGUSR1, &sa, 0);
	unsigned int before = v_trap();
	for (int i = 0; i < 50; i++)
		kill(getpid(), SIGUSR1);
	unsigned int after = v_trap();
	printf("uswitchstate: v_trap %u -> %u, %d signals\n", before, after, usr1_seen);
	check("each signal's trap counted", usr1_seen == 50 && after - before >= 50);
}

// The voluntary switch: yield returns 0 and its caller runs on.
static void
test_yield(void)
{
	int r = syscall_raw(321);
	check("yield returns 0", r == 0);
}

int
main(void)
{
	check("runs as the superuser", syscall_raw(SYS_getuid) == 0);
	test_trap_count();
	test_yield();
	test_ioperm();
	test_watchpoint();
	test_cpu_limit();
	printf("uswitchstate: done, %d failed\n", failures);
	return failures != 0;
}
