#pragma once
// The kernel's own address space: the kernel map and its submaps, and the
// allocators of kernel virtual memory built on them.

#include "sys/types.h"
#include "vm/vm.h"

namespace kernel {

extern vm_map *kernel_map;
extern vm_map *kmem_map;
extern vm_map *buffer_map;
extern vm_map *pager_map;
extern vm_map *exec_map;
extern vm_map *pipe_map;
extern int exec_map_entries;

// kmem_malloc failures for lack of pages; never reset.
extern u_int kmem_error_count;

// Bounds of the start-up submaps, filled in by vm_ksubmap_init.
struct kva_md_info {
	vm_offset_t buffer_map_start;
	vm_offset_t buffer_map_end;
	vm_offset_t clean_map_start;
	vm_offset_t clean_map_end;
	vm_offset_t pager_map_start;
	vm_offset_t pager_map_end;
};

void kmem_init(vm_offset_t start, vm_offset_t end);
vm_map *kmem_suballoc(vm_map *parent, vm_offset_t *min, vm_offset_t *max,
    vm_size_t size);
// Address space of size bytes backed by the kernel object at the offset of
// its address, with no pages yet; 0 when the map has no room.
vm_offset_t kmem_alloc_range(vm_map *map, vm_size_t size);
// Wired, zero-filled memory; 0 when no address space is left.
vm_offset_t kmem_alloc(vm_map *map, vm_size_t size);
void kmem_free(vm_map *map, vm_offset_t addr, vm_size_t size);
// Address space whose faults are fatal; 0 on failure.
vm_offset_t kmem_alloc_nofault(vm_map *map, vm_size_t size);
// Page-backed memory for kernel malloc and the zones; 0 on failure with
// M_NOWAIT.
vm_offset_t kmem_malloc(vm_map *map, vm_size_t size, int flags);
// Pageable address space; sleeps for room, 0 only when the map is smaller
// than the request.
vm_offset_t kmem_alloc_wait(vm_map *map, vm_size_t size);
void kmem_free_wakeup(vm_map *map, vm_offset_t addr, vm_size_t size);

// Uptime in seconds for kmem_malloc's rate-limited log line.
time_t kmem_uptime();

// Called once by the machine start-up: sizes and places the start-up
// tables, then creates the clean submap (buffer_map and pager_map inside
// it), exec_map and pipe_map; panics when they do not fit.
void vm_ksubmap_init(kva_md_info *kmi);

} // namespace kernel
