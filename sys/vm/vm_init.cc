// VM start-up: pages, objects, maps and the kernel map, the physical map
// and the pagers, in that order.

#include "sys/kernel.h"
#include "vm/pmap.h"
#include "vm/vm_extern.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"
#include "vm/vm_map_alloc.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"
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

// Once the process and file limits are known: the kernel map entries get
// their bound, the vmspaces their zone, and the physical map its second
// stage.
void
vm_init2()
{
	vm_map_alloc_init2();
	vm_page_max_wired_init();
	pmap_init2();
}

namespace {
void
vm_init2_sysinit(void *)
{
	vm_init2();
}
} // namespace
// Right after process 0 is made.
SYSINIT(vm_init2, SI_SUB_INTRINSIC, SI_ORDER_SECOND, vm_init2_sysinit, nullptr);

} // namespace kernel
