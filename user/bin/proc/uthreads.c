/*
 * Threads from a user program: user mutexes (the lock, unlock, wait and
 * wake rules, and two threads contending on one word), the thread calls,
 * user contexts, the POSIX scheduling calls and option table, and the ACL
 * calls. Prints one line per check and exits with the number of failed
 * checks.
 */
#include "uthr.h"

#define EPERM 1
#define ENOENT 2
#define ESRCH 3
#define EBADF 9
#define EACCES 13
#define EFAULT 14
#define EINVAL 22
#define EOPNOTSUPP 45
#define ETIMEDOUT 60
#define EPROCLIM 67
#define ENOSYS 78
#define R_OK 4
#define W_OK 2

#define EXPECT_NAME "uthreads"
#include "uexpect.h"

static int
fails(int result, int error)
{
	return result == -1 && errno == error;
}

static void
nap(int ms)
{
	/* The split keeps the nanoseconds below 1000000000: 1500 ms becomes 1 s and 500000000 ns. */
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	syscall_raw(240, &ts, 0);
}

/* Milliseconds of the monotonic clock. */
static int
now_ms(void)
{
	/* Used only for differences between two readings, so the starting point of the clock does not
	   matter. */
	return (int)(ulib_mono_us() / 1000);
}

static long
self_id(void)
{
	long id = 0;
	thr_self(&id);
	return id;
}

/* Joining: thr_exit writes 1 to the word and wakes its waiters. */
static void
join(volatile long *done)
{
	/* The wait sleeps only if the word still holds 0, the expected value passed, so an exit
	   between the test and the call is not missed. The loop tests again after a wake that came for
	   another reason. */
	while (*done == 0)
		_umtx_op(done, UMTX_OP_WAIT, 0, 0, 0);
}

/* Slots 0 and 1 serve the contending workers, 2 the parked thread and 3 the context thread. A slot
   must not be given out again while its thread runs. The upcall test uses slot 0 too, but in a
   forked copy of the memory. */
static char stacks[4][16384] __attribute__((aligned(16)));

static int
start_thread(int slot, void (*fn)(void *), void *arg, long *child, long *parent)
{
	struct thr_param param;
	/* Fields not set below must be zero rather than stack garbage, since the kernel reads the
	   whole struct. child and parent may be null when the caller does not want the id. */
	memset(&param, 0, sizeof(param));
	param.start_func = fn;
	param.arg = arg;
	param.stack_base = stacks[slot];
	param.stack_size = sizeof(stacks[slot]);
	param.child_tid = child;
	param.parent_tid = parent;
	return thr_new(&param, sizeof(param));
}

