// Exit, as far as kernel processes need it: the process becomes a zombie
// and its thread switches away for good. Process 0 never waits, so its
// children are reaped once their thread is off the processor.

#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/ucred.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/sx.h"
#include "sys/systm.h"
#include "vm/uma.h"

namespace kernel {

// Caller holds proctree_lock exclusive.
void
proc_reparent(proc *child, proc *parent)
{
	if (child->p_pptr == parent)
		return;
	if (child->p_pptr != nullptr)
		list_head<proc, &proc::p_sibling>::remove(child);
	parent->p_children.insert_head(child);
	child->p_pptr = parent;
}

void
exit1(thread *td, int rv)
{
	proc *p = td->td_proc;
	if (p == &proc0)
		panic("Going nowhere without my init!");
	mtx_lock(&p->p_mtx);
	p->p_flag |= P_WEXIT;
	p->p_xstat = u_short(rv);
	p->p_xthread = td;
	mtx_unlock(&p->p_mtx);
	// No object may signal a process that is going away.
	funsetownlst(&p->p_sigiolst);

	sx_xlock(&proctree_lock);
	pgrp *pg = p->p_pgrp;
	if (pg != nullptr && pg->pg_session != nullptr && pg->pg_session->s_leader == p) {
		mtx_lock(&pg->pg_session->s_mtx);
		pg->pg_session->s_leader = nullptr;
		mtx_unlock(&pg->pg_session->s_mtx);
	}
	// The groups of p's children may lose their link to the session.
	if (pg != nullptr)
		fixjobc(p, pg, 0);
	while (proc *q = p->p_children.first())
		proc_reparent(q, &proc0);
	sx_xlock(&allproc_lock);
	allproc.remove(p);
	list_head<proc, &proc::p_hash>::remove(p);
	zombproc.insert_head(p);
	sx_xunlock(&allproc_lock);
	sx_xunlock(&proctree_lock);
	nprocs--;

	wakeup(p->p_pptr != nullptr ? static_cast<void *>(p->p_pptr) : &proc0);
	cpu_exit(td);
	mtx_lock(&p->p_mtx);
	mtx_lock_spin(&sched_lock);
	p->p_state = PRS_ZOMBIE;
	sched_exit(p->p_pptr != nullptr ? p->p_pptr : &proc0, td);
	thread_exit();
}

// What wait does for a zombie nobody waits for: unlink it everywhere and
// give the record, with its thread and group, back to the zone.
void
proc_reap(proc *p)
{
	sx_xlock(&proctree_lock);
	sx_xlock(&allproc_lock);
	zombproc.remove(p);
	sx_xunlock(&allproc_lock);
	if (p->p_pptr != nullptr)
		list_head<proc, &proc::p_sibling>::remove(p);
	p->p_pptr = nullptr;
	leavepgrp(p);
	sx_xunlock(&proctree_lock);
	pargs_drop(p->p_args);
	p->p_args = nullptr;
	thread *td = p->p_threads.first();
	if (td != nullptr) {
		cpu_thread_clean(td);
		if (td->td_ucred != nullptr) {
			crfree(td->td_ucred);
			td->td_ucred = nullptr;
		}
	}
	if (p->p_ucred != nullptr) {
		crfree(p->p_ucred);
		p->p_ucred = nullptr;
	}
	if (p->p_limit != nullptr) {
		lim_free(p->p_limit);
		p->p_limit = nullptr;
	}
	p->p_state = PRS_NEW;
	uma_zfree(proc_zone, p);
}

} // namespace kernel
