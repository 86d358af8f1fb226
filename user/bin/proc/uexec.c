/*
 * The execution test program. argv[1] picks what it does; each mode
 * prints what it checks and exits with a status the kernel side reads.
 */
#include "ulib.h"

static char self[] = "/sbin/uexec";

static void
show_args(int argc, char **argv, char **envp)
{
	printf("uexec: pid %d argc %d", getpid(), argc);
	for (int i = 0; i < argc; i++)
		printf(" [%s]", argv[i]);
	for (char **e = envp; *e != 0; e++)
		printf(" env[%s]", *e);
	printf("\n");
}

/* fork, exec this program again with arguments and an environment, and
 * check the child's exit status. */
static int
fork_exec_wait(void)
{
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid < 0) {
		printf("uexec: fork failed %d\n", errno);
		return 1;
	}
	if (pid == 0) {
		char *argv[] = {self, "hello", "from child", 0};
		char *envp[] = {"ROLE=child", 0};
		if (getppid() != parent)
			printf("uexec: child's parent %d, not %d\n", getppid(), parent);
		execve(self, argv, envp);
		printf("uexec: execve failed %d\n", errno);
		_exit(99);
	}
	int status = -1;
	pid_t got = waitpid(pid, &status, 0);
	printf("uexec: waited pid %s status %x\n", got == pid ? "ok" : "wrong", status);
	/* With no child left, wait says so. */
	int again = waitpid(-1, &status, 0);
	printf("uexec: wait again %d errno %d\n", again, errno);
	return got == pid && status == (42 << 8) && again == -1 && errno == 10 ? 7 : 1;
}

/* vfork: the parent resumes only after the child has exec'd. */
static int
vfork_exec(void)
{
	volatile int marker = 0;
	pid_t pid = vfork();
	if (pid == 0) {
		marker = 1;	/* shared memory: the parent sees it */
		char *argv[] = {self, "hello", 0};
		char *envp[] = {0};
		execve(self, argv, envp);
		_exit(99);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	printf("uexec: vfork marker %d status %x\n", marker, status);
	return marker == 1 && status == (42 << 8) ? 8 : 1;
}

/* An argument list past the 256 KiB string area gives E2BIG and leaves
 * this image running. */
static int
too_big(void)
{
	static char chunk[4096];
	static char *argv[80];
	memset(chunk, 'a', sizeof(chunk) - 1);
	for (int i = 0; i < 79; i++)
		argv[i] = chunk;
	argv[79] = 0;
	char *envp[] = {0};
	int r = execve(self, argv, envp);
	printf("uexec: big execve %d errno %d\n", r, errno);
	return r == -1 ? errno : 1;
}

/* Arguments the kernel cannot read give EFAULT. */
static int
bad_pointer(void)
{
	char *argv[] = {self, (char *)0xc0000000, 0};
	char *envp[] = {0};
	int r = execve(self, argv, envp);
	int e1 = errno;
	r += execve(self, (char **)0xbffff000, envp);
	printf("uexec: fault execve errno %d %d\n", e1, errno);
	return r == -2 && e1 == 14 && errno == 14 ? 14 : 1;
}

/* Many forks in a row: every child is collected and no pid repeats
 * while its zombie waits. */
static int
many(void)
{
	pid_t last = 0;
	int ok = 1;
	for (int i = 0; i < 20; i++) {
		pid_t pid = fork();
		if (pid == 0)
			_exit(i);
		int status;
		if (pid <= 0 || pid == last || waitpid(pid, &status, 0) != pid ||
		    WEXITSTATUS(status) != i)
			ok = 0;
		last = pid;
	}
	int status;
	pid_t none = waitpid(-1, &status, WNOHANG);
	printf("uexec: many ok %d nohang %d errno %d\n", ok, none, errno);
	return ok && none == -1 ? 9 : 1;
}

/* Option and flag checks, and an orphan handed to the reaper. */
static int
edges(void)
{
	int status;
	int bad_opt = wait4(-1, &status, 0x8, 0);
	int e1 = errno;
	int kflag = rfork_raw(0x20014);	/* kernel-only "stopped" flag */
	int e2 = errno;
	int self = rfork_raw(0);	/* no new process: returns 0 */
	pid_t pid = fork();
	if (pid == 0) {
		pid_t parent = getpid();
		pid_t grandchild = fork();
		if (grandchild == 0) {
			/* Wait until the parent is gone. */
			while (getppid() == parent)
				getpid();
			printf("uexec: orphan adopted by %d\n", getppid());
			_exit(0);
		}
		_exit(5);
	}
	waitpid(pid, &status, 0);
	printf("uexec: edges wait-options %d errno %d rfork-kernel %d errno %d rfork-self %d child %x\n",
	    bad_opt, e1, kflag, e2, self, status);
	return bad_opt == -1 && e1 == 22 && kflag == -1 && e2 == 22 && self == 0 &&
	    status == (5 << 8) ? 11 : 1;
}

/* Signals. The handlers only note what they saw; the checks run after. */
static volatile int caught_count, caught_sig, chld_count;
static volatile unsigned int handler_sp;

static void
note_signal(int sig, void *code, void *uc)
{
	int local;
	(void)code;
	(void)uc;
	caught_count++;
	caught_sig = sig;
	handler_sp = (unsigned int)&local;
}

static void
note_child(int sig, void *code, void *uc)
{
	(void)sig;
	(void)code;
	(void)uc;
	chld_count++;
}

static int
catch_with(int sig, void (*handler)(int, void *, void *), int flags)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = handler;
	sa.sa_flags = flags;
	return sigaction(sig, &sa, 0);
}