/* User mutexes: the rules of each operation on one thread. */
static void
umtx_rules(void)
{
	unsigned int id = (unsigned int)self_id();
	volatile unsigned int w = 0;
	check("umtx lock of an unowned word stores the id",
	    _umtx_op(&w, UMTX_OP_LOCK, id, 0, 0) == 0 && w == id);
	/* The contested bit with no owner is a free lock. Taking it must keep the bit, or the new
	   owner would unlock in user space and leave a sleeper behind. */
	w = UMTX_CONTESTED;
	check("umtx lock of an unowned contested word keeps the contested bit",
	    _umtx_lock(&w) == 0 && w == (id | UMTX_CONTESTED));
	check("umtx unlock of a contested word without waiters clears it",
	    _umtx_unlock(&w) == 0 && w == 0);
	w = 12345;
	check("umtx unlock of another thread's word gives EPERM", fails(_umtx_unlock(&w), EPERM));
	/* An uncontested word is meant to be released in user space by compare-and-swap, as
	   mutex_unlock does, so the kernel refuses it even from the owner. */
	w = id;
	check("umtx unlock of an uncontested word gives EINVAL", fails(_umtx_unlock(&w), EINVAL));
	/* The word splits into owner 0x7fffffff and the contested top bit, so it is an ordinary held
	   lock and not a special value. */
	w = 0xffffffffu;
	check("umtx unlock of the word 0xffffffff by its owner succeeds",
	    _umtx_op(&w, UMTX_OP_UNLOCK, 0x7fffffff, 0, 0) == 0 && w == 0);
	w = 0xffffffffu;
	struct timespec short_wait = {0, 200000000};
	check("umtx lock of the word 0xffffffff waits and times out",
	    fails(_umtx_op(&w, UMTX_OP_LOCK, id, 0, &short_wait), ETIMEDOUT) && w == 0xffffffffu);
	/* Thread ids start at 100000 here, so 12345 belongs to nobody and the lock is never released.
	   The waiter sets the contested bit before sleeping, and the bit stays after the time-out. */
	w = 12345;
	struct timespec ts = {1, 500000000};
	int t0 = now_ms();
	int r = _umtx_op(&w, UMTX_OP_LOCK, id, 0, &ts);
	int elapsed = now_ms() - t0;
	printf("uthreads: timed lock took %d ms\n", elapsed);
	/* The floor of 1400 ms for a wait of 1500 leaves room for clock granularity. */
	check("umtx lock with a 1.5 s time-out on a held word gives ETIMEDOUT",
	    fails(r, ETIMEDOUT) && elapsed >= 1400 && w == (12345 | UMTX_CONTESTED));
	/* One more than the largest valid nanosecond part, 999999999. The word is still held, so a
	   time-out that was accepted would show up as ETIMEDOUT. */
	struct timespec bad = {0, 1000000000};
	check("umtx time-out of 1e9 nanoseconds gives EINVAL",
	    fails(_umtx_op(&w, UMTX_OP_LOCK, id, 0, &bad), EINVAL));
	/* Address 16 stands for unmapped memory throughout these tests. Null would not do here,
	   because it means no time-out. */
	check("umtx unreadable time-out gives EFAULT",
	    fails(_umtx_op(&w, UMTX_OP_WAIT, 5, 0, (void *)16), EFAULT));
	/* No time-out is given, so if the kernel failed to compare the word with 6 this call would
	   hang instead of failing. */
	w = 5;
	check("umtx wait on a word that differs returns at once",
	    _umtx_op(&w, UMTX_OP_WAIT, 6, 0, 0) == 0);
	struct timespec tenth = {0, 100000000};
	check("umtx wait with a time-out gives ETIMEDOUT",
	    fails(_umtx_op(&w, UMTX_OP_WAIT, 5, 0, &tenth), ETIMEDOUT));
	check("umtx wake without waiters succeeds", _umtx_op(&w, UMTX_OP_WAKE, 1, 0, 0) == 0);
	check("umtx unknown operation gives EINVAL", fails(_umtx_op(&w, 7, 0, 0, 0), EINVAL));
	check("umtx lock of a kernel address gives EFAULT",
	    fails(_umtx_lock((volatile unsigned int *)0xc0000000u), EFAULT));
	check("umtx wait on an unmapped address gives EFAULT",
	    fails(_umtx_op((void *)16, UMTX_OP_WAIT, 0, 0, 0), EFAULT));
}

/* Two threads contend on one word; the lock holder sometimes sleeps. */
#define ITERS 3000
/* Holds 0 when free, otherwise the owner's id, with the contested bit added when others wait. It
   guards counter; contested needs no lock because each worker writes only its own element. */
static volatile unsigned int mtx_word;
static volatile int counter;
static volatile int contested[2];

struct worker {
	int index;
	/* thr_exit sets this word to 1 from the kernel, so the struct must stay in place until join
	   has returned. */
	volatile long done;
	long tid;
};

static void
mutex_lock(unsigned int id, int index)
{
	/* The fast path takes a free word without a system call. It fails if another thread owns the
	   word and also if only the contested bit is left; the kernel call handles both. */
	if (__sync_bool_compare_and_swap(&mtx_word, 0, id))
		return;
	contested[index]++;
	_umtx_lock(&mtx_word);
}

static void
mutex_unlock(unsigned int id)
{
	/* This succeeds only while the word is exactly the id. Once a waiter has set the contested bit
	   it fails, and the kernel has to release the word and wake the waiter. */
	if (__sync_bool_compare_and_swap(&mtx_word, id, 0))
		return;
	_umtx_unlock(&mtx_word);
}

static void
worker_main(void *arg)
{
	struct worker *w = arg;
	unsigned int id = (unsigned int)self_id();
	w->tid = id;
	for (int i = 0; i < ITERS; i++) {
		mutex_lock(id, w->index);
		/* Reading and writing back are kept apart on purpose. On every 50th pass the holder sleeps
		   with its old copy, so a second thread let in by mistake would have its counts
		   overwritten and the total would fall short of 6000. */
		int c = counter;
		if (i % 50 == 0)
			nap(2);
		counter = c + 1;
		mutex_unlock(id);
	}
	thr_exit((long *)&w->done);
}

