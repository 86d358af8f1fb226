// The POSIX.1b option table under "p1003_1b", and the real-time scheduling
// calls, which this system does not provide: each logs its use and fails.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Indexed by option number - 1.
int facility[P31B_OPTIONS];
// Set to 1 by a p31b_setcfg in range, so that an option set to 0 can be told from one never set.
int facility_initialized[P31B_OPTIONS];

// Option 1 (asynchronous_io) reads the asynchronous-I/O version word kept
// with the path-configuration calls.
#define P1B_SYSCTL(num, name) \
	SYSCTL_INT(_p1003_1b, num, name, CTLFLAG_RD, facility + (num) - 1, 0, "")
// Each node is read-only and points straight at its slot, so a read sees the latest p31b_setcfg
// value without a handler. Option number 2, for instance, reads facility[1].
P1B_SYSCTL(CTL_P1003_1B_MAPPED_FILES, mapped_files);
P1B_SYSCTL(CTL_P1003_1B_MEMLOCK, memlock);
P1B_SYSCTL(CTL_P1003_1B_MEMLOCK_RANGE, memlock_range);
P1B_SYSCTL(CTL_P1003_1B_MEMORY_PROTECTION, memory_protection);
P1B_SYSCTL(CTL_P1003_1B_MESSAGE_PASSING, message_passing);
P1B_SYSCTL(CTL_P1003_1B_PRIORITIZED_IO, prioritized_io);
P1B_SYSCTL(CTL_P1003_1B_PRIORITY_SCHEDULING, priority_scheduling);
P1B_SYSCTL(CTL_P1003_1B_REALTIME_SIGNALS, realtime_signals);
P1B_SYSCTL(CTL_P1003_1B_SEMAPHORES, semaphores);
P1B_SYSCTL(CTL_P1003_1B_FSYNC, fsync);
P1B_SYSCTL(CTL_P1003_1B_SHARED_MEMORY_OBJECTS, shared_memory_objects);
P1B_SYSCTL(CTL_P1003_1B_SYNCHRONIZED_IO, synchronized_io);
P1B_SYSCTL(CTL_P1003_1B_TIMERS, timers);
P1B_SYSCTL(CTL_P1003_1B_AIO_LISTIO_MAX, aio_listio_max);
P1B_SYSCTL(CTL_P1003_1B_AIO_MAX, aio_max);
P1B_SYSCTL(CTL_P1003_1B_AIO_PRIO_DELTA_MAX, aio_prio_delta_max);
P1B_SYSCTL(CTL_P1003_1B_DELAYTIMER_MAX, delaytimer_max);
P1B_SYSCTL(CTL_P1003_1B_MQ_OPEN_MAX, mq_open_max);
P1B_SYSCTL(CTL_P1003_1B_PAGESIZE, pagesize);
P1B_SYSCTL(CTL_P1003_1B_RTSIG_MAX, rtsig_max);
P1B_SYSCTL(CTL_P1003_1B_SEM_NSEMS_MAX, sem_nsems_max);
P1B_SYSCTL(CTL_P1003_1B_SEM_VALUE_MAX, sem_value_max);
P1B_SYSCTL(CTL_P1003_1B_SIGQUEUE_MAX, sigqueue_max);
P1B_SYSCTL(CTL_P1003_1B_TIMER_MAX, timer_max);
#undef P1B_SYSCTL

// Numbers start at 1, so the valid range is 1 to P31B_OPTIONS inclusive; a number outside it is
// dropped without an error.
void
p31b_setcfg(int num, int value)
{
	if (num >= 1 && num <= P31B_OPTIONS) {
		facility[num - 1] = value;
		facility_initialized[num - 1] = 1;
	}
}

// A result of 0 is ambiguous: the number is out of range, the option was never set, or it was set
// to 0. p31b_iscfg returns 1 only in the last case.
int
p31b_getcfg(int num)
{
	return num >= 1 && num <= P31B_OPTIONS ? facility[num - 1] : 0;
}

int
p31b_iscfg(int num)
{
	return num >= 1 && num <= P31B_OPTIONS ? facility_initialized[num - 1] : 0;
}

static void
p31binit(void *)
{
	p31b_setcfg(CTL_P1003_1B_PAGESIZE, 4096);
}
// First in its subsystem, so the page size is in place before the later initializers of
// SI_SUB_P1003_1B run.
SYSINIT(p31b, SI_SUB_P1003_1B, SI_ORDER_FIRST, p31binit, nullptr);

// Options that hold whenever the system runs; the asynchronous-I/O limits
// stay unset (-1) unless something set them first.
static void
p31b_set_standard(void *)
{
	p31b_setcfg(CTL_P1003_1B_MAPPED_FILES, 1);
	p31b_setcfg(CTL_P1003_1B_SHARED_MEMORY_OBJECTS, 1);
	p31b_setcfg(CTL_P1003_1B_PAGESIZE, 4096);
	static constexpr int aio_limits[] = {CTL_P1003_1B_AIO_LISTIO_MAX, CTL_P1003_1B_AIO_MAX,
	    CTL_P1003_1B_AIO_PRIO_DELTA_MAX};
	for (int num : aio_limits) {
		// SI_ORDER_ANY comes after the lower orders of the subsystem, so a limit set by then is
		// kept. Writing -1 also marks the option as initialized: p31b_iscfg returns 1 for it from
		// here on.
		if (!p31b_iscfg(num))
			p31b_setcfg(num, -1);
	}
}
SYSINIT(p31b_set_standard, SI_SUB_P1003_1B, SI_ORDER_ANY, p31b_set_standard, nullptr);

// Succeeds without doing anything, as the scheduling calls below keep no state to set up.
int
sched_attach()
{
	return 0;
}

// Shared body of the stubs below. The process is taken from the calling thread, so the log names
// the program that made the call.
int
syscall_not_present(thread *td, const char *name)
{
	proc *p = td->td_proc;
	kern_log(LOG_ERR, "cmd %s pid %d tried to use non-present %s\n", p->p_comm, p->p_pid,
	    name);
	return ENOSYS;
}

// The argument records are left unread, so valid and invalid arguments alike end in ENOSYS.
// sched_yield fails in the same way and does not give up the processor.
int sched_setparam(thread *td, sched_setparam_args *) { return syscall_not_present(td, "sched_setparam"); }
int sched_getparam(thread *td, sched_getparam_args *) { return syscall_not_present(td, "sched_getparam"); }
int sched_setscheduler(thread *td, sched_setscheduler_args *) { return syscall_not_present(td, "sched_setscheduler"); }
int sched_getscheduler(thread *td, sched_getscheduler_args *) { return syscall_not_present(td, "sched_getscheduler"); }
int sched_yield(thread *td, sched_yield_args *) { return syscall_not_present(td, "sched_yield"); }
int sched_get_priority_max(thread *td, sched_get_priority_args *) { return syscall_not_present(td, "sched_get_priority_max"); }
int sched_get_priority_min(thread *td, sched_get_priority_args *) { return syscall_not_present(td, "sched_get_priority_min"); }
int sched_rr_get_interval(thread *td, sched_rr_get_interval_args *) { return syscall_not_present(td, "sched_rr_get_interval"); }

} // namespace kernel
