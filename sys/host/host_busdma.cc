// Bus DMA's machine half on the host: a process address stands for its
// physical address, a test may set the top of "physical memory", and
// contiguous memory is an aligned heap block.

#include <cstdlib>

#include "sys/bus_dma.h"

namespace kernel {

uint64_t host_busdma_physmem_top = 0xfffff000ull;

vm_paddr_t
busdma_kvtop(vm_offset_t va)
{
	return va;
}

vm_paddr_t
busdma_uvtop(pmap *, vm_offset_t va)
{
	return va;
}

uint64_t
busdma_physmem_top()
{
	return host_busdma_physmem_top;
}

void *
busdma_contig_alloc(u_long size, int, vm_paddr_t, vm_paddr_t high, u_long alignment,
    u_long)
{
	if (alignment < 4096)
		alignment = 4096;
	// Process addresses cannot be steered below a limit; the tests make
	// addresses bounce through a tag's filter instead.
	(void)high;
	return std::aligned_alloc(alignment, (size + alignment - 1) & ~(alignment - 1));
}

void
busdma_contig_free(void *addr, u_long)
{
	std::free(addr);
}

} // namespace kernel
