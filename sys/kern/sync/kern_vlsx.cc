// vlsx locks.

#include "sys/proc.h"
#include "sys/sleepqueue.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/vlsx.h"

namespace kernel {

namespace {

// Implements a shared/exclusive lock that favours writers and lets its exclusive holder recurse.
// Counts of holders and waiters sit behind the spin mutex vlsx_mtx. A thread that cannot enter
// counts itself as a waiter, sleeps in vlsx_wait and tests again on waking. The release that frees
// the lock wakes one class of waiters, writers first.
enum { VLSX_SHARED = 1, VLSX_EXCL = 2 };

// The addresses of the two waiter counters serve as sleep channels, so either class can be woken
// without the other.
void *
channel(vlsx *lock, int kind)
{
	return kind == VLSX_SHARED ? static_cast<void *>(&lock->vlsx_shared_waiters) :
	    static_cast<void *>(&lock->vlsx_excl_waiters);
}

// Sleeps until woken (the spin mutex held on entry and on return).
void
vlsx_wait(vlsx *lock, int kind)
{
	void *chan = channel(lock, kind);
	// Locking the sleep queue before vlsx_mtx is dropped keeps a wakeup sent in between from being
	// missed.
	sleepq_lock(chan);
	sleepq_add(chan, nullptr, kind == VLSX_SHARED ? "VLSX wait s" : "VLSX wait x",
	    SLEEPQ_VLSX);
	mtx_unlock_spin(&lock->vlsx_mtx);
	int giant = drop_giant();
	sleepq_wait(chan);
	// Giant is a sleep mutex, so it has to be retaken before the spin mutex, not under it.
	pickup_giant(giant);
	mtx_lock_spin(&lock->vlsx_mtx);
}

void
vlsx_wakeup(vlsx *lock, int kind)
{
	void *chan = channel(lock, kind);
	sleepq_lock(chan);
	sleepq_broadcast(chan, SLEEPQ_VLSX, -1);
}

} // namespace

void
vlsx_init(vlsx *lock)
{
	if (lock == nullptr)
		panic("vlsx_init, sx null\n");
	bzero(lock, sizeof(*lock));
	mtx_init(&lock->vlsx_mtx, "vlx spin mutex", nullptr,
	    MTX_SPIN | MTX_QUIET | MTX_RECURSE | MTX_NOWITNESS);
}

// arg is the address of a pointer to the lock, not of the lock itself.
void
vlsx_sysinit(void *arg)
{
	vlsx_init(*static_cast<vlsx **>(arg));
}

void
vlsx_slock(vlsx *lock)
{
	mtx_lock_spin(&lock->vlsx_mtx);
	for (;;) {
		// Waiting writers hold back new readers as well as active ones do; td_vlsx_bypass skips
		// both tests.
		if (curthread->td_vlsx_bypass ||
		    (lock->vlsx_excl_count == 0 && lock->vlsx_excl_waiters == 0)) {
			lock->vlsx_shared_count++;
			break;
		}
		lock->vlsx_shared_waiters++;
		vlsx_wait(lock, VLSX_SHARED);
		lock->vlsx_shared_waiters--;
	}
	mtx_unlock_spin(&lock->vlsx_mtx);
}

void
vlsx_sunlock(vlsx *lock)
{
	mtx_lock_spin(&lock->vlsx_mtx);
	if (--lock->vlsx_shared_count == 0) {
		if (lock->vlsx_excl_count != 0)
			panic("Illegal vlsx_xount %d\n", lock->vlsx_excl_count);
		if (lock->vlsx_excl_waiters)
			vlsx_wakeup(lock, VLSX_EXCL);
		else if (lock->vlsx_shared_waiters)
			vlsx_wakeup(lock, VLSX_SHARED);
	}
	mtx_unlock_spin(&lock->vlsx_mtx);
}

void
vlsx_xlock(vlsx *lock)
{
	// Only the holder can see itself here, so no lock is needed.
	if (lock->vlsx_excl_holder == curthread) {
		lock->vlsx_excl_count++;
		return;
	}
	mtx_lock_spin(&lock->vlsx_mtx);
	// Counted once for the whole wait, not per sleep, so new readers stay out even while this
	// writer is awake and testing again.
	lock->vlsx_excl_waiters++;
	while (lock->vlsx_excl_count != 0 || lock->vlsx_shared_count != 0)
		vlsx_wait(lock, VLSX_EXCL);
	lock->vlsx_excl_waiters--;
	if (lock->vlsx_excl_count != 0) {
		mtx_unlock_spin(&lock->vlsx_mtx);
		panic("xlock already held %d\n", lock->vlsx_excl_count);
	}
	lock->vlsx_excl_count = 1;
	lock->vlsx_excl_holder = curthread;
	mtx_unlock_spin(&lock->vlsx_mtx);
}

void
vlsx_xunlock(vlsx *lock)
{
	mtx_lock_spin(&lock->vlsx_mtx);
	if (lock->vlsx_shared_count != 0) {
		mtx_unlock_spin(&lock->vlsx_mtx);
		panic("illegal sx count %d for xunlock\n", lock->vlsx_shared_count);
	}
	// After two nested vlsx_xlock calls the count is 2: the first unlock leaves 1 and keeps the
	// holder, the second reaches 0 and frees the lock.
	if (--lock->vlsx_excl_count > 0) {
		mtx_unlock_spin(&lock->vlsx_mtx);
		return;
	}
	lock->vlsx_excl_holder = nullptr;
	if (lock->vlsx_excl_waiters)
		vlsx_wakeup(lock, VLSX_EXCL);
	else if (lock->vlsx_shared_waiters)
		vlsx_wakeup(lock, VLSX_SHARED);
	mtx_unlock_spin(&lock->vlsx_mtx);
}

} // namespace kernel
