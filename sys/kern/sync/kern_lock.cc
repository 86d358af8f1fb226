// lockmgr locks.

#include "sys/lockmgr.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

// Until the lock-builder pool exists, lockmgr locks share one interlock.
static mtx lockmgr_guard;
static bool lockmgr_guard_ready;

namespace {

// Threads sleeping in acquire share the lock's address as their channel, so all of them wake and
// each tests its own wanted flags again.
void
wakeup_sleepers(lock *lkp)
{
	wakeup(lkp);
}

// Gives up one shared hold.
void
shareunlock(thread *td, lock *lkp)
{
	if (td != nullptr && td != LK_KERNPROC)
		td->td_locks--;
	if (lkp->lk_sharecount == 1) {
		lkp->lk_flags &= ~LK_SHARE_NONZERO;
		// Shared requests do not wait for shared holds, so the last one leaving matters only to a
		// pending exclusive or upgrade request.
		if (lkp->lk_flags & (LK_WANT_EXCL | LK_WANT_UPGRADE))
			wakeup_sleepers(lkp);
		lkp->lk_sharecount = 0;
	} else {
		lkp->lk_sharecount--;
	}
}

void
sharelock(thread *td, lock *lkp, int incr)
{
	lkp->lk_flags |= LK_SHARE_NONZERO;
	lkp->lk_sharecount += incr;
	if (td != nullptr && td != LK_KERNPROC)
		td->td_locks += incr;
}

// Sleeps until none of the wanted flags is set, with the lock's interlock held on entry and on
// return. It only waits; the caller then records the hold. Since transferlockers can move a
// waiter, *lkpp may name another lock afterwards, and the interlock held is then that lock's.
int
acquire(lock **lkpp, u_int extflags, u_int wanted)
{
	lock *lkp = *lkpp;
	if ((extflags & LK_NOWAIT) && (lkp->lk_flags & wanted))
		return EBUSY;
	int error = 0;
	while (lkp->lk_flags & wanted) {
		lkp->lk_flags |= LK_WAIT_NONZERO;
		lkp->lk_waitcount++;
		error = msleep(lkp, lkp->lk_interlock, lkp->lk_prio, lkp->lk_wmesg,
		    (extflags & LK_TIMELOCK) ? lkp->lk_timo : 0);
		lkp->lk_waitcount--;
		if (lkp->lk_waitcount == 0)
			lkp->lk_flags &= ~LK_WAIT_NONZERO;
		if (error)
			break;
		if (extflags & LK_SLEEPFAIL) {
			error = ENOLCK;
			break;
		}
		// The new interlock is taken before the old one is dropped, and the last waiter to leave
		// wakes transferlockers. The loop then tests the new lock's flags.
		if (lkp->lk_newlock != nullptr) {
			lock *newlock = lkp->lk_newlock;
			mtx_lock(newlock->lk_interlock);
			mtx_unlock(lkp->lk_interlock);
			if (lkp->lk_waitcount == 0)
				wakeup(&lkp->lk_newlock);
			*lkpp = lkp = newlock;
		}
	}
	return error;
}

void
hold_exclusive(lock *lkp, thread *thr, thread *td)
{
	lkp->lk_flags |= LK_HAVE_EXCL;
	lkp->lk_lockholder = thr;
	if (lkp->lk_exclusivecount != 0)
		panic("lockmgr: non-zero exclusive count");
	lkp->lk_exclusivecount = 1;
	if (td != nullptr)
		td->td_locks++;
}

} // namespace

