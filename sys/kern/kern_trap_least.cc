// The return to user mode, and the least forms of the process-side
// services the trap and system-call paths call until thread libraries
// exist.

#include "sys/callout.h"
#include "sys/clock.h"
#include "sys/gmon.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/time.h"
#include "sys/userret_work.h"
#include "machine/frame.h"

namespace kernel {

// A thread whose process should stop (a stop signal for another thread,
// a debugger stop, single-threading) suspends here before it reaches user
// mode; the rest of the way out has no work yet. userret_pending is the
// inline test of everything here: a new step needs its flag there too.
void
userret(thread *td, trapframe *frame, u_int oticks)
{
	proc *p = td->td_proc;
	if (P_SHOULDSTOP(p) || ((p->p_flag & P_TRACED) && (td->td_flags & TDF_DBSUSPEND))) {
		mtx_lock(&p->p_mtx);
		(void)thread_suspend_check(0);
		mtx_unlock(&p->p_mtx);
	}
	userret_platform_work(td);
	// A profiled process is charged the system time of this entry at the
	// place it entered from.
	if ((p->p_flag & P_PROFIL) && frame != nullptr)
		addupc_task(td, uint32_t(frame->tf_eip), (td->td_sticks - oticks) * u_int(psratio));
	if (p->p_flag & P_SA)
		(void)thread_userret(td, frame);
}

} // namespace kernel
