/*
 * Declares the run queue, the entry points the rest of the kernel uses to drive the scheduler, and
 * the argument records and handlers of the scheduling system calls. Queueing works on two levels:
 * sched_add and sched_rem take a thread, while the runq_ functions and sched_choose deal in kse
 * entries. The configuration options are kept apart from this, in the parallel arrays facility and
 * facility_initialized.
 */
#pragma once
// The scheduler's interface to the rest of the kernel. Everything here runs
// with sched_lock held unless said otherwise.

#include "sys/proc.h"
#include "sys/user_ptr.h"

namespace kernel {

// The bitmap and the queues describe the same state, so code that fills or drains a bucket must
// keep its bit in step. With 32 bits to a word, bucket 37 falls in the second word, at 37 - 32 =
// 5.
struct runq {
	uint32_t rq_status[2];	// bit i: bucket i is not empty
	// Entries are linked through ke_procq, so a kse can be on just one of these queues at a time.
	tailq_head<kse, &kse::ke_procq> rq_queues[64];
};
// RQ_NQS must equal both the literal array size above and the 2 * 32 status bits. RQ_NQS * RQ_PPQ
// is 256, so any u_char divided by RQ_PPQ lands on a valid bucket: 255 / 4 = 63.
enum : int { RQ_NQS = 64, RQ_PPQ = 4 };

// Needed before first use: an empty tail queue holds the address of its own head, so zeroed memory
// is not an empty queue, and a runq copied byte by byte would point back into the original.
void runq_init(runq *rq);
void runq_add(runq *rq, kse *ke, int flags);
int runq_check(runq *rq);
kse *runq_choose(runq *rq);
void runq_remove(runq *rq, kse *ke);

void schedinit();
void sched_setup(void *);
void sched_clock(thread *td);
void sched_wakeup(thread *td);
void sched_sleep(thread *td);
void sched_switch(thread *td, thread *next_td, int flags);
void sched_add(thread *td, int flags);
void sched_rem(thread *td);
kse *sched_choose();
void sched_prio(thread *td, u_char prio);
void sched_lend_prio(thread *td, u_char prio);
void sched_unlend_prio(thread *td, u_char prio);
void sched_nice(proc *p, int nice);
void sched_userret(thread *td);
void sched_fork(thread *td, thread *child);
void sched_fork_ksegrp(thread *td, ksegrp *child);
void sched_fork_thread(thread *td, thread *child);
void sched_exit(proc *p, thread *child);
void sched_exit_ksegrp(ksegrp *kg, thread *childtd);
void sched_exit_thread(thread *td, thread *child);
void sched_thread_exit(thread *td);
void sched_newproc(proc *p, ksegrp *kg, thread *td);
void sched_newthread(thread *td);
void sched_set_concurrency(ksegrp *kg, int concurrency);
int sched_runnable();
int sched_rr_interval();
int sched_load();
u_int sched_pctcpu(thread *td);
int sched_sizeof_proc();
int sched_sizeof_ksegrp();
int sched_sizeof_thread();
void sched_bind(thread *td, int cpu);
void sched_unbind(thread *td);
int sched_is_bound(thread *td);
void resetpriority(ksegrp *kg);
void resetpriority_thread(thread *td, ksegrp *kg);
void maybe_resched(thread *td);
void slot_fill(ksegrp *kg);
void updatepri(ksegrp *kg);
// Once-a-second decay of CPU shares and estimates (takes allproc_lock
// and sched_lock itself).
void schedcpu();
struct sysctl_oid;
struct sysctl_req;
int sysctl_kern_quantum(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

// From here on plain runq names this variable and hides the type, which must then be written
// struct runq. The prototypes above can say runq * only because they come first.
extern runq runq;
extern int sched_quantum;
extern int sched_tdcnt;

// The POSIX.1b option table (option numbers 1..25) and the real-time
// scheduling calls, which log their use and fail with ENOSYS.
enum : int {
	CTL_P1003_1B_ASYNCHRONOUS_IO = 1, CTL_P1003_1B_MAPPED_FILES = 2,
	CTL_P1003_1B_MEMLOCK = 3, CTL_P1003_1B_MEMLOCK_RANGE = 4,
	CTL_P1003_1B_MEMORY_PROTECTION = 5, CTL_P1003_1B_MESSAGE_PASSING = 6,
	CTL_P1003_1B_PRIORITIZED_IO = 7, CTL_P1003_1B_PRIORITY_SCHEDULING = 8,
	CTL_P1003_1B_REALTIME_SIGNALS = 9, CTL_P1003_1B_SEMAPHORES = 10,
	CTL_P1003_1B_FSYNC = 11, CTL_P1003_1B_SHARED_MEMORY_OBJECTS = 12,
	CTL_P1003_1B_SYNCHRONIZED_IO = 13, CTL_P1003_1B_TIMERS = 14,
	CTL_P1003_1B_AIO_LISTIO_MAX = 15, CTL_P1003_1B_AIO_MAX = 16,
	CTL_P1003_1B_AIO_PRIO_DELTA_MAX = 17, CTL_P1003_1B_DELAYTIMER_MAX = 18,
	CTL_P1003_1B_MQ_OPEN_MAX = 19, CTL_P1003_1B_PAGESIZE = 20,
	CTL_P1003_1B_RTSIG_MAX = 21, CTL_P1003_1B_SEM_NSEMS_MAX = 22,
	CTL_P1003_1B_SEM_VALUE_MAX = 23, CTL_P1003_1B_SIGQUEUE_MAX = 24,
	CTL_P1003_1B_TIMER_MAX = 25,
};
constexpr int P31B_OPTIONS = 25;
// Option numbers start at 1 but the slots run from 0 to 24, so option 25 used directly as an index
// would be past the end.
extern int facility[P31B_OPTIONS];
extern int facility_initialized[P31B_OPTIONS];
void p31b_setcfg(int num, int value);
int p31b_getcfg(int num);
int p31b_iscfg(int num);
int sched_attach();
int syscall_not_present(thread *td, const char *name);

struct sched_setparam_args {
	pid_t pid;
	user_ptr<const void> param;
};
struct sched_getparam_args {
	pid_t pid;
	user_ptr<void> param;
};
struct sched_setscheduler_args {
	pid_t pid;
	int policy;
	user_ptr<const void> param;
};
struct sched_getscheduler_args {
	pid_t pid;
};
struct sched_yield_args {};
struct yield_args {};
// Shared by the max and min calls below.
struct sched_get_priority_args {
	int policy;
};
struct sched_rr_get_interval_args {
	pid_t pid;
	user_ptr<void> interval;
};
[[nodiscard]] int sched_setparam(thread *td, sched_setparam_args *uap);
[[nodiscard]] int sched_getparam(thread *td, sched_getparam_args *uap);
[[nodiscard]] int sched_setscheduler(thread *td, sched_setscheduler_args *uap);
[[nodiscard]] int sched_getscheduler(thread *td, sched_getscheduler_args *uap);
[[nodiscard]] int sched_yield(thread *td, sched_yield_args *uap);
// Lowers the caller to the worst time-sharing priority and switches.
[[nodiscard]] int yield(thread *td, yield_args *uap);
[[nodiscard]] int sched_get_priority_max(thread *td, sched_get_priority_args *uap);
[[nodiscard]] int sched_get_priority_min(thread *td, sched_get_priority_args *uap);
[[nodiscard]] int sched_rr_get_interval(thread *td, sched_rr_get_interval_args *uap);

} // namespace kernel
