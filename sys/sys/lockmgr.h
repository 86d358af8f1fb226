#pragma once
// lockmgr locks: shared, exclusive, upgrade, downgrade, release and drain
// requests, with recursion, polling, time-outs and transfer of sleepers.
// The state is guarded by an interlock mutex from the lock-builder pool.

#include "sys/mutex.h"

namespace kernel {

struct lock {
	mtx *lk_interlock;
	u_int lk_flags;
	int lk_sharecount;
	int lk_waitcount;
	short lk_exclusivecount;
	short lk_prio;
	const char *lk_wmesg;
	int lk_timo;
	thread *lk_lockholder;	// LK_NOPROC or LK_KERNPROC when not a thread
	lock *lk_newlock;
};

// Request types, external flags and state, one word.
enum : u_int { LK_TYPE_MASK = 0xf, LK_SHARED = 1, LK_EXCLUSIVE = 2, LK_UPGRADE = 3,
	LK_EXCLUPGRADE = 4, LK_DOWNGRADE = 5, LK_RELEASE = 6, LK_DRAIN = 7,
	// External flags.
	LK_EXTFLG_MASK = 0xff0, LK_NOWAIT = 0x10, LK_SLEEPFAIL = 0x20,
	LK_CANRECURSE = 0x40, LK_NOSHARE = 0x80, LK_TIMELOCK = 0x100,
	LK_INTERLOCK = 0x2000, LK_HAVE_INTERLOCK = 0x200000,
	// State.
	LK_WANT_UPGRADE = 0x10000, LK_WANT_EXCL = 0x20000,
	LK_HAVE_EXCL = 0x40000, LK_WAITDRAIN = 0x80000, LK_DRAINING = 0x100000,
	LK_SHARE_NONZERO = 0x1000000, LK_WAIT_NONZERO = 0x2000000,
	LK_ALL = LK_HAVE_EXCL | LK_WANT_EXCL | LK_WANT_UPGRADE | LK_SHARE_NONZERO |
	    LK_WAIT_NONZERO };
// lockstatus results.
enum : int { LK_EXCLOTHER = 8 };

inline thread *const LK_NOPROC = reinterpret_cast<thread *>(-1);
inline thread *const LK_KERNPROC = reinterpret_cast<thread *>(-2);

void lockinit(lock *lkp, int prio, const char *wmesg, int timo, int flags);
void lockdestroy(lock *lkp);
[[nodiscard]] int lockmgr(lock *lkp, u_int flags, mtx *interlkp, thread *td);
int lockstatus(lock *lkp, thread *td);
int lockcount(lock *lkp);
void transferlockers(lock *from, lock *to);
void lockmgr_printinfo(lock *lkp);

} // namespace kernel