static void
umtx_contention(void)
{
	struct worker w[2] = {{0, 0, 0}, {1, 0, 0}};
	long child[2] = {0, 0}, parent[2] = {0, 0};
	int ok = 1;
	/* &= without short circuit tries both starts even if the first one fails. */
	for (int i = 0; i < 2; i++)
		ok &= start_thread(i, worker_main, &w[i], &child[i], &parent[i]) == 0;
	check("thr_new starts two threads", ok);
	/* join would wait for ever on a thread that never started, so nothing below may run. */
	if (!ok)
		return;
	join(&w[0].done);
	join(&w[1].done);
	printf("uthreads: counter %d, contested %d and %d\n", counter, contested[0], contested[1]);
	check("two threads contending on a user mutex count exactly", counter == 2 * ITERS);
	check("the contention went through the kernel", contested[0] + contested[1] > 0);
	check("the lock word ends unowned", mtx_word == 0);
	/* The kernel stores the id twice, once for each side. Comparing the pairs, and then the id
	   each worker read itself, ties all three sources together. */
	check("thr_new stores the new id for child and parent",
	    child[0] == parent[0] && child[1] == parent[1] && child[0] != child[1] &&
	    child[0] >= 100000);
	check("the new threads see the ids they were given",
	    w[0].tid == child[0] && w[1].tid == child[1]);
}

/* A thread that parks until woken, and reports how it was woken. */
static volatile int park_result = -2;
static volatile long park_done;

static void
parker_main(void *arg)
{
	(void)arg;
	/* park_result starts at -2, which is neither success nor the error value, so a 0 shows that
	   the thread ran and was woken. It is stored before thr_exit because the main thread reads it
	   as soon as join returns. */
	park_result = thr_suspend(0);
	thr_exit((long *)&park_done);
}

static void
thread_calls(void)
{
	long id = 0;
	check("thr_self gives a thread id", thr_self(&id) == 0 && id >= 100000);
	check("thr_self to a bad address gives EFAULT", fails(thr_self((long *)16), EFAULT));
	/* -1 addresses the other threads of the process, and there are none yet. This check therefore
	   has to come before any thread is started; the same call succeeds further down, once the
	   parked thread exists. */
	check("thr_kill(-1, 0) alone gives ESRCH", fails(thr_kill(-1, 0), ESRCH));
	check("thr_kill of itself with signal 0 succeeds", thr_kill(id, 0) == 0);
	check("thr_kill with signal 200 gives EINVAL", fails(thr_kill(id, 200), EINVAL));
	check("thr_kill of an unknown id gives ESRCH", fails(thr_kill(42, 0), ESRCH));
	struct thr_param param;
	memset(&param, 0, sizeof(param));
	check("thr_new with 51 bytes of parameters gives EINVAL", fails(thr_new(&param, 51), EINVAL));
	check("thr_new with unreadable parameters gives EFAULT",
	    fails(thr_new((struct thr_param *)16, sizeof(param)), EFAULT));
	/* At the thread limit nothing is created and no id is written. */
	int qoid[2] = {0, 3}, oid[8];
	/* Sizes are in bytes for both calls: the first turns the name into numbers in oid and sets
	   oidlen, which is divided by sizeof(int) to get the count. The second call reads the old
	   limit and sets it to 1 in one step. */
	size_t oidlen = sizeof(oid);
	const char *limit = "kern.threads.max_threads_per_proc";
	int one = 1, old = 0;
	size_t oldlen = sizeof(old);
	if (syscall_raw(202, qoid, 2, oid, &oidlen, limit, strlen(limit)) == 0 &&
	    syscall_raw(202, oid, oidlen / sizeof(int), &old, &oldlen, &one, sizeof(one)) == 0) {
		/* A marker that no thread id can equal, so any write by the refused thr_new would show. */
		long child = -7;
		check("thr_new at the thread limit gives EPROCLIM and writes no id",
		    fails(start_thread(2, parker_main, 0, &child, 0), EPROCLIM) && child == -7);
		/* Without putting the old limit back, every later thread start in this program would be
		   refused. */
		syscall_raw(202, oid, oidlen / sizeof(int), 0, 0, &old, sizeof(old));
	} else {
		check("kern.threads.max_threads_per_proc can be set", 0);
	}
	struct timespec zero = {0, 0};
	check("thr_suspend with a zero time-out gives ETIMEDOUT", fails(thr_suspend(&zero), ETIMEDOUT));
	struct timespec bad = {0, 1000000001};
	check("thr_suspend with too many nanoseconds gives EINVAL", fails(thr_suspend(&bad), EINVAL));
	struct timespec tenth = {0, 100000000};
	check("thr_suspend with a time-out times out", fails(thr_suspend(&tenth), ETIMEDOUT));
	/* No one is suspended, so the wake is remembered and used up by the next thr_suspend. That
	   call would otherwise sleep its full 5 seconds; the bound of 2000 ms tells the two apart. */
	check("thr_wake of itself succeeds", thr_wake(id) == 0);
	struct timespec long_wait = {5, 0};
	int t0 = now_ms();
	check("a wake before thr_suspend makes it return at once",
	    thr_suspend(&long_wait) == 0 && now_ms() - t0 < 2000);
	check("thr_wake of an unknown id gives ESRCH", fails(thr_wake(42), ESRCH));

	long tid = 0;
	check("thr_new starts a parked thread", start_thread(2, parker_main, 0, &tid, 0) == 0);
	/* Gives the new thread time to reach thr_suspend, so that the wake below meets a sleeper and
	   not a thread still starting. */
	nap(50);
	check("thr_kill(-1, 0) with another thread succeeds", thr_kill(-1, 0) == 0);
	check("thr_kill of the other thread with signal 0 succeeds", thr_kill(tid, 0) == 0);
	check("thr_kill(-1, 129) gives EINVAL", fails(thr_kill(-1, 129), EINVAL));
	check("thr_wake of the parked thread succeeds", thr_wake(tid) == 0);
	join(&park_done);
	check("the parked thread's thr_suspend returned 0", park_result == 0);
	/* The exit word is written while the thread is still leaving, so join can return a little
	   before the id is gone. */
	nap(20);
	check("an exited thread is gone", fails(thr_kill(tid, 0), ESRCH));
}

