// Sleep and wakeup, the context-switch entry and its accounting, and the
// once-a-second channel.

#include "sys/kdb.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/sched.h"
#include "sys/sleepqueue.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vm/vm_extern.h"

namespace kernel {

int lbolt;
int hogticks;
u_int averunnable[4] = {0, 0, 0, 2048};
static const u_int cexp[3] = {1884, 2014, 2036};
static callout loadav_callout;
static callout lbolt_callout;

int
drop_giant()
{
	int n = 0;
	while (mtx_owned(&Giant)) {
		mtx_unlock(&Giant);
		n++;
	}
	return n;
}

void
pickup_giant(int count)
{
	while (count-- > 0)
		mtx_lock(&Giant);
}

void
sleepinit()
{
	hogticks = (hz / 10) * 2;
	init_sleepqueues();
}

int
msleep(void *ident, mtx *mtx, int priority, const char *wmesg, int timo)
{
	thread *td = curthread;
	int catch_sig = priority & PCATCH;

	if (cold) {
		if (mtx != nullptr && (priority & PDROP))
			mtx_unlock(mtx);
		return 0;
	}
	if (td->td_wchan != nullptr)
		sleepq_remove(td, td->td_wchan);

	sleepq_lock(ident);
	// Giant as the interlock is one of the holds drop_giant lets go of
	// and pickup_giant takes back: unlocking and relocking it once more
	// would add a hold with every sleep (and release an unowned Giant).
	const bool interlock_giant = mtx == &Giant;
	int giant = drop_giant();
	if (interlock_giant && (priority & PDROP))
		giant--;
	if (mtx != nullptr && !interlock_giant)
		mtx_unlock(mtx);
	sleepq_add(ident, mtx, wmesg, catch_sig ? SLEEPQ_INTERRUPTIBLE : 0);
	if (timo)
		sleepq_set_timeout(ident, timo);

	// Priority 0 would make the sleeper the most urgent thread of the
	// system; it means "no change" instead. A thread that sleeps again at
	// the priority it already has (a writer waiting on each buffer-full of
	// one request) needs no trip through sched_lock.
	u_char pri = u_char(priority & PRIMASK);
	if (pri != 0 && (td->td_base_pri != pri || td->td_priority != pri)) {
		mtx_lock_spin(&sched_lock);
		sched_prio(td, pri);
		mtx_unlock_spin(&sched_lock);
	}

	int rval;
	if (timo && catch_sig)
		rval = sleepq_timedwait_sig(ident);
	else if (timo)
		rval = sleepq_timedwait(ident);
	else if (catch_sig)
		rval = sleepq_wait_sig(ident);
	else {
		sleepq_wait(ident);
		rval = 0;
	}
	pickup_giant(giant);
	if (mtx != nullptr && !interlock_giant && !(priority & PDROP))
		mtx_lock(mtx);
	return rval;
}

void
wakeup(void *ident)
{
	sleepq_lock(ident);
	sleepq_broadcast(ident, SLEEPQ_MSLEEP, -1);
}

void
wakeup_one(void *ident)
{
	sleepq_lock(ident);
	sleepq_signal(ident, SLEEPQ_MSLEEP, -1);
}

void
mi_switch(int flags, thread *newtd)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	// Voluntary and involuntary switches in the usage record; the time
	// since the last switch in the process's run time.
	if (p->p_stats != nullptr)
		p->p_stats->p_ru[(flags & SW_VOL) ? RU_NVCSW : RU_NIVCSW]++;
	struct bintime now;
	binuptime(&now);
	struct bintime ran = now;
	bintime_sub(&ran, PCPU_PTR(switchtime));
	bintime_add(&p->p_rux.rux_runtime, &ran);
	td->td_generation++;
	// The debugger runs with the other threads stopped: a switch from it
	// would never come back, so it goes back to the debugger instead.
	if (__predict_false(kdb_active)) {
		mtx_unlock_spin(&sched_lock);
		kdb_backtrace();
		kdb_reenter();
		panic("%s: did not reenter debugger", __func__);
	}
	// Past its CPU-time limit: ast warns or kills it on the way back to
	// user mode. Unlimited is the largest value, so one comparison does.
	if (__predict_false(int64_t(p->p_rux.rux_runtime.sec) >= p->p_cpulimit)) {
		p->p_sflag |= PS_XCPU;
		td->td_flags |= TDF_ASTPENDING;
	}
	if (cpu_hog_checking_enable)
		check_kernel_exec_time();
	else
		clear_exec_start_time();
	void *rtsock_ctx = PCPU_GET(rtsock_ctx);
	PCPU_SET(rtsock_ctx, nullptr);
	PCPU_PTR(cnt)->v_swtch++;
	PCPU_SET(switchtime, now);
	PCPU_SET(switchticks, ticks);
	if (p->p_flag & P_SA)
		newtd = thread_switchout(td, flags, newtd);
	sched_switch(td, newtd, flags);
	if (PCPU_GET(switchtime.sec) == 0) {
		binuptime(PCPU_PTR(switchtime));
		if (cpu_hog_checking_enable)
			update_exec_start_time();
	}
	PCPU_SET(rtsock_ctx, rtsock_ctx);
	thread *dead = PCPU_GET(deadthread);
	if (dead != nullptr) {
		PCPU_SET(deadthread, nullptr);
		thread_stash(dead);
	}
}

