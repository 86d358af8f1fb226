// Host machine: kernel stacks are host memory from kernel malloc, since
// there is no kernel map of real memory to run threads on; and the early
// region already is the kernel memory map, so malloc's first call brings
// kmeminit along.

#include "sys/malloc.h"
#include "sys/proc.h"
#include "machine/early_alloc.h"
#include "machine/param.h"

namespace kernel {

MALLOC_DEFINE(M_KSTACK, "kstack", "kernel stacks");

void
early_malloc_bringup()
{
	kmeminit(nullptr);
}

bool
md_kstack_new(thread *td, int pages)
{
	td->td_kstack = reinterpret_cast<vm_offset_t>(malloc(u_long(pages) * PAGE_SIZE,
	    M_KSTACK, M_WAITOK));
	td->td_kstack_pages = pages;
	return true;
}

void
md_kstack_dispose(thread *td)
{
	free(reinterpret_cast<void *>(td->td_kstack), M_KSTACK);
}

bool
md_altkstack_new(thread *td, int pages)
{
	td->td_altkstack = td->td_kstack;
	td->td_altkstack_pages = td->td_kstack_pages;
	return md_kstack_new(td, pages);
}

void
md_altkstack_dispose(thread *td)
{
	md_kstack_dispose(td);
	td->td_kstack = td->td_altkstack;
	td->td_kstack_pages = td->td_altkstack_pages;
	td->td_altkstack = 0;
	td->td_altkstack_pages = 0;
}

} // namespace kernel
