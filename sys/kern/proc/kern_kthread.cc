// Kernel processes and threads: creation, exit, and the cooperative
// suspend/resume handshake.

#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/sx.h"
#include "sys/systm.h"

namespace kernel {

// Kernel processes are made here as stopped forks of thread0, and the child's first thread is
// pointed at its function before it can be scheduled. Suspension is cooperative: kthread_suspend
// sets a bit in p_siglist and sleeps. The target parks only when it calls kthread_suspend_check
// itself, and stays there until kthread_resume clears the bit.
void
kproc_start(const void *udata)
{
	auto *kp = static_cast<const kproc_desc *>(udata);
	int error = kthread_create(kp->func, nullptr, kp->global_procpp, 0, 0,
	    "%s", kp->arg0);
	if (error)
		panic("kproc_start: %s: error %d", kp->arg0, error);
}

int
kthread_create(void (*func)(void *), void *arg, proc **newpp, int flags,
    int pages, const char *fmt, ...)
{
	// Process 0 is set up by proc0_init.
	if (proc0.p_state != PRS_NORMAL)
		panic("kthread_create called too soon");
	proc *p2;
	// RFSTOPPED is forced on so the child cannot run before its flags, name and entry function are
	// set. The same bit in the caller's flags then decides whether the thread is queued below or
	// left for the caller to queue.
	int error = fork1(&thread0, RFMEM | RFFDG | RFPROC | RFSTOPPED | flags,
	    pages, &p2);
	if (error)
		return error;
	if (newpp != nullptr)
		*newpp = p2;

	mtx_lock(&p2->p_mtx);
	p2->p_flag |= P_SYSTEM | P_KTHREAD;
	p2->p_sigacts_flag |= PS_NOCLDWAIT;
	mtx_unlock(&p2->p_mtx);

	va_list ap;
	va_start(ap, fmt);
	vsnprintf(p2->p_comm, sizeof(p2->p_comm), fmt, ap);
	va_end(ap);

	thread *td = p2->p_threads.first();
	cpu_set_fork_handler(td, reinterpret_cast<void (*)(void *, trapframe *)>(reinterpret_cast<void (*)()>(func)), arg);
	td->td_state = TDS_CAN_RUN;
	if (!(flags & RFSTOPPED)) {
		mtx_lock_spin(&sched_lock);
		setrunqueue(td, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
	}
	return 0;
}

void
kthread_exit(int ecode)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	// Reparented to init; until init exists, to process 0.
	sx_xlock(&proctree_lock);
	proc_reparent(p, &proc0);
	sx_xunlock(&proctree_lock);
	exit1(td, ecode << 8);
}

int
kthread_suspend(proc *p, int timo)
{
	if (!(p->p_flag & P_KTHREAD))
		return EINVAL;
	mtx_lock(&p->p_mtx);
	SIGADDSET(p->p_siglist, KTHREAD_SUSPEND_SIG);
	wakeup(p);
	// PDROP returns with the mutex released. After a timeout the bit stays set, so the target
	// still parks at its next check.
	return msleep(&p->p_siglist, &p->p_mtx, PPAUSE | PDROP, "suspkt", timo);
}

int
kthread_resume(proc *p)
{
	if (!(p->p_flag & P_KTHREAD))
		return EINVAL;
	mtx_lock(&p->p_mtx);
	SIGDELSET(p->p_siglist, KTHREAD_SUSPEND_SIG);
	mtx_unlock(&p->p_mtx);
	wakeup(&p->p_siglist);
	return 0;
}

void
kthread_suspend_check(proc *p)
{
	mtx_lock(&p->p_mtx);
	// Suspender and target sleep on the same channel, so a wakeup alone proves nothing and the bit
	// is tested again.
	while (SIGISMEMBER(p->p_siglist, KTHREAD_SUSPEND_SIG)) {
		wakeup(&p->p_siglist);
		(void)msleep(&p->p_siglist, &p->p_mtx, PPAUSE, "ktsusp", 0);
	}
	mtx_unlock(&p->p_mtx);
}

} // namespace kernel
