#pragma once
// What the trap and system-call paths ask of process management, tracing,
// signals, the CPU-hog monitor, the board watchdog and the clock.

#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/types.h"

namespace kernel {

struct proc;
struct thread;
struct trapframe;
struct timeval;


// Work due before the thread returns to user mode; oticks is its
// system-mode tick count at kernel entry.
void userret(thread *td, trapframe *frame, u_int oticks);
// Delivers a synchronous signal to the thread.
void trapsignal(thread *td, int sig, u_long code);
// Posts a signal to the process; the caller holds the process lock.
void psignal(proc *p, int sig);
// The thread takes its process's current credential.
void cred_update_thread(thread *td);
// Records the user context of a kernel-scheduled user thread.
void thread_user_enter(thread *td);
// Trace records of a call and of its return.
void ktrsyscall(int code, int narg, register_t args[]);
void ktrsysret(int code, int error, register_t retval);
// Procfs stop and debugger stop; the caller holds the process lock.
void stopevent(proc *p, u_int event, u_int val);
void ptracestop(thread *td, int sig);

// The CPU-hog monitor.
enum : int { EXEC_REASON_SYSCALL = 1, EXEC_REASON_TRAP = 2 };
// Inline: every system call and trap records its reason.
inline void
update_exec_reason(thread *td, int reason, int code)
{
	td->td_exec_reason = reason;
	td->td_exec_code = code;
}
void update_exec_start_time();
// Ends the current stretch (and starts the next); only while checking is
// enabled. clear_exec_start_time is the end point while it is not.
void check_kernel_exec_time();
void clear_exec_start_time();
int suppress_cpu_hog_detection(int flag);
void set_cpu_hog_panic(int value);
extern int cpu_hog_checking_enable;
extern int cpu_hog_panic;
extern int cpu_hog_checking_suppressed;
extern int cpu_hog_log_count;

} // namespace kernel
