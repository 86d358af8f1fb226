#pragma once
// What every socket suite starts with: the socket layer and the
// allocators of names and control blocks, then the suite's own start.
// Once for each suite: each gives its own start, and so has a once of its
// own.

#include "sys/malloc.h"
#include "sys/socketvar.h"

namespace kernel {

MALLOC_DECLARE(M_SONAME);
MALLOC_DECLARE(M_PCB);

template <class More>
void
socket_suite_boot(More more)
{
	static const bool booted =
	    (socket_layer_init(), malloc_init(M_SONAME), malloc_init(M_PCB), more(), true);
	(void)booted;
}

} // namespace kernel