/* A signal with its default action ends the program: wait reports it. */
static int
sig_term(void)
{
	printf("uexec: sending myself SIGTERM\n");
	kill(getpid(), SIGTERM);
	printf("uexec: still alive after SIGTERM\n");
	return 1;
}

/* Caught: the handler runs and sigreturn comes back here with the
 * registers and the mask as they were. Ignored: nothing happens. Masked:
 * the signal waits, pending, until it is unblocked. */
static int
sig_caught(void)
{
	volatile int canary = 0x5a5a;
	catch_with(SIGUSR1, note_signal, 0);
	kill(getpid(), SIGUSR1);
	int caught = caught_count == 1 && caught_sig == SIGUSR1 && canary == 0x5a5a;
	sigset_t now;
	sigprocmask(SIG_BLOCK, 0, &now);
	int mask_back = !sigbit(now, SIGUSR1);

	catch_with(SIGUSR2, SIG_IGN, 0);
	kill(getpid(), SIGUSR2);
	int ignored = caught_count == 1;

	sigset_t block, pending;
	memset(&block, 0, sizeof(block));
	sigaddbit(block, SIGUSR1);
	sigprocmask(SIG_BLOCK, &block, 0);
	kill(getpid(), SIGUSR1);
	int held = caught_count == 1;
	memset(&pending, 0, sizeof(pending));
	sigpending(&pending);
	int is_pending = sigbit(pending, SIGUSR1) != 0;
	sigprocmask(SIG_UNBLOCK, &block, 0);
	int delivered = caught_count == 2;
	printf("uexec: caught %d mask-restored %d ignored %d held %d pending %d unmasked %d\n",
	    caught, mask_back, ignored, held, is_pending, delivered);
	return caught && mask_back && ignored && held && is_pending && delivered ? 12 : 1;
}

/* Stop and continue as the parent's wait sees them, with SIGCHLD caught
 * (restarting, so a late SIGCHLD does not cut a wait short). */
static int
sig_stop(void)
{
	catch_with(SIGCHLD, note_child, SA_RESTART);
	pid_t pid = fork();
	if (pid == 0) {
		for (;;)
			getpid();
	}
	int stopped = -1, continued = -1, ended = -1;
	kill(pid, SIGSTOP);
	wait4(pid, &stopped, WUNTRACED, 0);
	int after_stop = chld_count;
	kill(pid, SIGCONT);
	wait4(pid, &continued, WCONTINUED, 0);
	kill(pid, SIGTERM);
	wait4(pid, &ended, 0, 0);
	printf("uexec: stop %x continue %x term %x sigchld %d %d\n", stopped, continued, ended,
	    after_stop, chld_count);
	return stopped == ((SIGSTOP << 8) | 0x7f) && continued == SIGCONT && ended == SIGTERM &&
	    after_stop >= 1 && chld_count >= 2 ? 13 : 1;
}

