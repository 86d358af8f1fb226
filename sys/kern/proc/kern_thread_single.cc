// Single-threading: one thread of a process makes the others stop (for
// fork, exec and core dumps) or die (for exit), and resumes them again.
// A process that never had more than one thread passes straight through.
// Everything runs with the process mutex held.

#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/kse.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/sleepqueue.h"
#include "sys/systm.h"

namespace kernel {

static inline bool
stopped_single_only(proc *p)
{
	return P_SHOULDSTOP(p) == P_STOPPED_SINGLE;
}

static int
remaining_threads(proc *p, int mode)
{
	if (mode == SINGLE_EXIT)
		return p->p_numthreads;
	if (mode == SINGLE_BOUNDARY)
		return p->p_numthreads - p->p_boundary_count;
	return p->p_numthreads - p->p_suspcount;
}

// Caller holds p_mtx; 0 when the caller now runs alone, 1 when another
// thread single-threads the process already.
int
thread_single(int mode)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	if (!(p->p_flag & P_HADTHREADS))
		return 0;
	if (p->p_singlethread != nullptr && p->p_singlethread != td)
		return 1;
	if (mode == SINGLE_EXIT) {
		p->p_flag |= P_SINGLE_EXIT;
		p->p_flag &= ~P_SINGLE_BOUNDARY;
	} else {
		p->p_flag &= ~P_SINGLE_EXIT;
		if (mode == SINGLE_BOUNDARY)
			p->p_flag |= P_SINGLE_BOUNDARY;
		else
			p->p_flag &= ~P_SINGLE_BOUNDARY;
	}
	p->p_flag |= P_STOPPED_SINGLE;
	mtx_lock_spin(&sched_lock);
	p->p_singlethread = td;
	int remaining = remaining_threads(p, mode);
	while (remaining != 1) {
		if (stopped_single_only(p)) {
			for (thread *td2 = p->p_threads.first(); td2 != nullptr;
			     td2 = p->p_threads.next(td2)) {
				if (td2 == td)
					continue;
				td2->td_flags |= TDF_ASTPENDING;
				if (!TD_IS_INHIBITED(td2))
					continue;
				bool interruptible = (td2->td_flags & TDF_SINTR) &&
				    td2->td_wchan != nullptr;
				if (mode == SINGLE_EXIT) {
					td->td_flags &= ~TDF_DBSUSPEND;
					if (TD_IS_SUSPENDED(td2))
						thread_unsuspend_one(td2);
					if (interruptible)
						sleepq_abort(td2, EINTR);
				} else if (mode == SINGLE_BOUNDARY) {
					if (TD_IS_SUSPENDED(td2) && !(td2->td_flags & TDF_BOUNDARY))
						thread_unsuspend_one(td2);
					if (interruptible)
						sleepq_abort(td2, ERESTART);
				} else if (!TD_IS_SUSPENDED(td2) && interruptible &&
				    (TD_IS_SLEEPING(td2) || TD_IS_SWAPPED(td2))) {
					thread_suspend_one(td2);
				}
			}
			remaining = remaining_threads(p, mode);
			if (remaining == 1)
				break;
		}
		// Wait for the others to reach a stopping point.
		thread_stopped(p);
		thread_suspend_one(td);
		mtx_unlock(&p->p_mtx);
		mi_switch(SW_VOL, nullptr);
		mtx_unlock_spin(&sched_lock);
		mtx_lock(&p->p_mtx);
		mtx_lock_spin(&sched_lock);
		remaining = remaining_threads(p, mode);
	}
	if (mode == SINGLE_EXIT) {
		p->p_singlethread = nullptr;
		p->p_flag &= ~(P_STOPPED_SINGLE | P_SINGLE_EXIT);
		thread_unthread(td);
	}
	mtx_unlock_spin(&sched_lock);
	return 0;
}

