// The process table, as far as kernel processes need it: the list of all
// processes, process ids, and the records of a new process.

#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/sysent.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_PROC, "proc", "process records");

tailq_head<proc, &proc::p_list> allproc;
int nprocs;

// Process ids: the next unused one, counting up from 1. Process 0 is the
// swapper.
pid_t
pid_alloc()
{
	static pid_t lastpid = 0;
	for (;;) {
		if (++lastpid >= 99999)
			lastpid = 1;
		bool used = false;
		for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p))
			if (p->p_pid == lastpid)
				used = true;
		if (!used)
			return lastpid;
	}
}

// A process with one thread group (its scheduler part follows it).
proc *
proc_alloc()
{
	auto *p = static_cast<proc *>(malloc(sched_sizeof_proc(), M_PROC, M_WAITOK | M_ZERO));
	auto *kg = static_cast<ksegrp *>(malloc(sched_sizeof_ksegrp(), M_PROC,
	    M_WAITOK | M_ZERO));
	kg->kg_sched = reinterpret_cast<kg_sched_rec *>(kg + 1);
	mtx_init(&p->p_mtx, "process lock", nullptr, MTX_DEF | MTX_DUPOK);
	p->p_ksegrps.init();
	p->p_threads.init();
	kg->kg_proc = p;
	kg->kg_threads.init();
	kg->kg_runq.init();
	p->p_ksegrps.insert_tail(kg);
	p->p_numksegrps = 1;
	return p;
}

void
proc_free(proc *p)
{
	ksegrp *kg = p->p_ksegrps.first();
	mtx_destroy(&p->p_mtx);
	free(kg, M_PROC);
	free(p, M_PROC);
}

// Process 0, "swapper": thread 0 runs it from the machine initialisation
// on; here it gets its identity, its priority and its sleep queue.
void
proc0_init(void *)
{
	proc *p = &proc0;
	ksegrp *kg = &ksegrp0;
	thread *td = &thread0;
	allproc.init();
	allproc.insert_head(p);
	nprocs = 1;
	p->p_pid = 0;
	p->p_flag = P_SYSTEM;
	p->p_sflag = PS_INMEM;
	p->p_state = PRS_NORMAL;
	strlcpy(p->p_comm, "swapper", sizeof(p->p_comm));
	p->p_sysent = &null_sysvec;
	kg->kg_pri_class = PRI_TIMESHARE;
	kg->kg_user_pri = PUSER;
	kg->kg_base_user_pri = PUSER;
	td->td_priority = PVM;
	td->td_base_pri = PUSER;
	td->td_oncpu = 0;
	td->td_state = TDS_RUNNING;
	td->td_tid = thread_tid_alloc();
	callout_init(&td->td_slpcallout, CALLOUT_MPSAFE);
	schedinit();
	sleepinit();
}
SYSINIT(p0init, SI_SUB_INTRINSIC, SI_ORDER_FIRST, proc0_init, nullptr);

} // namespace kernel
