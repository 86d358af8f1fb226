// Kernel memory: the kernel map, submaps carved from it, wired kernel
// memory, address space without pages or that waits for room, and the
// page-backed allocations of kernel malloc and the zones.

#include "vm/vm_kern.h"

#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vm/pmap.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"

namespace kernel {

// Hands out kernel address space in whole pages and, where asked, the memory behind it. The
// allocators differ in what backs a range: pages of kernel_object or kmem_object, found by the
// address's distance from VM_MIN_KERNEL_ADDRESS, or no object at all. kmem_init must run first,
// since it makes the map from which kmem_suballoc carves the others. Range searches and insertions
// share one hold of the map lock, so a found gap cannot be taken in between. Where both locks are
// held, the map lock is taken before the object's mutex, and the page queue mutex comes last.
vm_map *kernel_map;
vm_map *kmem_map;
vm_map *buffer_map;
vm_map *pager_map;
vm_map *exec_map;
vm_map *pipe_map;
int exec_map_entries = 16;

u_int kmem_error_count;
// Uptime in seconds at which the out-of-pages line was last logged.
static time_t prevtime;

time_t
kmem_uptime()
{
	return time_uptime;
}

// Page-rounds a request; false for an empty one or one that would wrap.
static bool
kmem_round(vm_size_t *size)
{
	// With 4096-byte pages, 5000 becomes 8192, while a size within the last partial page of the
	// type's range rounds to 0 and is refused.
	if (*size == 0 || round_page(*size) < *size)
		return false;
	*size = round_page(*size);
	return true;
}

void
kmem_init(vm_offset_t start, vm_offset_t end)
{
	vm_map *m = vm_map_create(kernel_pmap, VM_MIN_KERNEL_ADDRESS, end);
	m->system_map = 1;
	vm_map_lock(m);
	// Published while the map lock is still held, so whoever takes the lock next finds the boot
	// range below already entered.
	kernel_map = m;
	// The kernel image and boot allocations below start stay taken.
	if (start > VM_MIN_KERNEL_ADDRESS)
		(void)vm_map_insert(m, nullptr, 0, VM_MIN_KERNEL_ADDRESS, start,
		    VM_PROT_ALL, VM_PROT_ALL, 0);
	vm_map_unlock(m);
}

vm_map *
kmem_suballoc(vm_map *parent, vm_offset_t *min, vm_offset_t *max, vm_size_t size)
{
	size = round_page(size);
	*min = vm_map_min(parent);
	// min goes in as the place to start searching and comes back as the address found. The entry
	// has no object: it only reserves the range until vm_map_submap turns it over to the new map.
	int ret = vm_map_find(parent, nullptr, 0, min, size, true, VM_PROT_ALL,
	    VM_PROT_ALL, 0);
	if (ret != KERN_SUCCESS) {
		printf("kmem_suballoc: bad status return of %d.\n", ret);
		panic("kmem_suballoc");
	}
	*max = *min + size;
	vm_map *result = vm_map_create(vm_map_pmap(parent), *min, *max);
	if (result == nullptr)
		panic("kmem_suballoc: cannot create submap");
	if (vm_map_submap(parent, *min, *max, result) != KERN_SUCCESS)
		panic("kmem_suballoc: unable to change range to submap");
	return result;
}

vm_offset_t
kmem_alloc_range(vm_map *map, vm_size_t size)
{
	vm_offset_t addr;
	vm_map_lock(map);
	if (vm_map_findspace(map, vm_map_min(map), size, &addr)) {
		vm_map_unlock(map);
		return 0;
	}
	// Kernel addresses are unique, so each range gets its own part of the object: with 4096-byte
	// pages, an address 0x3000 above the base is page index 3.
	vm_ooffset_t offset = addr - VM_MIN_KERNEL_ADDRESS;
	// The reference is for the map entry, so it is given back if the insertion fails.
	vm_object_reference(kernel_object);
	if (vm_map_insert(map, kernel_object, offset, addr, addr + size,
	    VM_PROT_ALL, VM_PROT_ALL, 0) != KERN_SUCCESS) {
		vm_map_unlock(map);
		vm_object_deallocate(kernel_object);
		return 0;
	}
	vm_map_unlock(map);
	return addr;
}

vm_offset_t
kmem_alloc(vm_map *map, vm_size_t size)
{
	if (!kmem_round(&size))
		return 0;
	vm_offset_t addr = kmem_alloc_range(map, size);
	if (addr == 0)
		return 0;
	vm_ooffset_t offset = addr - VM_MIN_KERNEL_ADDRESS;
	VM_OBJECT_LOCK(kernel_object);
	for (vm_size_t i = 0; i < size; i += PAGE_SIZE) {
		vm_page *mem = vm_page_grab(kernel_object, OFF_TO_IDX(offset + i),
		    VM_ALLOC_ZERO | VM_ALLOC_RETRY | VM_ALLOC_NOBUSY);
		mem->valid = VM_PAGE_BITS_ALL;
		mtx_lock(&vm_page_queue_mtx);
		vm_page_unmanage(mem);
		mtx_unlock(&vm_page_queue_mtx);
	}
	VM_OBJECT_UNLOCK(kernel_object);

	(void)vm_map_wire(map, addr, addr + size,
	    VM_MAP_WIRE_SYSTEM | VM_MAP_WIRE_NOHOLES);
	return addr;
}

// Widens the range to page bounds, so a partly covered page goes too. It does not check
// needs_wakeup; maps served by kmem_alloc_wait use kmem_free_wakeup.
void
kmem_free(vm_map *map, vm_offset_t addr, vm_size_t size)
{
	(void)vm_map_remove(map, trunc_page(addr), round_page(addr + size));
}

// The caller supplies the pages, as vm_thread_new does with pmap_qenter.
vm_offset_t
kmem_alloc_nofault(vm_map *map, vm_size_t size)
{
	if (!kmem_round(&size))
		return 0;
	vm_offset_t addr = vm_map_min(map);
	int result = vm_map_find(map, nullptr, 0, &addr, size, true, VM_PROT_ALL,
	    VM_PROT_ALL, MAP_NOFAULT);
	return result == KERN_SUCCESS ? addr : 0;
}

// Undoes a failed M_NOWAIT kmem_malloc: the pages [0, done) of the range,
// the object's mutex (held), the map entry and the map lock.
static void
kmem_malloc_unwind(vm_map *map, vm_offset_t addr, vm_size_t size,
    vm_ooffset_t offset, vm_size_t done)
{
	while (done != 0) {
		// Lowered before use because done is an exclusive end: for three pages, indexes 2, 1 and 0
		// are freed.
		done -= PAGE_SIZE;
		vm_page *m = vm_page_lookup(kmem_object, OFF_TO_IDX(offset + done));
		mtx_lock(&vm_page_queue_mtx);
		vm_page_unwire(m, 0);
		vm_page_free(m);
		mtx_unlock(&vm_page_queue_mtx);
	}
	VM_OBJECT_UNLOCK(kmem_object);
	(void)vm_map_delete(map, addr, addr + size);
	vm_map_unlock(map);

	// At most one line a minute; the count says how many were missed.
	kmem_error_count++;
	time_t now = kmem_uptime();
	// The first failure is logged at once. After a line at second 100, a failure at 159 stays
	// silent and one at 160 is logged.
	if (kmem_error_count == 1 || now - prevtime > 59) {
		kern_log(LOG_ERR, "Kernel out of physical pages (error count: %d)\n",
		    kmem_error_count);
		prevtime = now;
	}
}

// Without M_NOWAIT this may sleep for pages, and it panics when the map has no gap of that size.
vm_offset_t
kmem_malloc(vm_map *map, vm_size_t size, int flags)
{
	if (!kmem_round(&size))
		return 0;
	vm_offset_t addr;
	vm_map_lock(map);
	if (vm_map_findspace(map, vm_map_min(map), size, &addr)) {
		vm_map_unlock(map);
		if (flags & M_NOWAIT)
			return 0;
		panic("kmem_malloc(%ld): kmem_map too small: %ld total allocated",
		    static_cast<long>(size), static_cast<long>(map->size));
	}
	vm_ooffset_t offset = addr - VM_MIN_KERNEL_ADDRESS;
	vm_object_reference(kmem_object);
	if (vm_map_insert(map, kmem_object, offset, addr, addr + size,
	    VM_PROT_ALL, VM_PROT_ALL, 0) != KERN_SUCCESS) {
		vm_map_unlock(map);
		vm_object_deallocate(kmem_object);
		return 0;
	}

	// M_NOWAIT alone selects the interrupt class; adding M_USE_RESERVE, or leaving M_NOWAIT out,
	// selects the system class.
	int pflags = (flags & (M_NOWAIT | M_USE_RESERVE)) == M_NOWAIT ?
	    VM_ALLOC_INTERRUPT | VM_ALLOC_WIRED : VM_ALLOC_SYSTEM | VM_ALLOC_WIRED;
	if (flags & M_ZERO)
		pflags |= VM_ALLOC_ZERO;

	VM_OBJECT_LOCK(kmem_object);
	for (vm_size_t i = 0; i < size; i += PAGE_SIZE) {
		vm_page *m;
		while ((m = vm_page_alloc(kmem_object, OFF_TO_IDX(offset + i),
		    pflags)) == nullptr) {
			if (flags & M_NOWAIT) {
				kmem_malloc_unwind(map, addr, size, offset, i);
				return 0;
			}
			// Both locks are dropped for the sleep, so other threads can free memory. The entry is
			// already in the map and keeps the range reserved.
			VM_OBJECT_UNLOCK(kmem_object);
			vm_map_unlock(map);
			vm_wait();
			vm_map_lock(map);
			VM_OBJECT_LOCK(kmem_object);
		}
		if ((flags & M_ZERO) && !(m->flags & PG_ZERO))
			pmap_zero_page(m);
		m->valid = VM_PAGE_BITS_ALL;
		mtx_lock(&vm_page_queue_mtx);
		vm_page_unmanage(m);
		mtx_unlock(&vm_page_queue_mtx);
	}
	VM_OBJECT_UNLOCK(kmem_object);

	vm_map_entry *entry;
	// The map lock may have been released above, so the entry is looked up afresh and must still
	// cover exactly this range, unwired.
	if (!vm_map_lookup_entry(map, addr, &entry) || entry->start != addr ||
	    entry->end != addr + size || entry->wired_count != 0)
		panic("kmem_malloc: entry not found or misaligned");
	// The pages were allocated wired, so the count is set by hand to match instead of calling
	// vm_map_wire.
	entry->wired_count = 1;
	vm_map_simplify_entry(map, entry);

	// The pages stayed busy since their allocation, which kept them in place while the mutex was
	// released; each is woken once mapped.
	VM_OBJECT_LOCK(kmem_object);
	for (vm_size_t i = 0; i < size; i += PAGE_SIZE) {
		vm_page *m = vm_page_lookup(kmem_object, OFF_TO_IDX(offset + i));
		// Entering into the kernel pmap never sleeps.
		pmap_enter(kernel_pmap, addr + i, m, VM_PROT_ALL, true);
		mtx_lock(&vm_page_queue_mtx);
		vm_page_flag_set(m, PG_WRITEABLE | PG_REFERENCED);
		mtx_unlock(&vm_page_queue_mtx);
		vm_page_wakeup(m);
	}
	VM_OBJECT_UNLOCK(kmem_object);
	vm_map_unlock(map);
	return addr;
}

vm_offset_t
kmem_alloc_wait(vm_map *map, vm_size_t size)
{
	if (!kmem_round(&size))
		return 0;
	vm_offset_t addr;
	for (;;) {
		// Taken anew on each pass, as the wait gives it up. The break leaves with it held for the
		// insertion, and a woken thread searches again because another may have taken the room.
		vm_map_lock(map);
		if (vm_map_findspace(map, vm_map_min(map), size, &addr) == 0)
			break;
		// No amount of freeing makes a too-small map big enough.
		if (vm_map_max(map) - vm_map_min(map) < size) {
			vm_map_unlock(map);
			return 0;
		}
		map->needs_wakeup = 1;
		(void)vm_map_unlock_and_wait(map, false);
	}
	int rv = vm_map_insert(map, nullptr, 0, addr, addr + size, VM_PROT_ALL,
	    VM_PROT_ALL, 0);
	vm_map_unlock(map);
	return rv == KERN_SUCCESS ? addr : 0;
}

void
kmem_free_wakeup(vm_map *map, vm_offset_t addr, vm_size_t size)
{
	vm_map_lock(map);
	(void)vm_map_delete(map, trunc_page(addr), round_page(addr + size));
	// Set by a waiter under this same lock, so a request to be woken cannot slip in between the
	// test and the clearing.
	if (map->needs_wakeup) {
		map->needs_wakeup = 0;
		vm_map_wakeup(map);
	}
	vm_map_unlock(map);
}

} // namespace kernel