/* User contexts. */
static ucontext_t uc_main, uc_func, uc_loop, uc_thr;
/* These live in static memory because setcontext restores the registers: a counter kept in one
   would fall back to its saved value, and the loops below would not end. */
static volatile int swapped, loops, phase;
static char ctx_stack[8192] __attribute__((aligned(16)));

static void
ctx_func(void)
{
	swapped++;
	/* The stack prepared for this function holds no return address, so it must leave through
	   setcontext. Getting past that call means it failed, and 99 ends the process visibly. */
	setcontext(&uc_main);
	_exit(99);
}

static volatile long ctx_thread_done;
static volatile int ctx_thread_ran;

static void
ctx_thread(void)
{
	ctx_thread_ran = 1;
	thr_exit((long *)&ctx_thread_done);
}

static void
contexts(void)
{
	check("getcontext(NULL) gives EINVAL", fails(getcontext(0), EINVAL));
	check("setcontext(NULL) gives EINVAL", fails(setcontext(0), EINVAL));
	check("swapcontext with a null context gives EINVAL", fails(swapcontext(&uc_main, 0), EINVAL));
	check("getcontext to a bad address gives EFAULT",
	    fails(getcontext((ucontext_t *)16), EFAULT));

	loops = 0;
	/* Execution comes back here three times. loops goes to 1, then 2, then 3, and only the last
	   pass falls through; r has to be 0 each time it resumes. */
	int r = getcontext(&uc_loop);
	loops++;
	if (loops < 3)
		setcontext(&uc_loop);
	check("a context saved by getcontext resumes as a return of 0", r == 0 && loops == 3);

	check("getcontext fills a context", getcontext(&uc_func) == 0);
	/* getcontext has filled in a valid machine state, so only the entry point and the stack need
	   replacing. The stack grows down, so it starts near the top of the array; 16 bytes off keeps
	   the alignment. */
	uc_func.uc_mcontext[MC_EIP] = (int)ctx_func;
	uc_func.uc_mcontext[MC_ESP] = (int)(ctx_stack + sizeof(ctx_stack) - 16);
	swapped = 0;
	r = swapcontext(&uc_main, &uc_func);
	check("swapcontext runs the other context and comes back", r == 0 && swapped == 1);

	/* setcontext cannot block SIGKILL or SIGSTOP. */
	sigset_t before, now;
	/* With no new set given this only reads the mask, for putting it back at the end. */
	sigprocmask(SIG_BLOCK, 0, &before);
	phase = 0;
	getcontext(&uc_loop);
	/* The code after getcontext runs twice. phase is 1 the second time, which stops the modified
	   context from being loaded again and again. */
	if (phase == 0) {
		phase = 1;
		sigaddbit(uc_loop.uc_sigmask, SIGKILL);
		sigaddbit(uc_loop.uc_sigmask, SIGSTOP);
		sigaddbit(uc_loop.uc_sigmask, SIGUSR1);
		setcontext(&uc_loop);
	}
	sigprocmask(SIG_BLOCK, 0, &now);
	check("setcontext sets the mask without SIGKILL and SIGSTOP",
	    sigbit(now, SIGUSR1) && !sigbit(now, SIGKILL) && !sigbit(now, SIGSTOP));
	/* SIGUSR1 was really blocked by the test and would otherwise stay so for the rest of the
	   program. */
	sigprocmask(SIG_SETMASK, &before, 0);

	/* A thread made from a machine context. */
	check("getcontext fills a thread context", getcontext(&uc_thr) == 0);
	uc_thr.uc_mcontext[MC_EIP] = (int)ctx_thread;
	uc_thr.uc_mcontext[MC_ESP] = (int)(stacks[3] + sizeof(stacks[3]) - 16);
	long tid = 0;
	check("thr_create starts a thread from a context", thr_create(&uc_thr, &tid, 0) == 0 &&
	    tid >= 100000);
	join(&ctx_thread_done);
	check("the context thread ran", ctx_thread_ran == 1);
	check("thr_create from an unreadable context gives EFAULT",
	    fails(thr_create((ucontext_t *)16, &tid, 0), EFAULT));
}

