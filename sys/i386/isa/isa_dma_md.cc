// The ISA DMA controllers translate through the kernel's page tables.

#include "sys/isa_dma.h"
#include "sys/kernel.h"
#include "machine/pmap.h"

namespace kernel {

static vm_paddr_t
isa_dma_kextract(vm_offset_t va)
{
	return pmap_kextract(va);
}

static void
isa_dma_md_init(void *)
{
	isa_dma_vtophys = isa_dma_kextract;
}
SYSINIT(isa_dma_md, SI_SUB_VM_CONF, SI_ORDER_ANY, isa_dma_md_init, nullptr);

} // namespace kernel
