// Bus DMA's deferred loads. Nothing bounces yet, so no load is ever
// deferred and the callback list stays empty.

#include "machine/md_var.h"

namespace kernel {

int busdma_swi_pending;

void
busdma_swi()
{
	busdma_swi_pending = 0;
}

} // namespace kernel
