// The two ways a process waits for its controller: the debugger stop of
// a traced thread (ptracestop), and the process-file-system stop event
// (stopevent), which holds the process until its step flag is cleared.

#include "kern/sig/sig_stop_self.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/synch.h"

namespace kernel {

// p_mtx held. The tracer reads p_xstat through wait, picks the signal to
// deliver in td_xsig and clears TDF_XSIG when it continues the process.
void
ptracestop(thread *td, int sig)
{
	proc *p = td->td_proc;
	mtx_lock_spin(&sched_lock);
	td->td_flags |= TDF_XSIG;
	mtx_unlock_spin(&sched_lock);
	td->td_xsig = sig;
	while ((p->p_flag & P_TRACED) && (td->td_flags & TDF_XSIG)) {
		if (p->p_flag & P_SINGLE_EXIT) {
			mtx_lock_spin(&sched_lock);
			td->td_flags &= ~TDF_XSIG;
			mtx_unlock_spin(&sched_lock);
			return;
		}
		p->p_xstat = u_short(sig);
		p->p_xthread = td;
		p->p_flag |= P_STOPPED_SIG | P_STOPPED_TRACE;
		mtx_lock_spin(&sched_lock);
		sig_suspend_threads(td, p, 0);
		for (;;) {
			thread_stop_self(td, p);
			mtx_lock_spin(&sched_lock);
			if (!(p->p_flag & P_TRACED))
				break;
			if ((td->td_flags & TDF_DBSUSPEND) && !(p->p_flag & P_SINGLE_EXIT)) {
				p->p_flag |= P_STOPPED_SIG | P_STOPPED_TRACE;
				continue;
			}
			break;
		}
		mtx_unlock_spin(&sched_lock);
	}
}

// p_mtx held; sleeps until the controller clears p_step.
void
stopevent(proc *p, u_int event, u_int val)
{
	p->p_step = 1;
	do {
		p->p_xstat = u_short(val);
		p->p_xthread = nullptr;
		p->p_stype = int(event);
		wakeup(&p->p_stype);
		(void)msleep(&p->p_step, &p->p_mtx, PWAIT, "stopevent", 0);
	} while (p->p_step);
}

} // namespace kernel
