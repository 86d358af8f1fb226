// The CPU-hog monitor: how long the processor stays in the kernel for one
// entry (a system call, a trap, a thread switched in), reported or made a
// panic when a stretch passes the threshold.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/syslog.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Times how long a processor runs between two points in the kernel, from a start time kept per
// processor. update_exec_start_time() sets the mark; check_kernel_exec_time() measures from it,
// moves it to the present, and logs or panics when the stretch is longer than the threshold. Both
// assert that checking is enabled. clear_exec_start_time() zeroes the mark, and the next check
// then has nothing to report.
int cpu_hog_checking_enable;
SYSCTL_INT(_kern, OID_AUTO, cpu_hog_checking_enable, CTLFLAG_RW, &cpu_hog_checking_enable, 0,
    "Enable logging of threads which hog the cpu in kernel mode");
int cpu_hog_panic;
SYSCTL_INT(_kern, OID_AUTO, cpu_hog_panic, CTLFLAG_RW, &cpu_hog_panic, 0,
    "Enable panicking the kernel when threads hog the cpuin kernel mode");
int cpu_hog_total_usecs = 500000;
timeval cpu_hog_threshold = {0, 500000};
// Starts at 1, so checks restamp but report nothing until suppress_cpu_hog_detection(0) is called.
int cpu_hog_checking_suppressed = 1;
int cpu_hog_log_count;

static void
stamp_now()
{
	timeval tv;
	microuptime(&tv);
	PCPU_SET(cpuhog_start.sec, tv.tv_sec);
	PCPU_SET(cpuhog_start.usec, tv.tv_usec);
}

void
update_exec_start_time()
{
	if (!cpu_hog_checking_enable)
		__assert_fail_kernel("cpu_hog_checking_enable", "kern_health_monitor", 146);
	stamp_now();
}

void
check_kernel_exec_time()
{
	if (!cpu_hog_checking_enable)
		__assert_fail_kernel("cpu_hog_checking_enable", "kern_health_monitor", 241);
	// The old mark must be copied before stamp_now() overwrites it. The new stamp ends this
	// stretch and starts the next, even when the check returns early below.
	auto start = PCPU_GET(cpuhog_start);
	stamp_now();
	if (cpu_hog_checking_suppressed || (start.sec == 0 && start.usec == 0))
		return;
	auto now = PCPU_GET(cpuhog_start);
	long sec = now.sec - start.sec, usec = now.usec - start.usec;
	// Borrow a second: from 1.900000 to 2.100000 gives sec 1, usec -800000, which becomes 0 and
	// 200000.
	if (usec < 0) {
		usec += 1000000;
		sec--;
	}
	if (sec < cpu_hog_threshold.tv_sec ||
	    (sec == cpu_hog_threshold.tv_sec && usec <= cpu_hog_threshold.tv_usec))
		return;
	cpu_hog_log_count++;
	// 1 s and 234567 us print as 1234.567 ms.
	long ms = sec * 1000 + usec / 1000, frac = usec % 1000;
	char text[80];
	thread *td = curthread;
	if (td != nullptr) {
		proc *p = td->td_proc;
		const char *comm = p != nullptr ? p->p_comm : "";
		int pid = p != nullptr ? p->p_pid : -1;
		if (td->td_exec_reason == EXEC_REASON_SYSCALL || td->td_exec_reason == EXEC_REASON_TRAP)
			snprintf(text, sizeof(text), "%s pid %d tid %d %s %d ran for %ld.%03ld ms\n", comm,
			    pid, td->td_tid,
			    td->td_exec_reason == EXEC_REASON_SYSCALL ? "syscall" : "trap",
			    td->td_exec_code, ms, frac);
		else
			snprintf(text, sizeof(text), "%s pid %d tid %d ran for %ld.%03ld ms\n", comm, pid,
			    td->td_tid, ms, frac);
	} else {
		snprintf(text, sizeof(text), "kernel code path ran for %ld.%03ld ms\n", ms, frac);
	}
	if (cpu_hog_panic)
		panic("%s", text);
	kern_log(LOG_INFO, "%s", text);
}

int
suppress_cpu_hog_detection(int flag)
{
	cpu_hog_checking_suppressed = flag;
	return flag;
}

void
set_cpu_hog_panic(int value)
{
	cpu_hog_panic = value == 1 ? 1 : 0;
}

// An end point while checking is off: no measurement runs.
void
clear_exec_start_time()
{
	if (PCPU_GET(cpuhog_start.sec) != 0 || PCPU_GET(cpuhog_start.usec) != 0) {
		PCPU_SET(cpuhog_start.sec, 0);
		PCPU_SET(cpuhog_start.usec, 0);
	}
}

static int
sysctl_set_usec_thresh(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	// The handler edits a copy, so a rejected value leaves the threshold alone. 2500000 is split
	// into 2 s and 500000 us, the normalized form the check compares against.
	int val = cpu_hog_total_usecs;
	int error = sysctl_handle_int(oidp, &val, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (val <= 0)
		return EINVAL;
	cpu_hog_total_usecs = val;
	cpu_hog_threshold.tv_sec = val / 1000000;
	cpu_hog_threshold.tv_usec = val % 1000000;
	return 0;
}
SYSCTL_PROC(_kern, OID_AUTO, cpu_hog_thresh_usecs, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_set_usec_thresh, "I", "");

} // namespace kernel