/* A user fault caught on the alternate stack. The handler cannot go back
 * to the faulting load, so it reports and ends the program. */
static char altstack[16384];

static void
on_fault(int sig, void *info, void *uc)
{
	int local;
	int *si = info;		/* signo, errno, code, ... */
	stack_t now;
	(void)uc;
	sigaltstack(0, &now);
	unsigned int sp = (unsigned int)&local;
	int on_alt = sp >= (unsigned int)altstack && sp < (unsigned int)altstack + sizeof(altstack);
	printf("uexec: fault signal %d info-signo %d on-altstack %d ss-onstack %d\n", sig, si[0],
	    on_alt, (now.ss_flags & SS_ONSTACK) != 0);
	_exit(sig == SIGSEGV && si[0] == SIGSEGV && on_alt && (now.ss_flags & SS_ONSTACK) ? 15 : 1);
}

static int
sig_segv(void)
{
	stack_t ss = {altstack, sizeof(altstack), 0};
	if (sigaltstack(&ss, 0) != 0) {
		printf("uexec: sigaltstack failed %d\n", errno);
		return 1;
	}
	catch_with(SIGSEGV, on_fault, SA_ONSTACK | SA_SIGINFO);
	volatile int *nowhere = (volatile int *)0x10;
	printf("uexec: reading address 0x10\n");
	return *nowhere == 0 ? 2 : 3;
}

/* A fault with no handler: the default action ends the program. */
static int
sig_segv_default(void)
{
	volatile int *nowhere = (volatile int *)0x10;
	return *nowhere == 0 ? 2 : 3;
}

static void (*handler_of(int sig))(int, void *, void *)
{
	struct sigaction old;
	memset(&old, 0, sizeof(old));
	sigaction(sig, 0, &old);
	return old.sa_handler;
}

/* A forked child's action table is its own; with RFSIGSHARE it is the
 * parent's, until the child executes a program: its reset then works on
 * a copy and leaves the parent's handlers in place. */
static int
sig_share(void)
{
	int status;
	pid_t pid = fork();
	if (pid == 0) {
		catch_with(SIGUSR1, note_signal, 0);
		_exit(0);
	}
	waitpid(pid, &status, 0);
	int copied = handler_of(SIGUSR1) == SIG_DFL;
	pid = rfork(RFPROC | RFFDG | RFSIGSHARE);
	if (pid == 0) {
		catch_with(SIGUSR2, note_signal, 0);
		char *argv[] = {self, "hello", 0};
		char *envp[] = {0};
		execve(self, argv, envp);
		_exit(99);
	}
	waitpid(pid, &status, 0);
	int shared = handler_of(SIGUSR2) == note_signal;
	printf("uexec: fork copies actions %d rfork shares them %d child %x\n", copied, shared,
	    status);
	return copied && shared && pid > 0 && status == (42 << 8) ? 16 : 1;
}

/* exec resets caught signals to their defaults and keeps ignored ones. */
static int
sig_exec(void)
{
	catch_with(SIGUSR1, note_signal, 0);
	catch_with(SIGUSR2, SIG_IGN, 0);
	char *argv[] = {self, "sigexec-after", 0};
	char *envp[] = {0};
	execve(self, argv, envp);
	printf("uexec: execve failed %d\n", errno);
	return 1;
}

static int
sig_exec_after(void)
{
	int dfl = handler_of(SIGUSR1) == SIG_DFL;
	int ign = handler_of(SIGUSR2) == SIG_IGN;
	printf("uexec: after exec caught-reset %d ignored-kept %d\n", dfl, ign);
	return dfl && ign ? 17 : 1;
}

/* A fault handler that moves the saved eip past the fault: sigreturn
 * resumes wherever the context it is handed says. */
static void
recovered(void)
{
	printf("uexec: resumed at the context's eip, handler calls %d\n", caught_count);
	_exit(caught_count == 1 && caught_sig == SIGSEGV ? 18 : 1);
}

