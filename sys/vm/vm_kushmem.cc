// The kernel/user shared page: one wired kernel page holding the time
// state that processes read without a system call.

#include "sys/kuackmem.h"
#include "sys/systm.h"
#include "sys/timetc.h"
#include "vm/vm_kern.h"
#include "machine/param.h"

namespace kernel {

vm_offset_t ku_shmemp;

void
kushmem_init()
{
	vm_offset_t va = kmem_alloc(kernel_map, PAGE_SIZE);
	if (va == 0)
		panic("%s: failed to allocate kernel-user shared page", "kushmem_init");
	ku_shmemp = va;
	kushmem_time_init();
}

// Zero-fills the page, stamps it and loads the current time state.
void
kushmem_time_init()
{
	KASSERT(ku_shmemp != 0, ("ku_shmemp"));
	tc_shared_page_init(reinterpret_cast<uint8_t *>(ku_shmemp));
}

} // namespace kernel