void
lockinit(lock *lkp, int prio, const char *wmesg, int timo, int flags)
{
	if (mtxpool_lockbuilder != nullptr) {
		lkp->lk_interlock = mtx_pool_alloc(mtxpool_lockbuilder);
	} else {
		if (!lockmgr_guard_ready) {
			mtx_init(&lockmgr_guard, "lockmgr interlock", nullptr, MTX_DEF);
			lockmgr_guard_ready = true;
		}
		lkp->lk_interlock = &lockmgr_guard;
	}
	lkp->lk_flags = flags & LK_EXTFLG_MASK;
	lkp->lk_sharecount = 0;
	lkp->lk_waitcount = 0;
	lkp->lk_exclusivecount = 0;
	lkp->lk_prio = prio;
	lkp->lk_wmesg = wmesg;
	lkp->lk_timo = timo;
	lkp->lk_lockholder = LK_NOPROC;
	lkp->lk_newlock = nullptr;
}

void
lockdestroy(lock *)
{
}

// Runs one request under the lock's interlock and releases that before returning 0 or an error
// number. With LK_HAVE_INTERLOCK the caller already holds it. An error from an upgrade also means
// that the caller's shared hold is gone.
int
lockmgr(lock *lkp, u_int flags, mtx *interlkp, thread *td)
{
	thread *thr = td != nullptr ? td : LK_KERNPROC;
	int error = 0;
	if (!(flags & LK_HAVE_INTERLOCK))
		mtx_lock(lkp->lk_interlock);
	if (flags & LK_INTERLOCK)
		mtx_unlock(interlkp);
	if (panicstr != nullptr) {
		mtx_unlock(lkp->lk_interlock);
		return 0;
	}
	if ((lkp->lk_flags & LK_NOSHARE) && (flags & LK_TYPE_MASK) == LK_SHARED) {
		flags &= ~LK_TYPE_MASK;
		flags |= LK_EXCLUSIVE;
	}
	u_int extflags = (flags | lkp->lk_flags) & LK_EXTFLG_MASK;

	switch (flags & LK_TYPE_MASK) {
	case LK_SHARED:
		if (lkp->lk_lockholder != thr) {
			// A normal thread also waits behind pending exclusive and upgrade requests, which
			// keeps a stream of readers from starving them. With TDP_DEADLKTREAT, or without a
			// thread, only an actual exclusive hold blocks.
			u_int lockflags = LK_HAVE_EXCL;
			if (td != nullptr && !(td->td_pflags & TDP_DEADLKTREAT))
				lockflags |= LK_WANT_EXCL | LK_WANT_UPGRADE;
			error = acquire(&lkp, extflags, lockflags);
			if (error)
				break;
			sharelock(td, lkp, 1);
			break;
		}
		// The exclusive holder asks for a shared hold: one more
		// shared hold, then a downgrade of the exclusive ones.
		sharelock(td, lkp, 1);
		[[fallthrough]];
	case LK_DOWNGRADE:
		// Exclusive holds turn into as many shared ones. A holder with count 2 that asked for
		// LK_SHARED arrives with a share count of 1 and leaves with 3, while its td_locks rises by
		// 1 overall.
		sharelock(td, lkp, lkp->lk_exclusivecount);
		if (td != nullptr)
			td->td_locks -= lkp->lk_exclusivecount;
		lkp->lk_exclusivecount = 0;
		lkp->lk_flags &= ~LK_HAVE_EXCL;
		lkp->lk_lockholder = LK_NOPROC;
		if (lkp->lk_waitcount)
			wakeup_sleepers(lkp);
		break;
	case LK_EXCLUPGRADE:
		// Two upgraders would each wait for the other's shared hold, so the second gives up its
		// own and fails.
		if (lkp->lk_flags & LK_WANT_UPGRADE) {
			shareunlock(td, lkp);
			error = EBUSY;
			break;
		}
		[[fallthrough]];
	case LK_UPGRADE:
		if (lkp->lk_lockholder == thr)
			panic("lockmgr: upgrade exclusive lock");
		if (lkp->lk_sharecount <= 0)
			panic("lockmgr: upgrade without shared");
		// The caller's own hold goes first, or the wait below for the shared holds to drain could
		// never end.
		shareunlock(td, lkp);
		if ((extflags & LK_NOWAIT) &&
		    ((lkp->lk_flags & LK_WANT_UPGRADE) || lkp->lk_sharecount > 1)) {
			error = EBUSY;
			break;
		}
		if (!(lkp->lk_flags & LK_WANT_UPGRADE)) {
			// The flag holds off new exclusive requests and normal shared ones, so the upgrader
			// gets ahead of an exclusive request that is still waiting.
			lkp->lk_flags |= LK_WANT_UPGRADE;
			error = acquire(&lkp, extflags, LK_SHARE_NONZERO);
			lkp->lk_flags &= ~LK_WANT_UPGRADE;
			if (error) {
				if ((lkp->lk_flags & (LK_WANT_EXCL | LK_WAIT_NONZERO)) ==
				    (LK_WANT_EXCL | LK_WAIT_NONZERO))
					wakeup_sleepers(lkp);
				break;
			}
			hold_exclusive(lkp, thr, td);
			break;
		}
		if (lkp->lk_sharecount == 0 && lkp->lk_waitcount)
			wakeup_sleepers(lkp);
		[[fallthrough]];
	case LK_EXCLUSIVE:
		// A repeated request by the holder nests with LK_CANRECURSE, fails with EBUSY further down
		// with LK_NOWAIT alone, and otherwise panics because it would wait for itself.
		if (lkp->lk_lockholder == thr && thr != LK_KERNPROC) {
			if ((extflags & (LK_NOWAIT | LK_CANRECURSE)) == 0)
				panic("lockmgr: locking against myself");
			if (extflags & LK_CANRECURSE) {
				lkp->lk_exclusivecount++;
				if (td != nullptr)
					td->td_locks++;
				break;
			}
		}
		if ((extflags & LK_NOWAIT) && (lkp->lk_flags & (LK_HAVE_EXCL |
		    LK_WANT_EXCL | LK_WANT_UPGRADE | LK_SHARE_NONZERO))) {
			error = EBUSY;
			break;
		}
		error = acquire(&lkp, extflags, LK_HAVE_EXCL | LK_WANT_EXCL);
		if (error)
			break;
		// The wait above lets one requester at a time claim LK_WANT_EXCL. The claim then stops new
		// normal readers while the existing shared holds and any upgrade finish.
		lkp->lk_flags |= LK_WANT_EXCL;
		error = acquire(&lkp, extflags, LK_HAVE_EXCL | LK_WANT_UPGRADE | LK_SHARE_NONZERO);
		lkp->lk_flags &= ~LK_WANT_EXCL;
		if (error) {
			if (lkp->lk_flags & LK_WAIT_NONZERO)
				wakeup_sleepers(lkp);
			break;
		}
		hold_exclusive(lkp, thr, td);
		break;
	case LK_RELEASE:
		if (lkp->lk_exclusivecount != 0) {
			// A lock held as LK_KERNPROC may be released by any thread, and td_locks is left alone
			// then.
			if (lkp->lk_lockholder != thr && lkp->lk_lockholder != LK_KERNPROC)
				panic("lockmgr: thread %p, not %s %p unlocking", thr,
				    "exclusive lock holder", lkp->lk_lockholder);
			if (lkp->lk_lockholder != LK_KERNPROC && td != nullptr)
				td->td_locks--;
			if (lkp->lk_exclusivecount == 1) {
				lkp->lk_flags &= ~LK_HAVE_EXCL;
				lkp->lk_lockholder = LK_NOPROC;
				lkp->lk_exclusivecount = 0;
			} else {
				lkp->lk_exclusivecount--;
			}
		} else if (lkp->lk_flags & LK_SHARE_NONZERO) {
			shareunlock(td, lkp);
		}
		if (lkp->lk_flags & LK_WAIT_NONZERO)
			wakeup_sleepers(lkp);
		break;
	case LK_DRAIN:
		if (lkp->lk_lockholder == thr)
			panic("lockmgr: draining against myself");
		if ((extflags & LK_NOWAIT) && (lkp->lk_flags & LK_ALL)) {
			error = EBUSY;
			break;
		}
		while (lkp->lk_flags & LK_ALL) {
			lkp->lk_flags |= LK_WAITDRAIN;
			// Drainers sleep on lk_flags, not on the lock itself, so ordinary wakeups leave them
			// asleep until the end of a lockmgr call finds LK_ALL clear.
			error = msleep(&lkp->lk_flags, lkp->lk_interlock, lkp->lk_prio,
			    lkp->lk_wmesg, (extflags & LK_TIMELOCK) ? lkp->lk_timo : 0);
			if (error)
				break;
			if (extflags & LK_SLEEPFAIL) {
				error = ENOLCK;
				break;
			}
		}
		if (error)
			break;
		lkp->lk_flags |= LK_DRAINING | LK_HAVE_EXCL;
		lkp->lk_lockholder = thr;
		lkp->lk_exclusivecount = 1;
		if (td != nullptr)
			td->td_locks++;
		break;
	default:
		mtx_unlock(lkp->lk_interlock);
		panic("lockmgr: unknown locktype request %d", flags & LK_TYPE_MASK);
	}
	if ((lkp->lk_flags & LK_WAITDRAIN) && !(lkp->lk_flags & LK_ALL)) {
		lkp->lk_flags &= ~LK_WAITDRAIN;
		wakeup(&lkp->lk_flags);
	}
	mtx_unlock(lkp->lk_interlock);
	return error;
}

