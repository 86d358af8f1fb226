// The PC's half of bus DMA: physical addresses from the page tables and
// physically contiguous memory for bounce pages and large DMA areas.

#include "sys/bus_dma.h"
#include "sys/malloc.h"
#include "machine/memsize.h"
#include "machine/pmap.h"
#include "vm/pmap.h"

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

// Kernel malloc serves whole pages from page-aligned items; the range is
// accepted only when every page follows the last physically and all of it
// meets the caller's limits.
void *
busdma_contig_alloc(u_long size, int mflags, vm_paddr_t low, vm_paddr_t high,
    u_long alignment, u_long boundary)
{
	u_long rounded = (size + 4095) & ~4095UL;
	void *va = malloc(rounded, M_DEVBUF, mflags);
	if (va == nullptr)
		return nullptr;
	vm_offset_t v = vm_offset_t(reinterpret_cast<uintptr_t>(va));
	vm_paddr_t first = pmap_kextract(v);
	bool ok = (first & (alignment - 1)) == 0 && first >= low;
	for (u_long off = 0; ok && off < rounded; off += 4096) {
		vm_paddr_t pa = pmap_kextract(v + off);
		ok = pa == first + off && pa + 4095 <= high;
	}
	if (ok && boundary != 0)
		ok = (first & ~(boundary - 1)) == ((first + rounded - 1) & ~(boundary - 1));
	if (!ok) {
		free(va, M_DEVBUF);
		return nullptr;
	}
	return va;
}

void
busdma_contig_free(void *addr, u_long)
{
	free(addr, M_DEVBUF);
}

} // namespace kernel
