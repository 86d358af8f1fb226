// Least forms of the process-side services the trap and system-call paths
// call, until tracing, procfs and thread libraries exist.

#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/time.h"

namespace kernel {

// Nothing is due yet on the way out: signals are never pending and no
// thread is ever suspended.
void
userret(thread *, trapframe *, u_int)
{
}

void
thread_user_enter(thread *)
{
}

// No trace files, no procfs controller and no debugger attach yet.
void ktrsyscall(int, int, register_t[]) {}
void ktrsysret(int, int, register_t) {}
void stopevent(proc *, u_int, u_int) {}
void ptracestop(thread *, int) {}

} // namespace kernel
