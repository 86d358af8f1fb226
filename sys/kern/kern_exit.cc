// Exit, in the least form kernel processes need: the process becomes a
// zombie that nobody waits for, and its thread is reaped by the next
// thread to run.

#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

void
exit1(thread *td, int rv)
{
	proc *p = td->td_proc;
	if (p == &proc0)
		panic("Going nowhere without my init!");
	mtx_lock(&p->p_mtx);
	p->p_xstat = rv;
	mtx_unlock(&p->p_mtx);
	allproc.remove(p);
	nprocs--;
	wakeup(p->p_pptr != nullptr ? static_cast<void *>(p->p_pptr) : &proc0);
	mtx_lock_spin(&sched_lock);
	p->p_state = PRS_ZOMBIE;
	sched_exit(p->p_pptr != nullptr ? p->p_pptr : &proc0, td);
	thread_exit();
}

} // namespace kernel
