// Idle page zeroing: the "pagezero" process clears free pages while the
// processor has nothing better to do, so that VM_ALLOC_ZERO allocations
// can take a page that is already clear. It keeps the pre-zeroed count
// between two thirds and four fifths of the free pages.

#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/sysctl.h"
#include "sys/vmmeter.h"
#include "vm/pmap.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"
#include "vm/vm_zeroidle.h"

namespace kernel {

int idlezero_enable;
int idlezero_maxrun = 16;
u_int cnt_prezero;

namespace {
int idlezero_enable_default = 1;
// Set once the count reached the high mark; cleared by every step, so the
// process does not start again until the count has fallen to the low mark.
int zero_state;
int wakeup_needed;
int colour_rover;
proc *pagezero_proc;
} // namespace

SYSCTL_DECL(_vm_stats_misc);

SYSCTL_INT(_vm, OID_AUTO, idlezero_enable, CTLFLAG_RW, &idlezero_enable, 0, "");
SYSCTL_INT(_vm, OID_AUTO, idlezero_maxrun, CTLFLAG_RW, &idlezero_maxrun, 0, "");
SYSCTL_UINT(_vm_stats_misc, OID_AUTO, cnt_prezero, CTLFLAG_RD, &cnt_prezero, 0, "");

int
vm_page_zero_check()
{
	if (idlezero_enable == 0)
		return 0;
	// Multiply first: the marks are fractions of the free count.
	int free = int(cnt.v_free_count);
	int lo = free * 2 / 3;
	int hi = free * 4 / 5;
	if (zero_state && vm_page_zero_count >= lo)
		return 0;
	if (vm_page_zero_count >= hi)
		return 0;
	return 1;
}

int
vm_page_zero_idle()
{
	mtx_lock_spin(&vm_page_queue_free_mtx);
	zero_state = 0;
	vm_page_t m = vm_pageq_find(PQ_FREE, colour_rover, false);
	if (m != nullptr && !(m->flags & PG_ZERO)) {
		// A page being cleared is on no queue, and the lock is not held
		// while it is cleared.
		vm_pageq_remove_nowakeup(m);
		mtx_unlock_spin(&vm_page_queue_free_mtx);
		pmap_zero_page_idle(m);
		mtx_lock_spin(&vm_page_queue_free_mtx);
		m->flags |= PG_ZERO;
		vm_pageq_enqueue(PQ_FREE + m->pc, m);
		++vm_page_zero_count;
		++cnt_prezero;
		if (vm_page_zero_count >= int(cnt.v_free_count) * 4 / 5)
			zero_state = 1;
	}
	colour_rover = (colour_rover + 5) & PQ_L2_MASK;
	mtx_unlock_spin(&vm_page_queue_free_mtx);
	return 1;
}

void
vm_page_zero_idle_wakeup()
{
	if (wakeup_needed && vm_page_zero_check()) {
		wakeup_needed = 0;
		wakeup(&zero_state);
	}
}

void
vm_zeroidle_reset()
{
	idlezero_enable = 0;
	idlezero_maxrun = 16;
	cnt_prezero = 0;
	zero_state = 0;
	wakeup_needed = 0;
	colour_rover = 0;
}

namespace {

void
vm_pagezero(void *)
{
	idlezero_enable = idlezero_enable_default;
	for (;;) {
		if (vm_page_zero_check()) {
			(void)vm_page_zero_idle();
			if (sched_runnable()) {
				mtx_lock_spin(&sched_lock);
				mi_switch(SW_VOL, nullptr);
				mtx_unlock_spin(&sched_lock);
			}
		} else {
			mtx_lock(&vm_page_queue_mtx);
			wakeup_needed = 1;
			(void)msleep(&zero_state, &vm_page_queue_mtx, PDROP | curthread->td_priority,
			    "pgzero", hz * 300);
		}
	}
}

void
pagezero_start(void *)
{
	TUNABLE_INT_FETCH("vm.idlezero_enable", &idlezero_enable_default);
	TUNABLE_INT_FETCH("vm.idlezero_maxrun", &idlezero_maxrun);
	int error = kthread_create(vm_pagezero, nullptr, &pagezero_proc, RFSTOPPED, 0, "pagezero");
	if (error)
		panic("pagezero_start: error %d\n", error);
	proc *p = pagezero_proc;
	p->p_flag |= P_NOLOAD;
	thread *td = p->p_threads.first();
	mtx_lock_spin(&sched_lock);
	td->td_ksegrp->kg_pri_class = PRI_IDLE;
	td->td_ksegrp->kg_user_pri = PRI_MAX_IDLE;
	sched_prio(td, PRI_MAX_IDLE);
	td->td_base_pri = PRI_MAX_IDLE;
	setrunqueue(td, SRQ_BORING);
	mtx_unlock_spin(&sched_lock);
}

} // namespace

SYSINIT(pagezero, SI_SUB_KTHREAD_VM, SI_ORDER_ANY, pagezero_start, nullptr);

} // namespace kernel
