// Signals, least form: posting marks a signal pending in the process's
// set; delivery to sleepers and stops come with the signal code. Until
// then no signal is ever pending for a sleeper.

#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/sleepqueue.h"

namespace kernel {

int
cursig(thread *)
{
	return 0;
}

// Only the first word of the pending set exists yet.
void
psignal(proc *p, int sig)
{
	if (sig >= 1 && sig <= 32)
		p->p_siglist |= sig_bit(sig);
}

// Stopped-process bookkeeping for the parent's wait comes with wait.
void
thread_stopped(proc *)
{
}

} // namespace kernel