/* The POSIX scheduling calls are not provided; the option table is. */
static int
p1003_1b(int option)
{
	int mib[2] = {9, option};
	/* The failure value differs from -1 because -1 is a real reading: aio_max is expected to
	   return it. */
	int value = -12345;
	size_t len = sizeof(value);
	if (syscall_raw(202, mib, 2, &value, &len, 0, 0) != 0)
		return -12345;
	return value;
}

static void
posix_sched(void)
{
	static const int calls[] = {327, 328, 329, 330, 331, 332, 333, 334};
	int all = 1;
	for (unsigned i = 0; i < sizeof(calls) / sizeof(calls[0]); i++)
		all &= fails(syscall_raw(calls[i], 0, 0, 0), ENOSYS);
	check("the POSIX scheduling calls give ENOSYS", all);
	check("sched_yield gives ENOSYS", fails(syscall_raw(331), ENOSYS));
	check("p1003_1b.pagesize reads 4096", p1003_1b(20) == 4096);
	check("p1003_1b.fsync reads 0", p1003_1b(11) == 0);
	check("p1003_1b.mapped_files reads 1", p1003_1b(2) == 1);
	check("p1003_1b.aio_max reads -1", p1003_1b(16) == -1);
}

/* ACL calls: errors of the call layer, on any file system. */
static void
acl_calls(void)
{
	struct acl a;
	memset(&a, 0, sizeof(a));
	check("__acl_get_fd of a closed descriptor gives EBADF",
	    fails(__acl_get_fd(57, ACL_TYPE_ACCESS, &a), EBADF));
	check("__acl_get_file of a missing file gives ENOENT",
	    fails(__acl_get_file("/no/such/file", ACL_TYPE_ACCESS, &a), ENOENT));
	check("__acl_aclcheck_link of a missing file gives ENOENT",
	    fails(__acl_aclcheck_link("/no/such/file", ACL_TYPE_ACCESS, &a), ENOENT));
}

/* A 3-entry ACL: owner rw-, owning group r--, other ---, plus extras. */
static void
acl_base(struct acl *a)
{
	memset(a, 0, sizeof(*a));
	a->acl_cnt = 3;
	a->acl_entry[0].ae_tag = ACL_USER_OBJ;
	/* An id on a base entry carries no meaning. It is set here so that acl_store can check that it
	   comes back as 0xffffffff and not as 1000. */
	a->acl_entry[0].ae_id = 1000;
	a->acl_entry[0].ae_perm = ACL_READ | ACL_WRITE;
	a->acl_entry[1].ae_tag = ACL_GROUP_OBJ;
	a->acl_entry[1].ae_perm = ACL_READ;
	a->acl_entry[2].ae_tag = ACL_OTHER;
	a->acl_entry[2].ae_perm = 0;
}

static void
acl_add(struct acl *a, int tag, unsigned int id, int perm)
{
	/* Appends without a bounds check, so callers must stay within the entry table. acl_store
	   relies on the order of the calls: the named user becomes entry 3 and the mask entry 4. */
	struct acl_entry *e = &a->acl_entry[a->acl_cnt++];
	e->ae_tag = tag;
	e->ae_id = id;
	e->ae_perm = perm;
}