static void
redirect(int sig, void *code, void *uc)
{
	note_signal(sig, code, uc);
	/* The machine context follows the 16-byte mask; eip is its 16th word. */
	((unsigned int *)uc)[4 + 15] = (unsigned int)recovered;
}

static int
sig_resume(void)
{
	catch_with(SIGSEGV, redirect, 0);
	volatile int *nowhere = (volatile int *)0x10;
	return *nowhere == 0 ? 2 : 3;
}

/* The benchmark's loops, timed from outside: "bench fork N" forks N
 * children that exit at once and collects each, "bench forkexec N" forks
 * N children that each run this program again to exit at once, "bench
 * getpid N" makes N null system calls through the library stub, "bench
 * getpid80 N" as many with int $0x80 inline, as the Linux side's
 * like-for-like loop does. */
static int
bench(int argc, char **argv)
{
	int n = 0;
	for (const char *p = argc > 3 ? argv[3] : ""; *p >= '0' && *p <= '9'; p++)
		n = n * 10 + (*p - '0');
	if (argc > 2 && strcmp(argv[2], "fork") == 0) {
		for (int i = 0; i < n; i++) {
			pid_t pid = fork();
			if (pid == 0)
				_exit(0);
			int status;
			if (waitpid(pid, &status, 0) != pid)
				return 1;
		}
	} else if (argc > 2 && strcmp(argv[2], "forkexec") == 0) {
		for (int i = 0; i < n; i++) {
			pid_t pid = fork();
			if (pid == 0) {
				char *args[] = {self, "bench", "fork", "0", 0};
				char *envp[] = {0};
				execve(self, args, envp);
				_exit(99);
			}
			int status;
			if (waitpid(pid, &status, 0) != pid || status != 0)
				return 1;
		}
	} else if (argc > 2 && strcmp(argv[2], "getpid80") == 0) {
		for (int i = 0; i < n; i++) {
			int r;
			__asm__ volatile("int $0x80" : "=a"(r) : "0"(20) : "edx", "cc", "memory");
		}
	} else {
		for (int i = 0; i < n; i++)
			getpid();
	}
	return 0;
}

/* Waiting for signals: sigsuspend ended by the real interval timer's
 * SIGALRM with the mask put back, a signal to the process group taken by
 * sigwait, one to this thread taken by sigtimedwait, a timed wait that
 * runs out, and the clocks moving on across the wait. */
#define SYS_setpgid 82
#define SYS_setitimer 83
#define SYS_getitimer 86
#define SYS_gettimeofday 116
#define SYS_sigsuspend 341
#define SYS_sigtimedwait 345
#define SYS_sigwait 429
#define SYS_thr_self 432
#define SYS_thr_kill 433
#define SIGALRM 14
#define EINTR 4
#define EAGAIN 35

struct utimeval {
	int sec, usec;
};
struct uitimerval {
	struct utimeval interval, value;
};
struct utimespec {
	int sec, nsec;
};

/* A one-shot timer with time left, at most sec seconds of it. */
static int
itimer_within(const struct uitimerval *t, int sec)
{
	return t->interval.sec == 0 && t->interval.usec == 0 && t->value.usec >= 0 &&
	    t->value.usec < 1000000 && (t->value.sec > 0 || t->value.usec > 0) &&
	    (t->value.sec < sec || (t->value.sec == sec && t->value.usec == 0));
}

