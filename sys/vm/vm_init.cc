// VM start-up: pages, objects, maps and the kernel map, the physical map
// and the pagers, in that order.

#include "sys/kernel.h"
#include "vm/pmap.h"
#include "vm/vm_extern.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"

namespace kernel {

void
vm_mem_init(void *)
{
	vm_set_page_size();
	virtual_avail = vm_page_startup(virtual_avail);
	vm_object_init();
	vm_map_startup();
	kmem_init(virtual_avail, virtual_end);
	pmap_init();
	vm_pager_init();
}
SYSINIT(vm_mem, SI_SUB_VM, SI_ORDER_FIRST, vm_mem_init, nullptr);

void
vm_init2()
{
	pmap_init2();
}

} // namespace kernel
