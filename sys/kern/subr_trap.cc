// Asynchronous traps on the way back to user mode, least form: only the
// reschedule request is acted on until signals exist.

#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "machine/frame.h"

namespace kernel {

extern "C" void
ast(trapframe *)
{
	thread *td = curthread;
	mtx_lock_spin(&sched_lock);
	int flags = td->td_flags;
	td->td_flags &= ~(TDF_ASTPENDING | TDF_NEEDRESCHED);
	if (flags & TDF_NEEDRESCHED)
		mi_switch(SW_INVOL, nullptr);
	mtx_unlock_spin(&sched_lock);
}

} // namespace kernel
