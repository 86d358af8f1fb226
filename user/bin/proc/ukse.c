/*
 * Upcalls from user mode: a user thread of a multiplexed KSE group blocks
 * in the kernel, the kernel makes an upcall to the user scheduler on
 * another kernel thread, hands back the blocked thread's saved context
 * when its call completes, and the scheduler resumes it with
 * kse_switchin. A thread mailbox marked "no upcall" blocks without one,
 * and a process mailbox the kernel cannot write ends the process with
 * SIGSEGV. Prints one line per check and exits with the failures.
 */
#include "uthr.h"

#define EXPECT_NAME "ukse"
#include "uexpect.h"

struct kse_mailbox {
	unsigned int km_version;
	volatile unsigned int km_curthread, km_completed;
	sigset_t km_sigscaught;
	unsigned int km_flags;
	void (*km_func)(struct kse_mailbox *);
	stack_t km_stack;
	unsigned int km_udata;
	volatile int km_timeofday[2];
	unsigned int km_quantum;
	volatile unsigned int km_lwp;
	unsigned int km_cpu, km_spare[6];
};
_Static_assert(sizeof(struct kse_mailbox) == 96, "process mailbox");
struct kse_thr_mailbox {
	ucontext_t tm_context;
	unsigned int tm_flags, tm_next, tm_udata, tm_uticks, tm_sticks, tm_syncsig[16];
	unsigned int tm_dflags;
	volatile unsigned int tm_lwp;
	unsigned int tm_spare[9];
};
_Static_assert(sizeof(struct kse_thr_mailbox) == 832, "thread mailbox");
#define TMF_NOUPCALL 0x1

#define SYS_nanosleep 240
#define SYS_mprotect 74
#define SYS_kse_release 383
#define SYS_kse_create 381
#define SYS_kse_switchin 440
#define PROT_READ 1

static struct kse_mailbox kmb;
static struct kse_thr_mailbox tm_blocked, tm_quiet;
static char upcall_stack[16384] __attribute__((aligned(16)));

/* What the user scheduler saw, written by the upcall entry. */
static volatile int upcalls;
static volatile int resumed;
static volatile int upcall_while_blocked;
static volatile unsigned int upcall_lwp;
static volatile unsigned int completed_seen;
static volatile unsigned int completed_eip, completed_lwp, completed_eax;

static int
now_ms(void)
{
	return (int)(ulib_mono_us() / 1000);
}

static int
nap(int ms)
{
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	return syscall_raw(SYS_nanosleep, &ts, 0);
}

/* The user scheduler: entered afresh on every upcall, with no user
 * thread current. It resumes the first completed thread, else parks. */
static void
uts_entry(struct kse_mailbox *m)
{
	upcalls++;
	if (upcalls > 8)
		_exit(92);
	upcall_lwp = m->km_lwp;
	struct kse_thr_mailbox *done = (struct kse_thr_mailbox *)m->km_completed;
	if (done != 0) {
		m->km_completed = 0;
		completed_seen = (unsigned int)done;
		completed_eip = done->tm_context.uc_mcontext[MC_EIP];
		completed_eax = done->tm_context.uc_mcontext[MC_EAX];
		completed_lwp = done->tm_lwp;
		syscall_raw(SYS_kse_switchin, done, 0);
		_exit(90);
	}
	if (!resumed)
		upcall_while_blocked = 1;
	struct timespec limit = {2, 0};
	syscall_raw(SYS_kse_release, &limit);
	_exit(91);
}

static long
self_id(void)
{
	long id = 0;
	thr_self(&id);
	return id;
}

static void
blocking_call_makes_upcall(void)
{
	long me = self_id();
	memset(&kmb, 0, sizeof(kmb));
	kmb.km_func = uts_entry;
	kmb.km_stack.ss_sp = upcall_stack;
	kmb.km_stack.ss_size = sizeof(upcall_stack);
	check("kse_create registers the user scheduler", syscall_raw(SYS_kse_create, &kmb, 0) == 0);

	memset(&tm_blocked, 0, sizeof(tm_blocked));
	tm_blocked.tm_lwp = 0xdead;
	int t0 = now_ms();
	kmb.km_curthread = (unsigned int)&tm_blocked;
	int r = nap(300);
	/* Back here through the user scheduler's kse_switchin. */
	kmb.km_curthread = 0;
	resumed = 1;
	int slept = now_ms() - t0;
	printf("ukse: %d upcalls, slept %d ms, upcall thread %u, first %d\n", upcalls, slept,
	    upcall_lwp, (int)me);
	check("the blocked thread's upcall ran while it slept", upcall_while_blocked == 1);
	check("the upcall ran on another kernel thread",
	    upcall_lwp != 0 && upcall_lwp != (unsigned int)me);
	check("the completed mailbox came back through the process mailbox",
	    completed_seen == (unsigned int)&tm_blocked && upcalls == 2);
	check("the saved context stops just after the system call",
	    completed_eip > (unsigned int)syscall_raw &&
	    completed_eip < (unsigned int)syscall_raw + 16 && completed_eax == 0);
	check("the completed thread no longer names a kernel thread", completed_lwp == 0);
	check("the resumed call returns its result after the sleep", r == 0 && slept >= 250);
	check("the process mailbox carries the time of day", kmb.km_timeofday[0] > 0);
	check("the resumed thread runs on the upcall's kernel thread",
	    self_id() == (long)upcall_lwp);

	memset(&tm_quiet, 0, sizeof(tm_quiet));
	tm_quiet.tm_flags = TMF_NOUPCALL;
	tm_quiet.tm_lwp = 0xbeef;
	int before = upcalls;
	kmb.km_curthread = (unsigned int)&tm_quiet;
	r = nap(100);
	kmb.km_curthread = 0;
	check("a thread mailbox marked no-upcall blocks without an upcall",
	    r == 0 && upcalls == before && tm_quiet.tm_lwp == 0xbeef);
}

/* The upcall's mailbox becomes read-only: the return to user mode
 * cannot write it and the process dies of SIGSEGV. */
static char ro_page[4096] __attribute__((aligned(4096)));

static void
unwritable_mailbox(void)
{
	struct kse_mailbox *m = (struct kse_mailbox *)ro_page;
	memset(m, 0, sizeof(*m));
	m->km_func = uts_entry;
	m->km_stack.ss_sp = upcall_stack;
	m->km_stack.ss_size = sizeof(upcall_stack);
	if (syscall_raw(SYS_kse_create, m, 0) != 0)
		_exit(2);
	if (syscall_raw(SYS_mprotect, ro_page, sizeof(ro_page), PROT_READ) != 0)
		_exit(3);
	struct timespec none = {0, 1000000};
	syscall_raw(SYS_kse_release, &none);
	_exit(4);
}

static int
in_child(void (*body)(void))
{
	pid_t pid = fork();
	if (pid == 0) {
		body();
		_exit(failures);
	}
	int status = -1;
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return status;
}

int
main(void)
{
	int status = in_child(blocking_call_makes_upcall);
	check("the upcall child passes", status == 0);
	status = in_child(unwritable_mailbox);
	printf("ukse: unwritable mailbox child status %d\n", status);
	check("an unwritable process mailbox ends the process with SIGSEGV",
	    WTERMSIG(status) == SIGSEGV);
	printf("ukse: %d failed\n", failures);
	return failures;
}