void
setrunnable(thread *td)
{
	proc *p = td->td_proc;
	if (p != nullptr && p->p_state == PRS_ZOMBIE)
		panic("setrunnable(1)");
	switch (td->td_state) {
	case TDS_RUNNING:
	case TDS_RUNQ:
		return;
	case TDS_INHIBITED:
		if (td->td_inhibitors != TDI_SWAPPED)
			return;
		[[fallthrough]];
	case TDS_CAN_RUN:
		break;
	default:
		printf("state is 0x%x", td->td_state);
		panic("setrunnable(2)");
	}
	if (__predict_true(p == nullptr || (p->p_sflag & PS_INMEM))) {
		sched_wakeup(td);
		return;
	}
	// Swapped out: the swapper brings it in and runs it then.
	if (!(p->p_sflag & PS_SWAPPINGIN)) {
		p->p_sflag |= PS_SWAPINREQ;
		kick_proc0();
	}
}

static void
loadav(void *)
{
	u_int nrun = sched_load();
	for (int i = 0; i < 3; i++)
		averunnable[i] = (cexp[i] * averunnable[i] +
		    nrun * 2048 * (2048 - cexp[i])) >> 11;
	// Samples 4 to 6 seconds apart, so that periodic work does not line
	// up with the sampling.
	callout_reset(&loadav_callout, hz * 4 + int(random() % u_long(2 * hz + 1)),
	    loadav, nullptr);
}

static void
lboltcb(void *)
{
	wakeup(&lbolt);
	callout_reset(&lbolt_callout, hz, lboltcb, nullptr);
}

static void
synch_setup(void *)
{
	callout_init(&loadav_callout, CALLOUT_MPSAFE);
	callout_init(&lbolt_callout, CALLOUT_MPSAFE);
	loadav(nullptr);
	lboltcb(nullptr);
}
SYSINIT(synch_setup, SI_SUB_KICK_SCHEDULER, SI_ORDER_FIRST, synch_setup, nullptr);

int
yield(thread *td, yield_args *)
{
	mtx_lock_spin(&sched_lock);
	sched_prio(td, PRI_MAX_TIMESHARE);
	mi_switch(SW_VOL, nullptr);
	mtx_unlock_spin(&sched_lock);
	td->td_retval[0] = 0;
	return 0;
}

// Long kernel loops (route-tree walks, big copies) yield here: Giant goes
// with the processor, or every thread that needs it (the network threads
// among them) would wait for the whole loop and not only for its pieces.
void
uio_yield()
{
	thread *td = curthread;
	int giant = drop_giant();
	mtx_lock_spin(&sched_lock);
	sched_prio(td, td->td_ksegrp->kg_user_pri);
	mi_switch(SW_INVOL, nullptr);
	mtx_unlock_spin(&sched_lock);
	pickup_giant(giant);
}

void
cpu_yield()
{
	if (curthread->td_flags & TDF_NEEDRESCHED)
		uio_yield();
}

} // namespace kernel
