// Fault-time lookup: an address of a map to an object, an index and the
// protection the fault may map with.

#include "vm/vm_map.h"
#include "vm/vm_object.h"

namespace kernel {

namespace {

// Steps shared by both lookups once the entry is known. change: whether
// the entry may be given a shadow or an object (the lock is exclusive in
// fact, so the "upgrade" always succeeds).
int
lookup_entry_common(vm_map *map, vm_offset_t vaddr, vm_prot_t fault_typea,
    vm_map_entry *entry, vm_object **object, vm_pindex_t *pindex,
    vm_prot_t *out_prot, bool *wired, bool change)
{
	vm_prot_t fault_type = fault_typea;
	vm_prot_t prot = (fault_type & VM_PROT_OVERRIDE_WRITE) ?
	    entry->max_protection : entry->protection;
	fault_type &= VM_PROT_READ | VM_PROT_WRITE | VM_PROT_EXECUTE;
	if ((fault_type & prot) != fault_type)
		return KERN_PROTECTION_FAILURE;
	if ((entry->eflags & MAP_ENTRY_USER_WIRED) && (entry->eflags & MAP_ENTRY_COW) &&
	    (fault_type & VM_PROT_WRITE) && !(fault_typea & VM_PROT_OVERRIDE_WRITE))
		return KERN_PROTECTION_FAILURE;

	*wired = entry->wired_count != 0;
	if (*wired)
		fault_type = prot = entry->protection;

	if (entry->eflags & MAP_ENTRY_NEEDS_COPY) {
		if (fault_type & VM_PROT_WRITE) {
			if (!change)
				return KERN_FAILURE;
			(void)vm_map_lock_upgrade(map);
			vm_object_shadow(&entry->object.vm_object, &entry->offset,
			    atop(entry->end - entry->start));
			entry->eflags &= ~MAP_ENTRY_NEEDS_COPY;
		} else {
			// Reads see the shared object; the first write copies.
			prot &= ~VM_PROT_WRITE;
		}
	}

	if (entry->object.vm_object == nullptr && !map->system_map) {
		if (!change)
			return KERN_FAILURE;
		(void)vm_map_lock_upgrade(map);
		entry->object.vm_object = vm_object_allocate(OBJT_DEFAULT,
		    atop(entry->end - entry->start));
		entry->offset = 0;
		if (entry->eflags & MAP_ENTRY_PHYS_CONTIG)
			vm_object_set_flag(entry->object.vm_object, OBJ_PHYS_CONTIG);
	}

	*pindex = OFF_TO_IDX((vaddr - entry->start) + entry->offset);
	*object = entry->object.vm_object;
	*out_prot = prot;
	return KERN_SUCCESS;
}

} // namespace

int
vm_map_lookup(vm_map **var_map, vm_offset_t vaddr, vm_prot_t fault_typea,
    vm_map_entry **out_entry, vm_object **object, vm_pindex_t *pindex,
    vm_prot_t *out_prot, bool *wired)
{
	vm_map *map;
	vm_map_entry *entry;
RetryLookup:
	map = *var_map;
	vm_map_lock_read(map);
	entry = map->root;
	if (entry == nullptr || vaddr < entry->start || vaddr >= entry->end) {
		if (!vm_map_lookup_entry(map, vaddr, out_entry)) {
			vm_map_unlock_read(map);
			return KERN_INVALID_ADDRESS;
		}
		entry = *out_entry;
	}
	*out_entry = entry;

	if (entry->eflags & MAP_ENTRY_IS_SUB_MAP) {
		*var_map = entry->object.sub_map;
		vm_map_unlock_read(map);
		goto RetryLookup;
	}
	int rv = lookup_entry_common(map, vaddr, fault_typea, entry, object, pindex,
	    out_prot, wired, true);
	if (rv != KERN_SUCCESS)
		vm_map_unlock_read(map);
	return rv;
}

int
vm_map_lookup_locked(vm_map **var_map, vm_offset_t vaddr, vm_prot_t fault_typea,
    vm_map_entry **out_entry, vm_object **object, vm_pindex_t *pindex,
    vm_prot_t *out_prot, bool *wired)
{
	vm_map *map = *var_map;
	vm_map_entry *entry = map->root;
	if (entry == nullptr || vaddr < entry->start || vaddr >= entry->end) {
		if (!vm_map_lookup_entry(map, vaddr, out_entry))
			return KERN_INVALID_ADDRESS;
		entry = *out_entry;
	}
	*out_entry = entry;
	if (entry->eflags & MAP_ENTRY_IS_SUB_MAP)
		return KERN_FAILURE;
	return lookup_entry_common(map, vaddr, fault_typea, entry, object, pindex,
	    out_prot, wired, false);
}

void
vm_map_lookup_done(vm_map *map, vm_map_entry *)
{
	vm_map_unlock_read(map);
}

} // namespace kernel
