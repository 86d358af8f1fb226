#pragma once
// Physically contiguous, wired kernel memory within address, alignment and
// boundary limits, for drivers and bus DMA.

#include "sys/types.h"
#include "vm/vm.h"

namespace kernel {

struct malloc_type;

extern int vm_old_contigmalloc;	// vm.old_contigmalloc

// A kernel address of round_page(size) bytes whose pages lie in
// [low, high), start on alignment and stay within one boundary-sized block
// (0: none); M_ZERO clears them. Null when no such run exists.
void *contigmalloc(u_long size, malloc_type *type, int flags, vm_paddr_t low,
    vm_paddr_t high, u_long alignment, u_long boundary);
void contigfree(void *addr, u_long size, malloc_type *type);

// The steps: find and claim a run (queues unlocked), give back a run not
// used, map a run into the kernel map, and the old search.
vm_page_t vm_page_alloc_contig(long npages, vm_paddr_t low, vm_paddr_t high,
    u_long alignment, u_long boundary);
void vm_page_release_contig(vm_page_t m, long count);
void vm_page_release_contigl(vm_page_t m, long count);	// queues locked
vm_offset_t contigmalloc2(vm_page_t m, long npages, int flags);
void *contigmalloc1(u_long size, malloc_type *type, int flags, vm_paddr_t low,
    vm_paddr_t high, u_long alignment, u_long boundary, vm_map *map);

// Laundering (queues locked): 0 done, EBUSY the page was busy, EAGAIN try
// another page.
int vm_contig_launder_page(vm_page_t m);
bool vm_contig_launder(int queue);
bool vm_contig_unqueue_free(vm_page_t m);

} // namespace kernel
