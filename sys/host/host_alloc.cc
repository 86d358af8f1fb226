// Host machine: kernel malloc over the C library, with failure injection so
// that tests can reach every allocation-failure path.

#include <cstdlib>
#include <malloc.h>
#include "machine/early_alloc.h"

namespace kernel {

static long fail_after = -1;

void
host_malloc_fail_after(long n)
{
	fail_after = n;
}

void *
early_alloc(unsigned long size)
{
	if (fail_after == 0)
		return nullptr;
	if (fail_after > 0)
		fail_after--;
	return std::malloc(size ? size : 1);
}

void
early_free(void *p)
{
	std::free(p);
}

unsigned long
early_alloc_size(void *p)
{
	return malloc_usable_size(p);
}

} // namespace kernel
