// Asynchronous traps on the way back to user mode: the work flagged while
// the thread was in the kernel (timer signals, rescheduling, pending
// signals) runs here before userret.

#include "sys/gmon.h"
#include "sys/ktrace.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/resource.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "machine/atomic.h"
#include "machine/frame.h"
#include "machine/npx.h"
#include "machine/pcb.h"

namespace kernel {

namespace {

// Whether any step that comes before the reschedule has work: a new
// credential, an owed profiling tick, a timer signal, a CPU limit or a
// deferred FPU exception, or context-switch tracing around the switch.
bool
ast_work_before_resched(thread *td, int sflag)
{
	proc *p = td->td_proc;
	return (sflag & (PS_ALRMPEND | PS_PROFPEND | PS_XCPU)) != 0 ||
	    td->td_ucred != p->p_ucred ||
	    ((td->td_pflags & TDP_OWEUPC) && (p->p_flag & P_PROFIL)) ||
	    (td->td_pcb != nullptr && (td->td_pcb->pcb_flags & PCB_NPXTRAP)) ||
	    KTRPOINT(td, KTR_CSW);
}

} // namespace

extern "C" void
ast(trapframe *framep)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	td->td_frame = framep;
	u_int sticks = td->td_sticks;
	if ((p->p_flag & P_SA) && td->td_mailbox == 0)
		thread_user_enter(td);

	// Copy and clear the requests at once: one arriving later sets
	// AST pending again and brings us back.
	mtx_lock_spin(&sched_lock);
	int flags = td->td_flags;
	int sflag = p->p_sflag;
	p->p_sflag &= ~(PS_ALRMPEND | PS_PROFPEND | PS_XCPU);
	td->td_flags &= ~(TDF_ASTPENDING | TDF_NEEDSIGCHK | TDF_NEEDRESCHED | TDF_INTERRUPT);
	PCPU_PTR(cnt)->v_trap++;
	if ((flags & TDF_NEEDRESCHED) && !ast_work_before_resched(td, sflag)) {
		// The usual trap is a reschedule alone (a woken thread outranks
		// this one): switch in the hold that copied the flags instead of
		// dropping sched_lock and taking it again, which would turn
		// interrupts on and off once more for nothing.
		sched_prio(td, td->td_ksegrp->kg_user_pri);
		mi_switch(SW_INVOL, nullptr);
		mtx_unlock_spin(&sched_lock);
		if (flags & TDF_NEEDSIGCHK)
			postsig_pending(td);
		userret(td, framep, sticks);
		return;
	}
	mtx_unlock_spin(&sched_lock);

	if (td->td_ucred != p->p_ucred)
		cred_update_thread(td);
	if ((td->td_pflags & TDP_OWEUPC) && (p->p_flag & P_PROFIL)) {
		addupc_task(td, td->td_profil_addr, td->td_profil_ticks);
		td->td_profil_ticks = 0;
		td->td_pflags &= ~TDP_OWEUPC;
	}
	if (sflag & PS_ALRMPEND) {
		mtx_lock(&p->p_mtx);
		psignal(p, SIGNO_VTALRM);
		mtx_unlock(&p->p_mtx);
	}
	// A floating-point exception kept for this return.
	if (td->td_pcb != nullptr && (td->td_pcb->pcb_flags & PCB_NPXTRAP)) {
		atomic_clear_int(&td->td_pcb->pcb_flags, PCB_NPXTRAP);
		int ucode = npxtrap();
		if (ucode != -1)
			trapsignal(td, SIGNO_FPE, u_long(ucode));
	}
	if (sflag & PS_PROFPEND) {
		mtx_lock(&p->p_mtx);
		psignal(p, SIGNO_PROF);
		mtx_unlock(&p->p_mtx);
	}
	if (sflag & PS_XCPU) {
		// At the hard limit the process dies; below it, it is warned
		// and given five more seconds.
		mtx_lock(&p->p_mtx);
		rlimit rlim;
		lim_rlimit(p, RLIMIT_CPU, &rlim);
		mtx_lock_spin(&sched_lock);
		if (int64_t(p->p_rux.rux_runtime.sec) >= int64_t(rlim.rlim_max)) {
			mtx_unlock_spin(&sched_lock);
			killproc(p, "exceeded maximum CPU limit");
		} else {
			if (p->p_cpulimit < int64_t(rlim.rlim_max))
				p->p_cpulimit += 5;
			mtx_unlock_spin(&sched_lock);
			psignal(p, SIGNO_XCPU);
		}
		mtx_unlock(&p->p_mtx);
	}
	if (flags & TDF_NEEDRESCHED) {
		if (KTRPOINT(td, KTR_CSW))
			ktrcsw(1, 1);
		mtx_lock_spin(&sched_lock);
		sched_prio(td, td->td_ksegrp->kg_user_pri);
		mi_switch(SW_INVOL, nullptr);
		mtx_unlock_spin(&sched_lock);
		if (KTRPOINT(td, KTR_CSW))
			ktrcsw(0, 1);
	}
	if (flags & TDF_NEEDSIGCHK)
		postsig_pending(td);
	userret(td, framep, sticks);
}

} // namespace kernel