void
thread_single_end()
{
	proc *p = curthread->td_proc;
	p->p_flag &= ~(P_STOPPED_SINGLE | P_SINGLE_EXIT | P_SINGLE_BOUNDARY);
	mtx_lock_spin(&sched_lock);
	p->p_singlethread = nullptr;
	p->p_procscopegrp = nullptr;
	if (p->p_numthreads != 1 && !P_SHOULDSTOP(p)) {
		while (thread *td = p->p_suspended.first())
			thread_unsuspend_one(td);
	}
	mtx_unlock_spin(&sched_lock);
}

// Called where a thread may stop; may_return says whether the caller can
// back out with an error instead. Caller holds p_mtx.
int
thread_suspend_check(int may_return)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	while (P_SHOULDSTOP(p) ||
	    ((p->p_flag & P_TRACED) && (td->td_flags & TDF_DBSUSPEND))) {
		if (stopped_single_only(p) && p->p_singlethread == td)
			return 0;
		if ((p->p_flag & P_SINGLE_EXIT) && may_return)
			return EINTR;
		if (stopped_single_only(p) && (p->p_flag & P_SINGLE_BOUNDARY) && may_return)
			return ERESTART;
		mtx_lock_spin(&sched_lock);
		thread_stopped(p);
		if ((p->p_flag & P_SINGLE_EXIT) && p->p_singlethread != td)
			thread_exit();
		thread_suspend_one(td);
		if (!may_return) {
			p->p_boundary_count++;
			td->td_flags |= TDF_BOUNDARY;
		}
		if (stopped_single_only(p) && p->p_numthreads == p->p_suspcount &&
		    p->p_singlethread != nullptr)
			thread_unsuspend_one(p->p_singlethread);
		mtx_unlock(&p->p_mtx);
		mi_switch(SW_INVOL, nullptr);
		if (!may_return) {
			p->p_boundary_count--;
			td->td_flags &= ~TDF_BOUNDARY;
		}
		mtx_unlock_spin(&sched_lock);
		mtx_lock(&p->p_mtx);
	}
	return 0;
}

// Caller holds sched_lock.
void
thread_suspend_one(thread *td)
{
	proc *p = td->td_proc;
	p->p_suspcount++;
	TD_SET_INHIB(td, TDI_SUSPENDED);
	p->p_suspended.insert_tail(td);
}

void
thread_unsuspend_one(thread *td)
{
	proc *p = td->td_proc;
	p->p_suspended.remove(td);
	TD_CLR_INHIB(td, TDI_SUSPENDED);
	p->p_suspcount--;
	setrunnable(td);
}

void
thread_unsuspend(proc *p)
{
	if (!P_SHOULDSTOP(p)) {
		while (thread *td = p->p_suspended.first())
			thread_unsuspend_one(td);
	} else if (stopped_single_only(p) && p->p_numthreads == p->p_suspcount &&
	    p->p_singlethread != nullptr) {
		thread_unsuspend_one(p->p_singlethread);
	}
}

int
thread_sleep_check(thread *td)
{
	proc *p = td->td_proc;
	if (!(p->p_flag & P_HADTHREADS))
		return 0;
	if (p->p_singlethread != td) {
		if (p->p_flag & P_SINGLE_EXIT)
			return EINTR;
		if (p->p_flag & P_SINGLE_BOUNDARY)
			return ERESTART;
	}
	if (td->td_flags & TDF_INTERRUPT)
		return td->td_intrval;
	return 0;
}

// The last thread of a formerly threaded process becomes a plain one.
void
thread_unthread(thread *td)
{
	proc *p = td->td_proc;
	upcall_remove(td);
	td->td_upcall = nullptr;
	p->p_flag &= ~(P_SA | P_HADTHREADS);
	td->td_mailbox = 0;
	td->td_pflags &= ~(TDP_SA | TDP_CAN_UNBIND);
	if (td->td_standin != nullptr) {
		thread_stash(td->td_standin);
		td->td_standin = nullptr;
	}
	sched_set_concurrency(td->td_ksegrp, 1);
}

} // namespace kernel
