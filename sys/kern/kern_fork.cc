// Fork, in the least form kernel processes need: a new process with one
// thread, its own kernel stack and the creator's priority, born stopped
// when asked.

#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/systm.h"
#include "machine/frame.h"

namespace kernel {

int
fork1(thread *td, int flags, int pages, proc **procp)
{
	if (!(flags & RFPROC))
		return EINVAL;
	proc *p1 = td->td_proc;
	proc *p2 = proc_alloc();
	ksegrp *kg2 = p2->p_ksegrps.first();
	thread *td2 = thread_alloc(pages);

	p2->p_pid = pid_alloc();
	p2->p_state = PRS_NEW;
	p2->p_pptr = p1;
	p2->p_sflag = PS_INMEM;
	p2->p_nice = p1->p_nice;
	bcopy(p1->p_comm, p2->p_comm, sizeof(p2->p_comm));
	p2->p_sysent = p1->p_sysent;
	p2->p_ucred = p1->p_ucred;
	p2->p_rflag = p1->p_rflag & PR_WDOGPAT;
	thread_link(td2, kg2);
	kg2->kg_pri_class = td->td_ksegrp->kg_pri_class;
	kg2->kg_user_pri = td->td_ksegrp->kg_user_pri;
	kg2->kg_base_user_pri = td->td_ksegrp->kg_base_user_pri;
	td2->td_priority = td->td_priority;
	td2->td_base_pri = td->td_base_pri;
	sched_fork(td, td2);
	sched_newproc(p2, kg2, td2);

	allproc.insert_tail(p2);
	nprocs++;

	cpu_fork(td, p2, td2, flags);

	mtx_lock_spin(&sched_lock);
	p2->p_state = PRS_NORMAL;
	td2->td_state = TDS_CAN_RUN;
	if (!(flags & RFSTOPPED))
		setrunqueue(td2, SRQ_BORING);
	mtx_unlock_spin(&sched_lock);

	if (procp != nullptr)
		*procp = p2;
	return 0;
}

// First C code of a new thread: it inherits sched_lock from the switch
// that started it.
void
fork_exit(void (*callout)(void *, trapframe *), void *arg, trapframe *frame)
{
	thread *td = curthread;
	thread *dead = PCPU_GET(deadthread);
	if (dead != nullptr) {
		PCPU_SET(deadthread, nullptr);
		thread_stash(dead);
	}
	sched_lock.mtx_lock = reinterpret_cast<uintptr_t>(td);
	td->td_oncpu = PCPU_GET(cpuid);
	mtx_unlock_spin(&sched_lock);
	callout(arg, frame);
	// A kernel process must end through kthread_exit(); one that returns
	// from its body is ended here instead of running off its stack.
	if (td->td_proc->p_flag & P_KTHREAD) {
		printf("Kernel thread \"%s\" (pid %d) exited prematurely.\n",
		    td->td_proc->p_comm, td->td_proc->p_pid);
		exit1(td, 0);
	}
}

} // namespace kernel

namespace kernel {

// A forked user process's first return; user mode comes with the process
// life cycle, so nothing is done here yet.
void
fork_return(void *, trapframe *)
{
}

} // namespace kernel
