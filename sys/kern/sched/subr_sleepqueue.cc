// Sleep queues: the sleepers of each wait channel, time-outs and aborts.

#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/sleepqueue.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_SLEEPQUEUE, "sleep queues", "sleep queues");

namespace {

constexpr int SC_TABLESIZE = 128;
constexpr int SC_SHIFT = 8;

struct sleepqueue_chain {
	list_head<sleepqueue, &sleepqueue::sq_hash> sc_queues;
	mtx sc_lock;
};

sleepqueue_chain sleepq_chains[SC_TABLESIZE];

sleepqueue_chain *
SC_LOOKUP(const void *wc)
{
	return &sleepq_chains[(reinterpret_cast<uintptr_t>(wc) >> SC_SHIFT) &
	    (SC_TABLESIZE - 1)];
}

using sq_list = list_head<sleepqueue, &sleepqueue::sq_hash>;

void sleepq_timeout(void *arg);

// Wakes td (chain and sched_lock held).
void
sleepq_resume_thread(sleepqueue *sq, thread *td, int pri)
{
	sq->sq_blocked.remove(td);
	sleepqueue *give = sq->sq_free.first();
	if (give == nullptr)
		give = sq;
	sq_list::remove(give);
	td->td_sleepqueue = give;
	td->td_wmesg = nullptr;
	td->td_wchan = nullptr;
	td->td_flags &= ~TDF_SINTR;
	TD_CLR_INHIB(td, TDI_SLEEPING);
	if (pri != -1 && td->td_priority > pri)
		sched_prio(td, pri);
	setrunnable(td);
}

// Blocks (chain and sched_lock held; the chain is released).
void
sleepq_switch(void *wchan)
{
	thread *td = curthread;
	if (td->td_sleepqueue != nullptr) {
		// Woken while getting here.
		sleepq_release(wchan);
		return;
	}
	sleepq_release(wchan);
	sched_sleep(td);
	TD_SET_INHIB(td, TDI_SLEEPING);
	mi_switch(SW_VOL, nullptr);
}

int
sleepq_check_timeout()
{
	thread *td = curthread;
	if (td->td_flags & TDF_TIMEOUT) {
		td->td_flags &= ~TDF_TIMEOUT;
		return EWOULDBLOCK;
	}
	if (td->td_flags & TDF_TIMOFAIL) {
		td->td_flags &= ~TDF_TIMOFAIL;
		return 0;
	}
	if (callout_stop(&td->td_slpcallout) == 0) {
		// The time-out routine is running: park until it resumes us.
		td->td_flags |= TDF_TIMEOUT;
		TD_SET_INHIB(td, TDI_SLEEPING);
		mi_switch(SW_INVOL, nullptr);
	}
	return 0;
}

int
sleepq_check_signals()
{
	thread *td = curthread;
	td->td_flags &= ~TDF_SINTR;
	if (td->td_flags & TDF_SLEEPABORT) {
		td->td_flags &= ~TDF_SLEEPABORT;
		return td->td_intrval;
	}
	if (td->td_flags & TDF_INTERRUPT)
		return td->td_intrval;
	return 0;
}

// Whether the full signal check below could find anything: a signal
// the thread does not block, a stop or debugger suspension, or an
// interrupt from the thread library. When none holds, cursig and
// thread_suspend_check would return 0 without changing anything.
bool
sleepq_signals_possible(const thread *td)
{
	const proc *p = td->td_proc;
	if (p->p_flag & P_STOPPED)
		return true;
	if ((p->p_flag & P_TRACED) && (td->td_flags & TDF_DBSUSPEND))
		return true;
	if (td->td_flags & TDF_INTERRUPT)
		return true;
	if (p->p_sigacts == nullptr)
		return false;
	sigset_t pending = td->td_siglist;
	SIGSETNAND(pending, td->td_sigmask);
	return !SIGISEMPTY(pending);
}

// Signal check before an interruptible sleep (chain held). Returns with
// the chain and sched_lock held.
int
sleepq_catch_signals(void *wchan)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	// With the chain held interrupts are off on the only processor, so
	// nothing can post between this look and the switch; a poster that
	// comes later (or holds the process lock now and resumes later) finds
	// the thread in an interruptible sleep and aborts it. The common
	// sleep thus skips the round trip through the process and
	// signal-actions locks and keeps interrupts off until the switch.
	if (!sleepq_signals_possible(td)) {
		mtx_lock_spin(&sched_lock);
		return 0;
	}
	sleepq_release(wchan);
	mtx_lock(&p->p_mtx);
	sigacts *ps = p->p_sigacts;
	if (ps != nullptr)
		mtx_lock(&ps->ps_mtx);
	int sig = cursig(td);
	int ret;
	if (sig == 0)
		ret = 0;
	else
		ret = SIGISMEMBER(ps->ps_sigintr, sig) ? EINTR : ERESTART;
	if (ps != nullptr)
		mtx_unlock(&ps->ps_mtx);
	if (sig == 0)
		ret = thread_suspend_check(1);
	if (ret == 0) {
		sleepq_lock(wchan);
		mtx_lock_spin(&sched_lock);
		mtx_unlock(&p->p_mtx);
		if (!(td->td_flags & TDF_INTERRUPT))
			return 0;
		ret = td->td_intrval;
		mtx_unlock_spin(&sched_lock);
	} else {
		mtx_unlock(&p->p_mtx);
		sleepq_lock(wchan);
	}
	sleepqueue *sq = sleepq_lookup(wchan);
	mtx_lock_spin(&sched_lock);
	if (td->td_wchan != nullptr && sq != nullptr)
		sleepq_resume_thread(sq, td, -1);
	return ret;
}