/* In a child as uid 1000 and 1001: what the stored ACL allows. */
static int
access_as(unsigned int uid, const char *path, int mode)
{
	pid_t pid = fork();
	if (pid == 0) {
		/* setgroups, setgid, setuid: no group of root's left. */
		unsigned int groups[1] = {uid};
		/* The user id goes last, since changing the groups needs the privilege that setuid gives
		   up. */
		if (syscall_raw(80, 1, groups) != 0 || syscall_raw(181, uid) != 0 ||
		    syscall_raw(23, uid) != 0)
			_exit(100);
		if (access(path, mode) == 0)
			_exit(0);
		/* The errno travels as the exit code, so the parent sees 0 for allowed and 13 for EACCES;
		   100 marks a failed change of identity. */
		_exit(errno);
	}
	int status = -1;
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return WEXITSTATUS(status);
}

/* On a file system that keeps ACLs: round trips and access decisions. */
static void
acl_store(const char *path)
{
	struct acl a, b;
	acl_base(&a);
	acl_add(&a, ACL_USER, 1000 + 1, ACL_READ | ACL_WRITE | ACL_EXECUTE);
	/* The mask caps the named user: rwx with r-- leaves r--. This is why 1001 may read but not
	   write further down. */
	acl_add(&a, ACL_MASK, 0, ACL_READ);
	check("__acl_aclcheck_file accepts a valid ACL",
	    __acl_aclcheck_file(path, ACL_TYPE_ACCESS, &a) == 0);
	/* Working on a copy keeps a whole for the later store. The mask was added last, so cutting the
	   count to 4 removes just that entry. */
	struct acl bad = a;
	bad.acl_cnt = 4;	/* a named user without the mask */
	check("__acl_aclcheck_file refuses a named user without a mask",
	    fails(__acl_aclcheck_file(path, ACL_TYPE_ACCESS, &bad), EINVAL));
	check("__acl_set_file refuses an invalid ACL",
	    fails(__acl_set_file(path, ACL_TYPE_ACCESS, &bad), EINVAL));
	check("__acl_set_file from a bad address gives EFAULT",
	    fails(__acl_set_file(path, ACL_TYPE_ACCESS, (struct acl *)16), EFAULT));
	check("__acl_set_file stores the ACL", __acl_set_file(path, ACL_TYPE_ACCESS, &a) == 0);
	/* A pattern instead of zeros, so that fields the kernel did not fill in cannot look right by
	   accident. */
	memset(&b, 0x5a, sizeof(b));
	int r = __acl_get_file(path, ACL_TYPE_ACCESS, &b);
	check("__acl_get_file reads it back with the base ids undefined",
	    r == 0 && b.acl_cnt == 5 && b.acl_entry[0].ae_id == 0xffffffffu &&
	    b.acl_entry[3].ae_tag == ACL_USER && b.acl_entry[3].ae_id == 1001 &&
	    b.acl_entry[4].ae_tag == ACL_MASK && b.acl_entry[4].ae_perm == ACL_READ);
	int fd = open(path, O_RDONLY);
	memset(&b, 0, sizeof(b));
	check("__acl_get_fd reads the same ACL",
	    fd >= 0 && __acl_get_fd(fd, ACL_TYPE_ACCESS, &b) == 0 && b.acl_cnt == 5);
	check("__acl_aclcheck_fd accepts it", __acl_aclcheck_fd(fd, ACL_TYPE_ACCESS, &b) == 0);
	check("__acl_get_file to a bad address gives EFAULT",
	    fails(__acl_get_file(path, ACL_TYPE_ACCESS, (struct acl *)16), EFAULT));

	/* The file belongs to root: uid 1001 is the named user, masked to r--. */
	check("the named user may read", access_as(1001, path, R_OK) == 0);
	check("the mask refuses the named user's write", access_as(1001, path, W_OK) == EACCES);
	check("others are refused by the other entry", access_as(1002, path, R_OK) == EACCES);
	check("the superuser may write through privilege", access(path, W_OK) == 0);

	check("__acl_delete_fd removes it", __acl_delete_fd(fd, ACL_TYPE_ACCESS) == 0);
	close(fd);
	/* User 1002 was refused by the empty other entry; with the ACL gone, the read bit for others
	   from the file's 0644 mode applies again. */
	check("without the ACL the mode decides again", access_as(1002, path, R_OK) == 0);
	check("__acl_set_link on a plain file stores its ACL",
	    __acl_set_link(path, ACL_TYPE_ACCESS, &a) == 0);
	check("__acl_delete_link removes it", __acl_delete_link(path, ACL_TYPE_ACCESS) == 0);
	check("__acl_delete_file without an ACL succeeds",
	    __acl_delete_file(path, ACL_TYPE_ACCESS) == 0);
}

