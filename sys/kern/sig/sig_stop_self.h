#pragma once
// How a thread stops itself for a signal or a debugger.

namespace kernel {

struct proc;
struct thread;

// Called with the process's lock and sched_lock held: marks the process
// stopped, suspends this thread and switches away. Returns once resumed,
// with the process's lock held again and sched_lock released.
void thread_stop_self(thread *td, proc *p);

} // namespace kernel
