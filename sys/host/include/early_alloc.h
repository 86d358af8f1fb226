#pragma once
// Host machine: the page region behind the zone allocator, where kernel
// stacks and the kernel memory map come from, and failure injection so
// that tests can reach every allocation-failure path.
#include "sys/types.h"
namespace kernel {
struct thread;
// The region of page-aligned memory the zone allocator takes pages from.
void early_page_region(uint8_t **base, int *npages);
// True when this request for pages must fail (see host_pages_fail_after).
bool early_pages_fail();
// True when this kernel malloc must fail (see host_malloc_fail_after).
bool early_malloc_fail();
// The host region stands for the kernel memory map from the first
// allocation on: malloc before kmeminit brings malloc up whole.
void early_malloc_bringup();
// The region already is the kernel memory map: nothing to carve.
inline void md_kmem_map_attach(vm_size_t) {}
// The host has no kernel map of real memory to run threads on: kernel
// stacks are host memory from kernel malloc.
bool md_kstack_new(thread *td, int pages);
void md_kstack_dispose(thread *td);
bool md_altkstack_new(thread *td, int pages);
void md_altkstack_dispose(thread *td);
// Under the address sanitizer a free block is poisoned: a use after free
// is reported where it happens, and a second free is refused (false).
void md_malloc_given(void *addr, unsigned long size);
bool md_malloc_taken_back(void *addr, unsigned long size);
}
namespace kernel {
// The next n kernel mallocs succeed, then every one fails until reset
// with -1.
void host_malloc_fail_after(long n);
// The next n page requests of the zone allocator succeed, then every one
// fails until reset with -1.
void host_pages_fail_after(long n);
}
