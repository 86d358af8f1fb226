// The return to user mode, and the least forms of the process-side
// services the trap and system-call paths call until thread libraries
// exist.

#include "geom/geom.h"
#include "sys/callout.h"
#include "sys/clock.h"
#include "sys/gmon.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/sched.h"
#include "sys/time.h"
#include "sys/userret_work.h"
#include "machine/frame.h"

namespace kernel {

// The last steps before user mode: the platform's deferred work, the wait
// for the storage events the thread posted, a stop
// (a stop signal for another thread, a debugger stop, single-threading)
// the thread must take, the upcall bookkeeping, the end of the CPU-hog
// measurement, the profiling charge, and the user priority back in place
// of the one a sleep in the kernel gave. userret_pending is the inline
// test of everything here: a new step needs its condition there too.
void
userret(thread *td, trapframe *frame, u_int oticks)
{
	proc *p = td->td_proc;
	userret_platform_work(td);
	// Storage events this thread posted (a new disk, a mount) are done
	// before the program sees the call return.
	if (__predict_false(td->td_pflags & TDP_GEOM))
		g_waitidle();
	if (P_SHOULDSTOP(p) || ((p->p_flag & P_TRACED) && (td->td_flags & TDF_DBSUSPEND))) {
		mtx_lock(&p->p_mtx);
		(void)thread_suspend_check(0);
		mtx_unlock(&p->p_mtx);
	}
	if (p->p_flag & P_SA)
		(void)thread_userret(td, frame);
	if (cpu_hog_checking_enable)
		check_kernel_exec_time();
	else
		clear_exec_start_time();
	// A profiled process is charged the system time of this entry at the
	// place it entered from.
	if ((p->p_flag & P_PROFIL) && frame != nullptr)
		addupc_task(td, uint32_t(frame->tf_eip), (td->td_sticks - oticks) * u_int(psratio));
	sched_userret(td);
}

} // namespace kernel
