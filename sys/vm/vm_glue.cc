// Process 0's last duty: the swapper loop, entered by the final start-up
// registration. Until there is anything to swap it only idles.

#include "sys/kernel.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"

namespace kernel {

void
scheduler(void *)
{
	for (;;)
		cpu_idle_wait();
}
SYSINIT(scheduler, SI_SUB_RUN_SCHEDULER, SI_ORDER_ANY, scheduler, nullptr);

} // namespace kernel