/* Upcall threading, in a child of its own: registration limits, parking
 * and waking, interrupts, a bound thread that runs its entry and exits. */
struct kse_mailbox {
	unsigned int km_version, km_curthread, km_completed;
	sigset_t km_sigscaught;
	unsigned int km_flags;
	void (*km_func)(struct kse_mailbox *);
	stack_t km_stack;
	unsigned int km_udata;
	int km_timeofday[2];
	unsigned int km_quantum, km_lwp, km_cpu, km_spare[6];
};
/* The kernel reads and writes this struct by offset. 17 words make 68 bytes, and the signal set
   with the stack description adds 28, which gives 96. The assertion sees only the total, so two
   swapped fields of equal size would pass. */
_Static_assert(sizeof(struct kse_mailbox) == 96, "process mailbox");
struct kse_thr_mailbox {
	ucontext_t tm_context;
	unsigned int tm_flags, tm_next, tm_udata, tm_uticks, tm_sticks, tm_syncsig[16];
	unsigned int tm_dflags, tm_lwp, tm_spare[9];
};
/* The fields after the context are 32 words or 128 bytes, which leaves 704 for the context itself. */
_Static_assert(sizeof(struct kse_thr_mailbox) == 832, "thread mailbox");
#define KMF_NOUPCALL 0x1
#define KMF_DONE 0x4
#define KMF_BOUND 0x8
#define KMF_CPU_REQUEST 0x80000000u

static struct kse_mailbox kmb, kmb2, kmb_bound;
static struct kse_thr_mailbox ktm;
static volatile int bound_ran;
static volatile long bound_tid;

static void
bound_entry(struct kse_mailbox *mbx)
{
	/* Comparing the pointer shows that the kernel passed this thread its own mailbox and not just
	   some argument. */
	bound_ran = mbx == &kmb_bound;
	bound_tid = self_id();
	/* kse_exit ends this thread and does not return. If it did, 98 would end the whole child and
	   fail the parent's check. */
	syscall_raw(379);
	_exit(98);
}