void
sleepq_timeout(void *arg)
{
	auto *td = static_cast<thread *>(arg);
	void *wchan = nullptr;
	mtx_lock_spin(&sched_lock);
	if (td->td_wchan != nullptr) {
		wchan = td->td_wchan;
		mtx_unlock_spin(&sched_lock);
		sleepq_lock(wchan);
		mtx_lock_spin(&sched_lock);
	}
	if (td->td_wchan != nullptr && td->td_wchan == wchan) {
		sleepqueue *sq = sleepq_lookup(wchan);
		td->td_flags |= TDF_TIMEOUT;
		sleepq_resume_thread(sq, td, -1);
		mtx_unlock_spin(&sched_lock);
		sleepq_release(wchan);
		return;
	}
	if (wchan != nullptr)
		sleepq_release(wchan);
	if (td->td_flags & TDF_TIMEOUT) {
		td->td_flags &= ~TDF_TIMEOUT;
		TD_CLR_INHIB(td, TDI_SLEEPING);
		setrunnable(td);
	} else {
		td->td_flags |= TDF_TIMOFAIL;
	}
	mtx_unlock_spin(&sched_lock);
}

} // namespace

void
init_sleepqueues()
{
	for (auto &sc : sleepq_chains) {
		sc.sc_queues.init();
		mtx_init(&sc.sc_lock, "sleepq chain", nullptr, MTX_SPIN);
	}
	thread0.td_sleepqueue = sleepq_alloc();
}

sleepqueue *
sleepq_alloc()
{
	auto *sq = static_cast<sleepqueue *>(malloc(sizeof(sleepqueue),
	    M_SLEEPQUEUE, M_WAITOK | M_ZERO));
	sq->sq_blocked.init();
	sq->sq_free.init();
	return sq;
}

void
sleepq_free(sleepqueue *sq)
{
	free(sq, M_SLEEPQUEUE);
}

void
sleepq_lock(void *wchan)
{
	mtx_lock_spin(&SC_LOOKUP(wchan)->sc_lock);
}

void
sleepq_release(void *wchan)
{
	mtx_unlock_spin(&SC_LOOKUP(wchan)->sc_lock);
}

sleepqueue *
sleepq_lookup(void *wchan)
{
	sleepqueue_chain *sc = SC_LOOKUP(wchan);
	for (sleepqueue *sq = sc->sc_queues.first(); sq != nullptr;
	     sq = sq_list::next(sq))
		if (sq->sq_wchan == wchan)
			return sq;
	return nullptr;
}

