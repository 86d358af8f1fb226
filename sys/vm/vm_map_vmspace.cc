// Address spaces of processes: the vmspace record, its reference counts
// and the copy of a map at fork.

#include "sys/shm.h"
#include "sys/systm.h"
#include "machine/atomic.h"
#include "vm/pmap.h"
#include "vm/vm_fault.h"
#include "vm/vm_map.h"
#include "vm/vm_map_alloc.h"
#include "vm/vm_object.h"

namespace kernel {

// Carries an address space from creation through fork to its last release. The map and pmap inside
// a record are set up and torn down by the zinit and zfini pair, while vmspace_alloc resets the
// fields for each new use. vmspace_fork holds the parent's map lock throughout, walks the entries
// in address order and skips, shares or copies each by its inheritance. The child's page counts
// start at zero and are rebuilt entry by entry. Dropping the last reference empties the map and
// gives the record back.
void
vmspace_zinit(vmspace *vm)
{
	vm_map_zinit(&vm->vm_map);
	pmap_pinit(&vm->vm_pmap);
}

void
vmspace_zfini(vmspace *vm)
{
	pmap_release(&vm->vm_pmap);
	vm_map_zfini(&vm->vm_map);
}

vmspace *
vmspace_alloc(vm_offset_t min, vm_offset_t max)
{
	vmspace *vm = vmspace_record_alloc();
	_vm_map_init(&vm->vm_map, min, max);
	// The map reaches its translations through this pointer, and the record starts with one
	// reference, which belongs to the caller.
	vm->vm_map.pmap = &vm->vm_pmap;
	vm->vmspace_refs = 1;
	vm->vmspace_shm_state = nullptr;
	vm->vmspace_swap_rss = 0;
	vm->vmspace_text_pages = 0;
	vm->vmspace_data_pages = 0;
	vm->vmspace_stack_pages = 0;
	vm->vmspace_text_addr = 0;
	vm->vmspace_data_addr = 0;
	vm->vmspace_stack_limit = 0;
	vm->vmspace_exiting = 0;
	return vm;
}

static void
vmspace_dofree(vmspace *vm)
{
	// Shared memory segments are detached while their mappings still exist, before the whole range
	// is deleted.
	if (vm->vmspace_shm_state != nullptr)
		shmexit(vm);
	vm_map_lock(&vm->vm_map);
	(void)vm_map_delete(&vm->vm_map, vm_map_min(&vm->vm_map),
	    vm_map_max(&vm->vm_map));
	vm_map_unlock(&vm->vm_map);
	vmspace_record_free(vm);
}

void
vmspace_free(vmspace *vm)
{
	if (vm->vmspace_refs == 0)
		panic("vmspace_free: attempt to free already freed vmspace");
	int refcnt;
	// The loop retries until the decrement applies to the very value it read, so of several
	// concurrent callers just one sees 1 and frees. While vmspace_exiting is non-zero, even that
	// caller leaves the record alone.
	do {
		refcnt = vm->vmspace_refs;
	} while (!atomic_cmpset_int(reinterpret_cast<volatile u_int *>(&vm->vmspace_refs),
	    refcnt, refcnt - 1));
	if (refcnt == 1 && vm->vmspace_exiting == 0)
		vmspace_dofree(vm);
}

long
vmspace_resident_count(vmspace *vm)
{
	return pmap_resident_count(&vm->vm_pmap);
}

long
vmspace_wired_count(vmspace *vm)
{
	return pmap_wired_count(&vm->vm_pmap);
}

void
vmspace_map_entry_forked(const vmspace *vm1, vmspace *vm2, vm_map_entry *entry)
{
	// Stack entries count in full; others count by where they start, and only up to the end of
	// that segment. With data at 0x8050000 and four pages long, an entry from 0x8052000 to
	// 0x8058000 adds two data pages. Data is tested first, so it wins any overlap with text.
	vm_size_t entrysize = entry->end - entry->start;
	vm2->vm_map.size += entrysize;
	if (entry->eflags & (MAP_ENTRY_GROWS_DOWN | MAP_ENTRY_GROWS_UP)) {
		vm2->vmspace_stack_pages += static_cast<int32_t>(atop(round_page(entrysize)));
		return;
	}
	vm_offset_t data_end = vm1->vmspace_data_addr +
	    ptoa(static_cast<vm_offset_t>(vm1->vmspace_data_pages));
	vm_offset_t text_end = vm1->vmspace_text_addr +
	    ptoa(static_cast<vm_offset_t>(vm1->vmspace_text_pages));
	if (entry->start >= vm1->vmspace_data_addr && entry->start < data_end) {
		vm_offset_t e = entry->end < data_end ? entry->end : data_end;
		vm2->vmspace_data_pages += static_cast<int32_t>(atop(round_page(e - entry->start)));
	} else if (entry->start >= vm1->vmspace_text_addr && entry->start < text_end) {
		vm_offset_t e = entry->end < text_end ? entry->end : text_end;
		vm2->vmspace_text_pages += static_cast<int32_t>(atop(round_page(e - entry->start)));
	}
}

void
vm_object_split(vm_map_entry *entry)
{
	vm_object *orig = entry->object.vm_object;
	if (orig == nullptr)
		return;
	// Takes the object lock itself, so callers must have released it. A null result leaves the
	// entry untouched; otherwise the new object comes back locked and starts at the entry's first
	// page, hence offset 0.
	VM_OBJECT_LOCK(orig);
	vm_object *n = vm_object_split_range(orig, entry->offset,
	    atop(entry->end - entry->start));
	if (n == nullptr) {
		VM_OBJECT_UNLOCK(orig);
		return;
	}
	entry->object.vm_object = n;
	entry->offset = 0;
	VM_OBJECT_UNLOCK(n);
}

void
vm_map_copy_entry(vm_map *src_map, vm_map *dst_map, vm_map_entry *src_entry,
    vm_map_entry *dst_entry)
{
	if (src_entry->eflags & MAP_ENTRY_IS_SUB_MAP)
		return;
	// Wired pages must not take a fault later, so they are copied now instead of being marked
	// copy-on-write.
	if (src_entry->wired_count != 0) {
		vm_fault_copy_entry(dst_map, src_map, dst_entry, src_entry);
		return;
	}
	// Both sides now see the pages read-only until one of them writes.
	// An entry still marked needs-copy can hold pages its own faults made
	// writable, so it is protected too, or the parent's writes would reach
	// the child.
	pmap_protect(src_map->pmap, src_entry->start, src_entry->end,
	    src_entry->protection & ~VM_PROT_WRITE);

	vm_object *src_object = src_entry->object.vm_object;
	if (src_object != nullptr) {
		VM_OBJECT_LOCK(src_object);
		if (src_object->handle == nullptr &&
		    (src_object->type == OBJT_DEFAULT || src_object->type == OBJT_SWAP)) {
			vm_object_collapse(src_object);
			// Both flags are masked but only OBJ_ONEMAPPING may be set. Splitting first keeps the
			// child from holding on to pages outside this entry's range.
			if ((src_object->flags & (OBJ_NOSPLIT | OBJ_ONEMAPPING)) ==
			    OBJ_ONEMAPPING) {
				VM_OBJECT_UNLOCK(src_object);
				vm_object_split(src_entry);
				// The split may have replaced the entry's object, so the pointer is read again
				// before it is locked and referenced.
				src_object = src_entry->object.vm_object;
				VM_OBJECT_LOCK(src_object);
			}
		}
		vm_object_reference_locked(src_object);
		vm_object_clear_flag(src_object, OBJ_ONEMAPPING);
		VM_OBJECT_UNLOCK(src_object);
		dst_entry->object.vm_object = src_object;
		dst_entry->offset = src_entry->offset;
		// Both entries are marked, so whichever side writes first gets its own shadow and the
		// other keeps the shared pages.
		src_entry->eflags |= MAP_ENTRY_COW | MAP_ENTRY_NEEDS_COPY;
		dst_entry->eflags |= MAP_ENTRY_COW | MAP_ENTRY_NEEDS_COPY;
	} else {
		dst_entry->object.vm_object = nullptr;
		dst_entry->offset = 0;
	}
	// Runs after pmap_protect, so the translations handed to the child are already read-only.
	pmap_copy(dst_map->pmap, src_map->pmap, dst_entry->start,
	    dst_entry->end - dst_entry->start, src_entry->start);
}

vmspace *
vmspace_fork(vmspace *vm1)
{
	vm_map *old_map = &vm1->vm_map;
	vm_map_lock(old_map);
	vmspace *vm2 = vmspace_alloc(vm_map_min(old_map), vm_map_max(old_map));
	vm2->vmspace_text_addr = vm1->vmspace_text_addr;
	vm2->vmspace_data_addr = vm1->vmspace_data_addr;
	vm2->vmspace_stack_limit = vm1->vmspace_stack_limit;
	vm_map *new_map = &vm2->vm_map;
	new_map->timestamp = 1;
	new_map->flags &= ~MAP_WIREFUTURE;

	for (vm_map_entry *old_entry = old_map->header.next;
	    old_entry != &old_map->header; old_entry = old_entry->next) {
		if (old_entry->eflags & MAP_ENTRY_IS_SUB_MAP)
			panic("vm_map_fork: encountered a submap");
		vm_map_entry *new_entry;
		switch (old_entry->inheritance) {
		case VM_INHERIT_NONE:
			break;
		case VM_INHERIT_SHARE: {
			vm_object *object = old_entry->object.vm_object;
			// An object must exist before the entry is shared; otherwise parent and child would
			// each create their own at the first fault.
			if (object == nullptr) {
				object = vm_object_allocate(OBJT_DEFAULT,
				    atop(old_entry->end - old_entry->start));
				old_entry->object.vm_object = object;
				old_entry->offset = 0;
			}
			// A pending copy is resolved now, so that both sides share the one shadow instead of
			// each making a private copy on its first write.
			if (old_entry->eflags & MAP_ENTRY_NEEDS_COPY) {
				vm_object_shadow(&old_entry->object.vm_object,
				    &old_entry->offset,
				    atop(old_entry->end - old_entry->start));
				old_entry->eflags &= ~MAP_ENTRY_NEEDS_COPY;
				object = old_entry->object.vm_object;
			}
			VM_OBJECT_LOCK(object);
			vm_object_reference_locked(object);
			vm_object_clear_flag(object, OBJ_ONEMAPPING);
			VM_OBJECT_UNLOCK(object);

			new_entry = vm_map_entry_create(new_map);
			*new_entry = *old_entry;
			new_entry->eflags &= ~MAP_ENTRY_USER_WIRED;
			new_entry->wired_count = 0;
			// Appending at the tail keeps the child's list sorted, because the parent's is walked
			// in ascending order.
			vm_map_entry_link(new_map, new_map->header.prev, new_entry);
			vmspace_map_entry_forked(vm1, vm2, new_entry);
			pmap_copy(new_map->pmap, old_map->pmap, new_entry->start,
			    old_entry->end - old_entry->start, old_entry->start);
			break;
		}
		case VM_INHERIT_COPY:
			new_entry = vm_map_entry_create(new_map);
			*new_entry = *old_entry;
			new_entry->eflags &= ~MAP_ENTRY_USER_WIRED;
			new_entry->wired_count = 0;
			// The struct copy took no reference on the parent's object, so the pointer is cleared
			// until vm_map_copy_entry sets it properly.
			new_entry->object.vm_object = nullptr;
			vm_map_entry_link(new_map, new_map->header.prev, new_entry);
			vmspace_map_entry_forked(vm1, vm2, new_entry);
			vm_map_copy_entry(old_map, new_map, old_entry, new_entry);
			break;
		}
	}
	vm_map_unlock(old_map);
	return vm2;
}

} // namespace kernel
