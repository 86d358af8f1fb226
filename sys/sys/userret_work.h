#pragma once
// The deferred work that runs on a thread's way back to user mode because
// it needs a thread context and Giant: the routing engine's mastership
// requests and the reboot asked for after a disk failure.

#include "sys/proc.h"
#include "sys/types.h"

namespace kernel {

// Set by the platform's timeouts; each work function clears its own.
extern volatile int vlx_timo_master_refresh;
extern volatile int vlx_timo_master_relinquish;
extern volatile int vlx_timo_master_relinquish_reason;
extern volatile int vlx_reboot_on_disk_failure;

void mastership_refresh_work(int arg);
void mastership_relinquish_work(int reason);
// The reason text of a relinquish request.
const char *mastership_relinquish_reason_text(int reason);

// Steps of the return to user mode that belong to the platform. Every
// system call returns through here and almost never has any: the test
// stays inline, the work out of line.
void userret_platform_work_due(thread *td);

inline bool
userret_platform_work_pending()
{
	return vlx_timo_master_refresh || vlx_timo_master_relinquish || vlx_reboot_on_disk_failure;
}

inline void
userret_platform_work(thread *td)
{
	if (userret_platform_work_pending())
		userret_platform_work_due(td);
}

extern int cpu_hog_checking_enable;

// Whether userret may have a step to take for the thread: a stop (a
// debugger's too), storage events to wait for, profiling, upcalls, the platform's work, the CPU-hog
// measurement, or a priority other than the user priority (left by a
// sleep in the kernel). A superset of what userret tests, so that the
// system-call path can skip the call when it is false.
inline bool
userret_pending(const thread *td)
{
	return (td->td_proc->p_flag & (P_STOPPED | P_TRACED | P_PROFIL | P_SA)) != 0 ||
	    (td->td_pflags & TDP_GEOM) != 0 ||
	    td->td_priority != td->td_ksegrp->kg_user_pri ||
	    cpu_hog_checking_enable != 0 ||
	    (PCPU_GET(cpuhog_start.sec) | PCPU_GET(cpuhog_start.usec)) != 0 ||
	    userret_platform_work_pending();
}

} // namespace kernel
