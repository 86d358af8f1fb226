#pragma once
// vlsx locks: shared/exclusive locks that prefer writers, guarded by a
// spin mutex, sleeping on two wait channels (the two waiter counts).
// Offered to loadable modules.

#include "sys/mutex.h"

namespace kernel {

struct vlsx {
	mtx vlsx_mtx;
	int vlsx_shared_count;
	int vlsx_excl_count;	// depth of the holder's recursion
	int vlsx_shared_waiters;
	int vlsx_excl_waiters;
	thread *vlsx_excl_holder;
};

void vlsx_init(vlsx *lock);
void vlsx_sysinit(void *arg);	// the argument points to the lock
void vlsx_slock(vlsx *lock);
void vlsx_sunlock(vlsx *lock);
void vlsx_xlock(vlsx *lock);
void vlsx_xunlock(vlsx *lock);

} // namespace kernel
