#pragma once
// SIGIO ownership: an object that can signal asynchronous I/O keeps one
// slot pointing at a sigio record that names the process (positive id) or
// process group (negative id) to signal. The owner keeps every record that
// names it on its own list, so that its exit or removal clears the slots.
//
// Locking: sigio_lock guards every slot and sio_myref; the owner's p_mtx
// or pg_mtx guards its list. sigio_lock comes after proctree_lock and
// before the owner's lock.

#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct proc;
struct pgrp;
struct ucred;

// Allocated with malloc type "sigio"; freed by funsetown or funsetownlst.
struct sigio {
	union {
		proc *siu_proc;
		pgrp *siu_pgrp;
	} sio_u;
	list_entry<sigio> sio_pgsigio;	// on the owner's list
	sigio **sio_myref;	// the object's slot that points here
	ucred *sio_ucred;	// who set the owner (none until credentials exist)
	pid_t sio_pgid;		// pid, or -pgid; never 0
};
#define sio_proc sio_u.siu_proc
#define sio_pgrp sio_u.siu_pgrp

using sigiolst = list_head<sigio, &sigio::sio_pgsigio>;

extern mtx sigio_lock;

// Creates sigio_lock; the start-up calls it once (host tests too).
void sigio_init(void *);

// 0, ESRCH (no such process or group, or the process is exiting) or EPERM
// (it is in another session than the caller's). pgid 0 clears the slot.
[[nodiscard]] int fsetown(pid_t pgid, sigio **sigiop);
pid_t fgetown(sigio **sigiop);
void funsetown(sigio **sigiop);
// Removes every record on an owner's list (exit, group removal).
void funsetownlst(sigiolst *sigiolst);
// Posts sig to the slot's owner; with checkctty only to group members that
// have a controlling terminal.
void pgsigio(sigio **sigiop, int sig, int checkctty);

} // namespace kernel
