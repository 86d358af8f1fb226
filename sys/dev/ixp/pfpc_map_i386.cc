// The clean-up walk maps the processors' windows through the kernel's
// device mappings.

#include "dev/ixp/pfpc_card.h"
#include "machine/pmap.h"

namespace kernel {

namespace {

void *
map(uint32_t pa, uint32_t len)
{
	return pmap_mapdev(vm_paddr_t(pa), vm_size_t(len));
}

void
unmap(void *va, uint32_t len)
{
	pmap_unmapdev(vm_offset_t(reinterpret_cast<uintptr_t>(va)), vm_size_t(len));
}

} // namespace

void *(*pfpc_mapdev)(uint32_t, uint32_t) = map;
void (*pfpc_unmapdev)(void *, uint32_t) = unmap;

} // namespace kernel
