// Turnstiles: blocking on contested sleep mutexes, with priority
// propagation through chains of owners.

#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/systm.h"
#include "sys/turnstile.h"
#include "sys/kernel.h"

namespace kernel {

// Lets threads block on a contested lock and lends their priority to its owner. Each thread brings
// a turnstile: the first waiter's is hashed by lock address and queues the waiters, later ones go
// on its free list, and a woken thread leaves with one again. A blocker calls turnstile_lock, then
// turnstile_wait, which drops the chain lock. A releaser, also under the chain lock, moves threads
// to the pending queue with turnstile_signal or turnstile_broadcast, then makes them runnable with
// turnstile_unpend. Lower priority numbers are more urgent.
MALLOC_DEFINE(M_TURNSTILE, "turnstiles", "turnstiles");

namespace {

constexpr int TC_TABLESIZE = 128;
constexpr int TC_SHIFT = 8;

struct turnstile_chain {
	list_head<turnstile, &turnstile::ts_hash> tc_turnstiles;
	mtx tc_lock;
};

turnstile_chain turnstile_chains[TC_TABLESIZE];
// Guards the threads' lists of contested turnstiles and is also held for changes to blocked
// queues, because turnstile_unpend reads queue heads on several chains without their chain locks.
mtx td_contested_lock;

// Address 0x12345 shifted by 8 is 0x123, and masked with 127 gives chain 35. Different locks can
// share a chain, so turnstile_lookup still compares ts_lockobj.
turnstile_chain *
TC_LOOKUP(const void *lock)
{
	return &turnstile_chains[(reinterpret_cast<uintptr_t>(lock) >> TC_SHIFT) &
	    (TC_TABLESIZE - 1)];
}

using contested_list = list_head<turnstile, &turnstile::ts_link>;

// Views the thread's td_contested field as a list head; the assertion checks that the sizes agree,
// not the layout.
contested_list &
contested(thread *td)
{
	static_assert(sizeof(contested_list) == sizeof(td->td_contested));
	return *reinterpret_cast<contested_list *>(&td->td_contested);
}

// Re-sorts td in ts's blocked queue after its priority changed. Returns 0
// when td is no longer blocked there (it holds a turnstile again).
int
turnstile_adjust_thread(turnstile *ts, thread *td)
{
	if (td->td_turnstile != nullptr)
		return 0;
	// The queue is touched only if td is out of order with a neighbour. With 80, 100, 120 queued,
	// raising the last to 90 moves it before 100; among equals it goes last.
	thread *td1 = ts->ts_blocked.prev(&ts->ts_blocked, td);
	thread *td2 = ts->ts_blocked.next(td);
	if ((td1 != nullptr && td->td_priority < td1->td_priority) ||
	    (td2 != nullptr && td->td_priority > td2->td_priority)) {
		mtx_lock_spin(&td_contested_lock);
		ts->ts_blocked.remove(td);
		for (td1 = ts->ts_blocked.first(); td1 != nullptr;
		     td1 = ts->ts_blocked.next(td1))
			if (td1->td_priority > td->td_priority)
				break;
		if (td1 == nullptr)
			ts->ts_blocked.insert_tail(td);
		else
			ts->ts_blocked.insert_before(td1, td);
		mtx_unlock_spin(&td_contested_lock);
	}
	return 1;
}

} // namespace

void
init_turnstiles()
{
	for (auto &tc : turnstile_chains) {
		tc.tc_turnstiles.init();
		mtx_init(&tc.tc_lock, "turnstile chain", nullptr, MTX_SPIN);
	}
	mtx_init(&td_contested_lock, "td_contested", nullptr, MTX_SPIN);
	// No turnstile is allocated this early; init_turnstile0 supplies one later.
	thread0.td_turnstile = nullptr;
}

void
init_turnstile0(void *)
{
	thread0.td_turnstile = turnstile_alloc();
}
SYSINIT(turnstile0, SI_SUB_LOCK, SI_ORDER_ANY, init_turnstile0, nullptr);

turnstile *
turnstile_alloc()
{
	auto *ts = static_cast<turnstile *>(malloc(sizeof(turnstile), M_TURNSTILE,
	    M_WAITOK | M_ZERO));
	ts->ts_blocked.init();
	ts->ts_pending.init();
	ts->ts_free.init();
	return ts;
}

void
turnstile_free(turnstile *ts)
{
	free(ts, M_TURNSTILE);
}

void
turnstile_lock(lock_object *lock)
{
	mtx_lock_spin(&TC_LOOKUP(lock)->tc_lock);
}

void
turnstile_release(lock_object *lock)
{
	mtx_unlock_spin(&TC_LOOKUP(lock)->tc_lock);
}

turnstile *
turnstile_lookup(lock_object *lock)
{
	turnstile_chain *tc = TC_LOOKUP(lock);
	for (turnstile *ts = tc->tc_turnstiles.first(); ts != nullptr;
	     ts = tc->tc_turnstiles.next(ts))
		if (ts->ts_lockobj == lock)
			return ts;
	return nullptr;
}

// The caller holds td_contested_lock, and owner must not be null because its list is changed.
void
turnstile_setowner(turnstile *ts, thread *owner)
{
	ts->ts_owner = owner;
	contested(owner).insert_head(ts);
}

// Follows the chain from waiter to owner to the lock that owner waits for. If a thread at 80
// blocks on an owner at 120, which itself waits for a thread at 100, both end at 80.
// turnstile_wait calls it with sched_lock held.
void
propagate_priority(thread *td)
{
	int pri = td->td_priority;
	turnstile *ts = td->td_blocked;
	for (;;) {
		td = ts->ts_owner;
		if (td == nullptr)
			return;
		// A sleeping owner would not run however urgent it became, so lending cannot help.
		if (td->td_inhibitors & TDI_SLEEPING) {
			printf("Sleeping thread (tid %d, pid %d) owns a non-sleepable lock\n",
			    td->td_tid, td->td_proc ? td->td_proc->p_pid : -1);
			panic("sleeping thread");
		}
		if (td->td_priority <= pri)
			return;
		sched_lend_prio(td, pri);
		// An owner that is running or queued to run needs nothing beyond the lent priority; only a
		// blocked one passes it on.
		if (TD_IS_RUNNING(td) || TD_ON_RUNQ(td))
			return;
		ts = td->td_blocked;
		if (ts == nullptr)
			return;
		turnstile_chain *tc = TC_LOOKUP(ts->ts_lockobj);
		mtx_lock_spin(&tc->tc_lock);
		int still = turnstile_adjust_thread(ts, td);
		mtx_unlock_spin(&tc->tc_lock);
		if (!still)
			return;
	}
}

void
turnstile_adjust(thread *td, u_char oldpri)
{
	turnstile *ts = td->td_blocked;
	turnstile_chain *tc = TC_LOOKUP(ts->ts_lockobj);
	mtx_lock_spin(&tc->tc_lock);
	if (!turnstile_adjust_thread(ts, td)) {
		mtx_unlock_spin(&tc->tc_lock);
		return;
	}
	// Only a more urgent head can raise what the owner is due, since the threads behind it are no
	// more urgent.
	if (ts->ts_blocked.first() == td && td->td_priority < oldpri) {
		mtx_unlock_spin(&tc->tc_lock);
		propagate_priority(td);
	} else {
		mtx_unlock_spin(&tc->tc_lock);
	}
}

void
turnstile_wait(lock_object *lock, thread *owner)
{
	turnstile_chain *tc = TC_LOOKUP(lock);
	thread *td = curthread;
	turnstile *ts = turnstile_lookup(lock);
	if (ts == nullptr) {
		// The first waiter's own turnstile starts to serve the lock. No sorted insert is needed,
		// as its queue is empty.
		ts = td->td_turnstile;
		tc->tc_turnstiles.insert_head(ts);
		ts->ts_lockobj = lock;
		mtx_lock_spin(&td_contested_lock);
		ts->ts_blocked.insert_tail(td);
		if (owner != nullptr)
			turnstile_setowner(ts, owner);
		mtx_unlock_spin(&td_contested_lock);
	} else {
		thread *td1;
		for (td1 = ts->ts_blocked.first(); td1 != nullptr;
		     td1 = ts->ts_blocked.next(td1))
			if (td1->td_priority > td->td_priority)
				break;
		mtx_lock_spin(&td_contested_lock);
		if (td1 != nullptr)
			ts->ts_blocked.insert_before(td1, td);
		else
			ts->ts_blocked.insert_tail(td);
		mtx_unlock_spin(&td_contested_lock);
		// The spare is parked here, so n blocked threads leave n - 1 spares plus ts itself, one
		// for each to take away.
		ts->ts_free.insert_head(td->td_turnstile);
	}
	// Null marks the thread as blocked; turnstile_adjust_thread relies on this to tell it from one
	// already signalled.
	td->td_turnstile = nullptr;
	mtx_unlock_spin(&tc->tc_lock);

	mtx_lock_spin(&sched_lock);
	// A releaser may have run turnstile_unpend after the chain lock was dropped and before this
	// point. Blocking now would miss that wakeup, so the thread returns at once. Returning never
	// grants the lock; the caller has to try again.
	if (td->td_flags & TDF_TSNOBLOCK) {
		td->td_flags &= ~TDF_TSNOBLOCK;
		mtx_unlock_spin(&sched_lock);
		return;
	}
	td->td_blocked = ts;
	td->td_lockname = lock->lo_name;
	TD_SET_INHIB(td, TDI_LOCK);
	propagate_priority(td);
	mi_switch(SW_VOL, nullptr);
	mtx_unlock_spin(&sched_lock);
}

// Gives every thread on the pending queue a turnstile: a spare from the
// free list, and ts itself to the last one.
static void
turnstile_hand_out(turnstile *ts, thread *td)
{
	turnstile *give = ts->ts_free.first();
	if (give != nullptr) {
		ts->ts_free.remove(give);
	} else {
		give = ts;
		list_head<turnstile, &turnstile::ts_hash>::remove(ts);
	}
	td->td_turnstile = give;
}

int
turnstile_signal(turnstile *ts)
{
	mtx_lock_spin(&td_contested_lock);
	thread *td = ts->ts_blocked.first();
	ts->ts_blocked.remove(td);
	mtx_unlock_spin(&td_contested_lock);
	ts->ts_pending.insert_tail(td);
	int empty = ts->ts_blocked.empty();
	if (empty) {
		// The last blocked thread takes the serving turnstile.
		list_head<turnstile, &turnstile::ts_hash>::remove(ts);
		td->td_turnstile = ts;
	} else {
		// With three blocked threads there are two spares, so one is left whenever the queue is
		// not empty after the removal.
		turnstile *spare = ts->ts_free.first();
		ts->ts_free.remove(spare);
		td->td_turnstile = spare;
	}
	return empty;
}

void
turnstile_broadcast(turnstile *ts)
{
	mtx_lock_spin(&td_contested_lock);
	tailq_head<thread, &thread::td_lockq> moved;
	moved.init();
	moved.concat(ts->ts_blocked);
	mtx_unlock_spin(&td_contested_lock);
	for (thread *td = moved.first(); td != nullptr; td = moved.next(td)) {
		if (td->td_turnstile == nullptr)
			turnstile_hand_out(ts, td);
	}
	ts->ts_pending.concat(moved);
}

void
turnstile_unpend(turnstile *ts)
{
	turnstile_chain *tc = TC_LOOKUP(ts->ts_lockobj);
	// The threads move to a local queue because ts may be used by others once the chain lock is
	// dropped.
	tailq_head<thread, &thread::td_lockq> pending_threads;
	pending_threads.init();
	pending_threads.concat(ts->ts_pending);

	mtx_lock_spin(&td_contested_lock);
	// The owner is cleared before any thread wakes, since a woken thread may carry ts off to serve
	// another lock.
	if (ts->ts_owner != nullptr) {
		ts->ts_owner = nullptr;
		contested_list::remove(ts);
	}
	mtx_unlock_spin(&td_contested_lock);
	// Prevents preemption between the two locks, while the pending threads are off the blocked
	// queue but not yet runnable.
	critical_enter();
	mtx_unlock_spin(&tc->tc_lock);

	thread *td = curthread;
	mtx_lock_spin(&sched_lock);
	mtx_lock_spin(&td_contested_lock);
	// Works out what the current thread is still owed through other contested locks: with heads at
	// 120 and 90 it keeps 90, and with none it gets PRI_MAX.
	u_char pri = PRI_MAX;
	for (turnstile *nts = contested(td).first(); nts != nullptr;
	     nts = contested_list::next(nts)) {
		thread *head = nts->ts_blocked.first();
		if (head != nullptr && head->td_priority < pri)
			pri = head->td_priority;
	}
	mtx_unlock_spin(&td_contested_lock);
	sched_unlend_prio(td, pri);

	while (!pending_threads.empty()) {
		thread *td1 = pending_threads.first();
		pending_threads.remove(td1);
		// A thread not yet marked as blocked is still between the chain lock and sched_lock in
		// turnstile_wait; the flag tells it not to switch away.
		if (TD_ON_LOCK(td1)) {
			td1->td_blocked = nullptr;
			td1->td_lockname = nullptr;
			TD_CLR_INHIB(td1, TDI_LOCK);
			if (TD_CAN_RUN(td1))
				setrunqueue(td1, SRQ_BORING);
		} else {
			td1->td_flags |= TDF_TSNOBLOCK;
		}
	}
	critical_exit();
	mtx_unlock_spin(&sched_lock);
}

// Makes the current thread the owner of a lock that still has waiters, and borrows the head
// waiter's priority if that is more urgent. The caller holds the chain lock, which is dropped
// here, and a turnstile must exist for the lock.
void
turnstile_claim(lock_object *lock)
{
	turnstile_chain *tc = TC_LOOKUP(lock);
	turnstile *ts = turnstile_lookup(lock);
	thread *td = curthread;
	mtx_lock_spin(&td_contested_lock);
	turnstile_setowner(ts, td);
	mtx_unlock_spin(&td_contested_lock);
	thread *owner_head = ts->ts_blocked.first();
	int pri = owner_head ? int(owner_head->td_priority) : int(PRI_MAX);
	mtx_unlock_spin(&tc->tc_lock);
	mtx_lock_spin(&sched_lock);
	if (pri < td->td_priority)
		sched_lend_prio(td, pri);
	mtx_unlock_spin(&sched_lock);
}

thread *
turnstile_head(turnstile *ts)
{
	return ts->ts_blocked.first();
}

int
turnstile_empty(turnstile *ts)
{
	return ts->ts_blocked.empty();
}

} // namespace kernel
