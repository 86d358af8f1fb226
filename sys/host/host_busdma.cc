// Bus DMA's machine half on the host: a process address stands for its
// physical address, a test may set the top of "physical memory", and
// contiguous memory is an aligned heap block.

#include <cstdlib>

#include "sys/bus_dma.h"

namespace kernel {

uint64_t host_busdma_physmem_top = 0x100000000ull;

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
	void *p = std::aligned_alloc(alignment, (size + alignment - 1) & ~(alignment - 1));
	if (p != nullptr && reinterpret_cast<uintptr_t>(p) + size - 1 > high) {
		std::free(p);
		return nullptr;
	}
	return p;
}

void
busdma_contig_free(void *addr, u_long)
{
	std::free(addr);
}

} // namespace kernel
