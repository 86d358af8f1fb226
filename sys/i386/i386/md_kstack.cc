// Where this machine takes kernel stacks and the kernel memory map from:
// both come out of the kernel map once the VM is up.

#include "sys/malloc.h"
#include "sys/proc.h"
#include "machine/early_alloc.h"
#include "vm/uma_backend.h"
#include "vm/vm_extern.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"

namespace kernel {


void
md_kmem_map_attach(vm_size_t size)
{
	if (kmem_map != nullptr || kernel_map == nullptr)
		return;
	kmem_map = kmem_suballoc(kernel_map, &kmembase, &kmemlimit, size);
	kmem_map->system_map = 1;
	uma_backend_attach(kmem_map);
}

bool
md_kstack_new(thread *td, int pages)
{
	return vm_thread_new(td, pages);
}

void
md_kstack_dispose(thread *td)
{
	vm_thread_dispose(td);
}

bool
md_altkstack_new(thread *td, int pages)
{
	return vm_thread_new_altkstack(td, pages);
}

void
md_altkstack_dispose(thread *td)
{
	vm_thread_dispose_altkstack(td);
}

} // namespace kernel
