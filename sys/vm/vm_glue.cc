// Process 0's last duty: the swapper loop, entered by the final start-up
// registration. Nothing is ever swapped out, so it only sleeps.

#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

void
scheduler(void *)
{
	for (;;)
		(void)tsleep(&proc0, PVM, "sched", 0);
}
SYSINIT(scheduler, SI_SUB_RUN_SCHEDULER, SI_ORDER_ANY, scheduler, nullptr);

} // namespace kernel
