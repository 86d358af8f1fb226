// The PC's half of bus DMA: physical addresses from the page tables and
// physically contiguous memory for bounce pages and large DMA areas.

#include "sys/bus_dma.h"
#include "sys/malloc.h"
#include "machine/memsize.h"
#include "machine/pmap.h"
#include "vm/pmap.h"
#include "vm/vm_contig.h"

namespace kernel {

vm_paddr_t
busdma_kvtop(vm_offset_t va)
{
	return pmap_kextract(va);
}

vm_paddr_t
busdma_uvtop(pmap *pm, vm_offset_t va)
{
	return pmap_extract(pm, va);
}

uint64_t
busdma_physmem_top()
{
	return uint64_t(Maxmem) * 4096;
}

void *
busdma_contig_alloc(u_long size, int mflags, vm_paddr_t low, vm_paddr_t high,
    u_long alignment, u_long boundary)
{
	return contigmalloc(size, M_DEVBUF, mflags, low, high, alignment, boundary);
}

void
busdma_contig_free(void *addr, u_long size)
{
	contigfree(addr, size, M_DEVBUF);
}

} // namespace kernel
