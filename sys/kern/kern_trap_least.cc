// Least forms of the process-side services the trap and system-call paths
// call, until signal delivery, tracing, procfs and thread libraries
// exist.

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

// Until delivery exists a synchronous signal stays pending on the process.
void
trapsignal(thread *td, int sig, u_long)
{
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	psignal(p, sig);
	mtx_unlock(&p->p_mtx);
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