int
lockstatus(lock *lkp, thread *td)
{
	int lock_type = 0;
	// In the debugger the interlock may belong to a stopped thread, so waiting for it could hang.
	bool interlocked = !kdb_active;
	if (interlocked)
		mtx_lock(lkp->lk_interlock);
	if (lkp->lk_exclusivecount != 0) {
		if (td == nullptr || lkp->lk_lockholder == td)
			lock_type = LK_EXCLUSIVE;
		else
			lock_type = LK_EXCLOTHER;
	} else if (lkp->lk_sharecount != 0) {
		lock_type = LK_SHARED;
	}
	if (interlocked)
		mtx_unlock(lkp->lk_interlock);
	return lock_type;
}

int
lockcount(lock *lkp)
{
	mtx_guard g(lkp->lk_interlock);
	return lkp->lk_exclusivecount + lkp->lk_sharecount;
}

// Moves the threads waiting on one lock over to the other; the holds stay where they are. It
// sleeps until the last waiter has left, then clears the want flags on the old lock.
void
transferlockers(lock *from, lock *to)
{
	mtx_guard g(from->lk_interlock);
	if (from->lk_waitcount == 0)
		return;
	from->lk_newlock = to;
	wakeup(from);
	while (from->lk_waitcount != 0)
		(void)msleep(&from->lk_newlock, from->lk_interlock, from->lk_prio, "lkxfer", 0);
	from->lk_newlock = nullptr;
	from->lk_flags &= ~(LK_WANT_EXCL | LK_WANT_UPGRADE);
}

void
lockmgr_printinfo(lock *lkp)
{
	if (lkp->lk_sharecount)
		printf(" lock type %s: SHARED (count %d)", lkp->lk_wmesg, lkp->lk_sharecount);
	else if (lkp->lk_flags & LK_HAVE_EXCL)
		printf(" lock type %s: EXCL (count %d) by thread %p (pid %d)", lkp->lk_wmesg,
		    lkp->lk_exclusivecount, lkp->lk_lockholder,
		    (lkp->lk_lockholder != LK_KERNPROC && lkp->lk_lockholder != LK_NOPROC &&
		     lkp->lk_lockholder->td_proc) ? lkp->lk_lockholder->td_proc->p_pid : -1);
	if (lkp->lk_waitcount > 0)
		printf(" with %d pending", lkp->lk_waitcount);
}

} // namespace kernel
