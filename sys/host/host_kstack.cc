// Host machine: kernel stacks are host memory from kernel malloc, since
// there is no kernel map of real memory to run threads on; and the early
// region already is the kernel memory map, so malloc's first call brings
// kmeminit along.

#include <sanitizer/asan_interface.h>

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
	void *stack = malloc(u_long(pages) * PAGE_SIZE, M_KSTACK, M_WAITOK);
	// The sanitizer knows only the host's own thread stacks: the redzones
	// of frames a thread left for good (it exited, or switched and was
	// freed) stay marked in memory that may come back as a new stack, and
	// would fault the new thread's first uninstrumented frames.
	ASAN_UNPOISON_MEMORY_REGION(stack, size_t(pages) * PAGE_SIZE);
	td->td_kstack = reinterpret_cast<vm_offset_t>(stack);
	td->td_kstack_pages = pages;
	return true;
}

void
md_kstack_dispose(thread *td)
{
	ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void *>(td->td_kstack),
	    size_t(td->td_kstack_pages) * PAGE_SIZE);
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