static void
kse_child(void)
{
	/* The checks up to the first successful kse_create depend on upcall threading still being off,
	   so they cannot be moved below it. */
	check("kse_wakeup before upcall threading gives EINVAL", fails(syscall_raw(380, 0), EINVAL));
	check("kse_thr_interrupt before upcall threading gives EINVAL",
	    fails(syscall_raw(382, 0, 1, 0), EINVAL));
	check("kse_release without an upcall gives EINVAL", fails(syscall_raw(383, 0), EINVAL));
	check("kse_exit without an upcall gives EINVAL", fails(syscall_raw(379), EINVAL));
	memset(&kmb, 0, sizeof(kmb));
	kmb.km_flags = KMF_BOUND;
	check("a bound kse_create without a thread mailbox gives EINVAL",
	    fails(syscall_raw(381, &kmb, 0), EINVAL));
	kmb.km_flags = KMF_CPU_REQUEST;
	/* Relies on the machine having no CPU numbered 5. */
	kmb.km_cpu = 5;
	check("kse_create asking for an absent CPU gives EPERM",
	    fails(syscall_raw(381, &kmb, 0), EPERM));
	check("kse_create from an unreadable mailbox gives EFAULT",
	    fails(syscall_raw(381, (void *)16, 0), EFAULT));
	/* Clears the flags and CPU number left by the refused attempts, which would otherwise be part
	   of this request. */
	memset(&kmb, 0, sizeof(kmb));
	long me = self_id();
	check("the first multiplexed kse_create makes the caller the owner",
	    syscall_raw(381, &kmb, 0) == 0 && kmb.km_lwp == (unsigned int)me);
	/* No user scheduler runs here: the returns from kse_release stay
	 * with the caller instead of entering an upcall. */
	kmb.km_flags = KMF_NOUPCALL;
	/* kmb already uses the one upcall that the CPU count allows, so this check expects a single
	   CPU. As kmb2 is refused, it also serves as the unknown mailbox for the wakeup below. */
	memset(&kmb2, 0, sizeof(kmb2));
	check("an upcall beyond the CPU count gives EPROCLIM",
	    fails(syscall_raw(381, &kmb2, 0), EPROCLIM));
	check("kse_wakeup of an unknown mailbox gives ESRCH", fails(syscall_raw(380, &kmb2), ESRCH));
	/* A null mailbox means the caller's own upcall. The wakeup is remembered, and without it the
	   kse_release that follows, which has no time-out, would sleep on. */
	check("kse_wakeup marks the caller's upcall due", syscall_raw(380, 0) == 0);
	int t0 = now_ms();
	check("kse_release with an upcall due returns at once",
	    syscall_raw(383, 0) == 0 && now_ms() - t0 < 1000);
	/* The release before used up the pending wakeup, so this one really sleeps its 100 ms; the
	   check asks for only 50 to allow for coarse timing. */
	struct timespec tenth = {0, 100000000};
	t0 = now_ms();
	int r = syscall_raw(383, &tenth);
	int slept = now_ms() - t0;
	printf("uthreads: kse_release slept %d ms\n", slept);
	check("kse_release with a time-out sleeps for it", r == 0 && slept >= 50);
	check("kse_thr_interrupt command 0 gives EINVAL", fails(syscall_raw(382, &ktm, 0, 0), EINVAL));
	check("kse_thr_interrupt command 7 gives EINVAL", fails(syscall_raw(382, &ktm, 7, 0), EINVAL));
	check("kse_thr_interrupt signal 200 gives EINVAL",
	    fails(syscall_raw(382, &ktm, 3, 200), EINVAL));
	check("kse_thr_interrupt of an unknown thread mailbox gives ESRCH",
	    fails(syscall_raw(382, &ktm, 3, 0), ESRCH));
	check("kse_thr_interrupt signal exit 0 gives EINVAL", fails(syscall_raw(382, &ktm, 4, 0), EINVAL));

	memset(&kmb_bound, 0, sizeof(kmb_bound));
	memset(&ktm, 0, sizeof(ktm));
	kmb_bound.km_flags = KMF_BOUND;
	/* A bound thread needs its thread mailbox here, the field whose absence gave EINVAL above. The
	   address fits in an unsigned int because pointers are 32 bits wide. */
	kmb_bound.km_curthread = (unsigned int)&ktm;
	kmb_bound.km_func = bound_entry;
	kmb_bound.km_stack.ss_sp = stacks[0];
	kmb_bound.km_stack.ss_size = sizeof(stacks[0]);
	check("a bound kse_create in a new group succeeds", syscall_raw(381, &kmb_bound, 1) == 0);
	/* There is no exit word to join on, so the done flag is polled, for at most 100 times 20 ms.
	   After about 2 seconds the checks below fail instead of the test hanging. */
	for (int i = 0; i < 100 && !(kmb_bound.km_flags & KMF_DONE); i++)
		nap(20);
	check("the bound thread ran its entry with its mailbox", bound_ran == 1);
	check("the bound thread's id is in both mailboxes",
	    bound_tid != me && kmb_bound.km_lwp == (unsigned int)bound_tid && bound_tid >= 100000);
	check("kse_exit marked the mailbox done and cleared the thread mailbox's id",
	    (kmb_bound.km_flags & KMF_DONE) && ktm.tm_lwp == 0);
	nap(20);
	/* The same call ended the bound thread, but for the last upcall it returns 0 and the caller
	   carries on as an ordinary thread. */
	check("the last upcall's kse_exit leaves a plain thread", syscall_raw(379) == 0 &&
	    (kmb.km_flags & KMF_DONE));
	check("after it upcall threading is off", fails(syscall_raw(380, 0), EINVAL));
}

static void
kse_calls(void)
{
	/* fork copies the failure count, so the child subtracts the earlier failures and reports only
	   its own. However many checks fail there, the parent counts one failure. */
	int before = failures;
	pid_t pid = fork();
	if (pid == 0) {
		kse_child();
		_exit(failures - before);
	}
	int status = -1;
	check("the upcall-threading child passes",
	    waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

int
main(int argc, char **argv)
{
	const char *acl_path = argc > 1 ? argv[1] : 0;
	acl_calls();
	if (acl_path != 0) {
		/* Mode 0644 matters: the last access check in acl_store expects others to be able to read
		   once the ACL is gone. */
		int fd = open(acl_path, O_CREAT | O_WRONLY, 0644);
		check("the ACL test file is created", fd >= 0 && close(fd) == 0);
		acl_store(acl_path);
	}
	posix_sched();
	kse_calls();
	umtx_rules();
	/* Runs before umtx_contention and contexts because its first thr_kill check needs a process
	   with a single thread. */
	thread_calls();
	umtx_contention();
	contexts();
	printf("uthreads: %d failed\n", failures);
	return failures;
}
