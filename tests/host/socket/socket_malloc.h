#pragma once
// The socket layer's memory types (names, security contexts, accept
// filters), set up as the boot's start-up would.

#include <initializer_list>

#include "sys/malloc.h"

namespace kernel {

MALLOC_DECLARE(M_SONAME);
MALLOC_DECLARE(M_SECA);
MALLOC_DECLARE(M_ACCF);

inline void
socket_malloc_init()
{
	for (malloc_type *t : {M_SONAME, M_SECA, M_ACCF})
		malloc_init(t);
}

} // namespace kernel