static int
sig_wait(void)
{
	struct utimeval tv0, tv1;
	long long t0 = ulib_mono_us();
	syscall_raw(SYS_gettimeofday, &tv0, 0);
	catch_with(SIGALRM, note_signal, 0);
	sigset_t block = {{0}}, old, now;
	sigaddbit(block, SIGALRM);
	sigaddbit(block, SIGUSR1);
	sigaddbit(block, SIGUSR2);
	sigprocmask(SIG_BLOCK, &block, &old);

	/* The time left is read back from a long timer: a loaded host may
	 * hold this machine still past a 20 ms one before the read, which
	 * then rightly finds it run out. Re-arming gives the long one's time
	 * left as the old value. */
	struct uitimerval it = {{0, 0}, {0, 20000}}, hour = {{0, 0}, {3600, 0}}, left, old_left;
	int armed = syscall_raw(SYS_setitimer, 0, &hour, 0) == 0 &&
	    syscall_raw(SYS_getitimer, 0, &left) == 0 && itimer_within(&left, 3600) &&
	    syscall_raw(SYS_setitimer, 0, &it, &old_left) == 0 && itimer_within(&old_left, 3600);
	sigset_t none = {{0}};
	int suspended = syscall_raw(SYS_sigsuspend, &none);
	int suspend_errno = errno;
	sigprocmask(SIG_BLOCK, 0, &now);
	int alarm = suspended == -1 && suspend_errno == EINTR && caught_count == 1 &&
	    caught_sig == SIGALRM && sigbit(now, SIGALRM) != 0;

	sigset_t want = {{0}};
	sigaddbit(want, SIGUSR1);
	int got = 0;
	int group = syscall_raw(SYS_setpgid, 0, 0) == 0 && kill(0, SIGUSR1) == 0 && syscall_raw(SYS_sigwait, &want, &got) == 0 &&
	    got == SIGUSR1;

	long tid = 0;
	sigset_t want2 = {{0}};
	sigaddbit(want2, SIGUSR2);
	struct utimespec zero = {0, 0}, short_wait = {0, 10000000};
	int info[16];
	int thread = syscall_raw(SYS_thr_self, &tid) == 0 &&
	    syscall_raw(SYS_thr_kill, tid, SIGUSR2) == 0 &&
	    syscall_raw(SYS_sigtimedwait, &want2, info, &zero) == SIGUSR2 && info[0] == SIGUSR2;
	int timed = syscall_raw(SYS_sigtimedwait, &want2, info, &short_wait);
	int timed_out = timed == -1 && errno == EAGAIN;

	long long mono_us = ulib_mono_us() - t0;
	syscall_raw(SYS_gettimeofday, &tv1, 0);
	long long wall_us = (long long)(tv1.sec - tv0.sec) * 1000000 + (tv1.usec - tv0.usec);
	/* At least the timer's 20 ms passed; the wall clock moved on too. */
	int clocks = mono_us >= 20000 && wall_us > 0 && tv1.usec >= 0 && tv1.usec < 1000000;
	if (!clocks)
		printf("uexec: monotonic %d us, wall %d us\n", (int)mono_us, (int)wall_us);
	printf("uexec: itimer %d sigsuspend %d group-sigwait %d thread-sigtimedwait %d "
	    "timeout %d clocks %d\n", armed, alarm, group, thread, timed_out, clocks);
	return armed && alarm && group && thread && timed_out && clocks ? 19 : 1;
}

int
main(int argc, char **argv, char **envp)
{
	const char *mode = argc > 1 ? argv[1] : "";
	if (strcmp(mode, "hello") == 0) {
		show_args(argc, argv, envp);
		return 42;
	}
	if (strcmp(mode, "forkexec") == 0)
		return fork_exec_wait();
	if (strcmp(mode, "vfork") == 0)
		return vfork_exec();
	if (strcmp(mode, "e2big") == 0)
		return too_big();
	if (strcmp(mode, "efault") == 0)
		return bad_pointer();
	if (strcmp(mode, "many") == 0)
		return many();
	if (strcmp(mode, "edges") == 0)
		return edges();
	if (strcmp(mode, "sigterm") == 0)
		return sig_term();
	if (strcmp(mode, "sigcaught") == 0)
		return sig_caught();
	if (strcmp(mode, "sigstop") == 0)
		return sig_stop();
	if (strcmp(mode, "sigsegv") == 0)
		return sig_segv();
	if (strcmp(mode, "sigsegv-default") == 0)
		return sig_segv_default();
	if (strcmp(mode, "sigshare") == 0)
		return sig_share();
	if (strcmp(mode, "sigexec") == 0)
		return sig_exec();
	if (strcmp(mode, "sigexec-after") == 0)
		return sig_exec_after();
	if (strcmp(mode, "sigresume") == 0)
		return sig_resume();
	if (strcmp(mode, "sigwait") == 0)
		return sig_wait();
	if (strcmp(mode, "bench") == 0)
		return bench(argc, argv);
	show_args(argc, argv, envp);
	return argc;
}
