// Device memory above the first megabyte for the nexus: mapped through
// the kernel's device mappings once virtual memory is up.

#include "sys/kernel.h"
#include "machine/nexusvar.h"
#include "machine/pmap.h"

namespace kernel {

namespace {

void *
nexus_pmap_mapdev(uintptr_t pa, size_t size)
{
	return pmap_mapdev(vm_paddr_t(pa), vm_size_t(size));
}

void
nexus_pmap_unmapdev(uintptr_t va, size_t size)
{
	pmap_unmapdev(vm_offset_t(va), vm_size_t(size));
}

void
nexus_mapdev_init(void *)
{
	nexus_md.mapdev = nexus_pmap_mapdev;
	nexus_md.unmapdev = nexus_pmap_unmapdev;
}

} // namespace

SYSINIT(nexus_mapdev, SI_SUB_CPU, SI_ORDER_ANY, nexus_mapdev_init, nullptr);

} // namespace kernel
