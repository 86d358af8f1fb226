#pragma once
// The page region of the image's own memory behind the zone allocator
// until the kernel memory map serves pages, and where the machine takes
// kernel stacks and the kernel memory map from.
#include "sys/types.h"
namespace kernel {
struct thread;
void early_page_region(uint8_t **base, int *npages);
inline bool early_pages_fail() { return false; }
inline bool early_malloc_fail() { return false; }
// Allocations before the VM start-up live on boot pages until kmeminit,
// so an early malloc brings nothing else up.
inline void early_malloc_bringup() {}
// Carves the kernel memory map of size bytes out of the kernel map and
// hands it to the zone allocator (once, at kmeminit).
void md_kmem_map_attach(vm_size_t size);
// Kernel stacks come from the VM, each with an unmapped guard page below
// it so that an overflow faults instead of running over other memory.
bool md_kstack_new(thread *td, int pages);
void md_kstack_dispose(thread *td);
// A stack of its own size for a kernel process; the old one waits aside.
bool md_altkstack_new(thread *td, int pages);
void md_altkstack_dispose(thread *td);
// Hooks of the allocator checks a test machine runs: a block handed out,
// and one handed back (false when it was already free).
inline void md_malloc_given(void *, unsigned long) {}
inline bool md_malloc_taken_back(void *, unsigned long) { return true; }
}
