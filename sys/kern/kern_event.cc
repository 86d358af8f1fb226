// Kernel event queues: the descriptor-close hook. A process has no event
// queues until kqueue exists, so a close has no notes to drop.

#include "sys/event.h"
#include "sys/filedesc.h"
#include "sys/proc.h"

namespace kernel {

void
knote_fdclose(thread *td, int)
{
	(void)td;
}

} // namespace kernel
