// The idle thread, in the least form the scheduler needs: chosen when
// nothing else can run, it halts until an interrupt makes work.

#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/systm.h"

namespace kernel {

static void
idle_proc(void *)
{
	for (;;) {
		while (sched_runnable() == 0)
			cpu_idle();
		mtx_lock_spin(&sched_lock);
		mi_switch(SW_VOL, nullptr);
		mtx_unlock_spin(&sched_lock);
	}
}

void
idle_setup(void *)
{
	proc *p;
	int error = kthread_create(idle_proc, nullptr, &p, RFSTOPPED | RFHIGHPID, 0, "idle");
	if (error)
		panic("idle_setup: kthread_create error %d\n", error);
	p->p_flag |= P_NOLOAD;
	thread *td = p->p_threads.first();
	mtx_lock_spin(&sched_lock);
	td->td_state = TDS_CAN_RUN;
	td->td_flags |= TDF_IDLETD;
	td->td_priority = td->td_base_pri = PRI_MAX_IDLE;
	td->td_ksegrp->kg_pri_class = PRI_IDLE;
	// Only choosethread() picks it; it never sits on a run queue.
	td->td_ksegrp->kg_sched->skg_avail_opennings = 0;
	mtx_unlock_spin(&sched_lock);
	PCPU_SET(idlethread, td);
}
SYSINIT(idle_setup, SI_SUB_SCHED_IDLE, SI_ORDER_FIRST, idle_setup, nullptr);

} // namespace kernel
