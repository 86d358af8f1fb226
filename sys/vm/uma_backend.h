#pragma once
// The zone allocator's page supply and page records, in one place.
//
// Every page the zone allocator and large mallocs hold comes from
// uma_backend_alloc and goes back through uma_backend_free; the page record
// of a slab page (its slab pointer) is read and written only here. Until
// kmeminit attaches the kernel memory map, pages come from the machine's
// early page region (machine/early_alloc.h): on the host a region the
// tests can exhaust, in the kernel image a region of the image's own
// memory.

#include "vm/uma.h"

namespace kernel {

struct mtx;
struct vm_map;

// From now on pages come from map (kmem_map) through kmem_malloc; pages
// taken from the early region before stay where they are.
void uma_backend_attach(vm_map *map);
// The map pages come from, or null while the early region serves.
vm_map *uma_backend_map();

// bytes is a multiple of the page size. *pflag receives the slab flags
// of the pages. With M_WAITOK (and not M_NOWAIT) a request that finds no
// free run sleeps until pages are freed ("vmwait"), and panics where none
// could ever be; otherwise null when no run of that many pages is free.
void *uma_backend_alloc(int bytes, uint8_t *pflag, int wait);
// Sleeps until pages are freed, or a second at most, with lock (held)
// released meanwhile: for a waiting allocation whose slab could not be
// made, so that it tries again after a free instead of at once.
void uma_backend_wait(mtx *lock);
void uma_backend_free(void *va, int bytes, uint8_t pflag);

// The boot pages given to uma_startup: page-aligned, never given back.
void *uma_backend_boot_pages(int npages);

// The slab that owns the page holding va, or null.
uma_slab_t vtoslab(const void *va);
// Marks the page holding va as a slab page of slab (null clears the mark).
void vsetslab(const void *va, uma_slab_t slab);

// Pages of the region not held (for reports and tests).
int uma_backend_free_pages();

} // namespace kernel