void
sleepq_add(void *wchan, mtx *, const char *wmesg, int flags)
{
	thread *td = curthread;
	sleepqueue *sq = sleepq_lookup(wchan);
	if (sq == nullptr) {
		sq = td->td_sleepqueue;
		SC_LOOKUP(wchan)->sc_queues.insert_head(sq);
		sq->sq_wchan = wchan;
	} else {
		sq->sq_free.insert_head(td->td_sleepqueue);
	}
	sq->sq_blocked.insert_tail(td);
	td->td_sleepqueue = nullptr;
	mtx_lock_spin(&sched_lock);
	td->td_wchan = wchan;
	td->td_wmesg = wmesg;
	if (flags & SLEEPQ_INTERRUPTIBLE) {
		td->td_flags |= TDF_SINTR;
		td->td_flags &= ~TDF_SLEEPABORT;
	}
	mtx_unlock_spin(&sched_lock);
}

void
sleepq_set_timeout(void *, int timo)
{
	thread *td = curthread;
	callout_reset(&td->td_slpcallout, timo, sleepq_timeout, td);
}

void
sleepq_wait(void *wchan)
{
	mtx_lock_spin(&sched_lock);
	sleepq_switch(wchan);
	mtx_unlock_spin(&sched_lock);
}

int
sleepq_wait_sig(void *wchan)
{
	int rcatch = sleepq_catch_signals(wchan);
	if (rcatch == 0)
		sleepq_switch(wchan);
	else
		sleepq_release(wchan);
	int rval = sleepq_check_signals();
	mtx_unlock_spin(&sched_lock);
	return rcatch != 0 ? rcatch : rval;
}

int
sleepq_timedwait(void *wchan)
{
	mtx_lock_spin(&sched_lock);
	sleepq_switch(wchan);
	int rval = sleepq_check_timeout();
	mtx_unlock_spin(&sched_lock);
	return rval;
}

int
sleepq_timedwait_sig(void *wchan)
{
	int rcatch = sleepq_catch_signals(wchan);
	if (rcatch == 0)
		sleepq_switch(wchan);
	else
		sleepq_release(wchan);
	int rvalt = sleepq_check_timeout();
	int rvals = sleepq_check_signals();
	mtx_unlock_spin(&sched_lock);
	if (rcatch)
		return rcatch;
	if (rvals)
		return rvals;
	return rvalt;
}

void
sleepq_signal(void *wchan, int, int pri)
{
	sleepqueue *sq = sleepq_lookup(wchan);
	if (sq == nullptr) {
		sleepq_release(wchan);
		return;
	}
	thread *besttd = nullptr;
	for (thread *td = sq->sq_blocked.first(); td != nullptr;
	     td = sq->sq_blocked.next(td))
		if (besttd == nullptr || td->td_priority < besttd->td_priority)
			besttd = td;
	mtx_lock_spin(&sched_lock);
	sleepq_resume_thread(sq, besttd, pri);
	mtx_unlock_spin(&sched_lock);
	sleepq_release(wchan);
}

void
sleepq_broadcast(void *wchan, int, int pri)
{
	sleepqueue *sq = sleepq_lookup(wchan);
	if (sq == nullptr) {
		sleepq_release(wchan);
		return;
	}
	mtx_lock_spin(&sched_lock);
	while (!sq->sq_blocked.empty())
		sleepq_resume_thread(sq, sq->sq_blocked.first(), pri);
	mtx_unlock_spin(&sched_lock);
	sleepq_release(wchan);
}

void
sleepq_remove(thread *td, void *wchan)
{
	sleepq_lock(wchan);
	sleepqueue *sq = sleepq_lookup(wchan);
	mtx_lock_spin(&sched_lock);
	if (sq != nullptr && td->td_wchan == wchan)
		sleepq_resume_thread(sq, td, -1);
	mtx_unlock_spin(&sched_lock);
	sleepq_release(wchan);
}

void
sleepq_abort(thread *td, int intrval)
{
	if (td->td_flags & TDF_TIMEOUT)
		return;
	void *wchan = td->td_wchan;
	if (wchan != nullptr) {
		td->td_intrval = intrval;
		td->td_flags |= TDF_SLEEPABORT;
	}
	mtx_unlock_spin(&sched_lock);
	if (wchan != nullptr)
		sleepq_remove(td, wchan);
	mtx_lock_spin(&sched_lock);
}

} // namespace kernel
