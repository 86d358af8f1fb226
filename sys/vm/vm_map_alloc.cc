// Map records and entries from kernel malloc until the zone allocator
// serves the map zones. System-map entries are taken without sleeping.

#include "vm/vm_map_alloc.h"

#include "sys/malloc.h"

namespace kernel {

MALLOC_DEFINE(M_VMMAP, "VM map", "address maps and their entries");

void
vm_map_alloc_startup()
{
}

vm_map *
vm_map_record_alloc()
{
	auto *map = static_cast<vm_map *>(malloc(sizeof(vm_map), M_VMMAP,
	    M_WAITOK | M_ZERO));
	vm_map_zinit(map);
	return map;
}

void
vm_map_record_free(vm_map *map)
{
	vm_map_zfini(map);
	free(map, M_VMMAP);
}

vm_map_entry *
vm_map_entry_alloc(bool system)
{
	return static_cast<vm_map_entry *>(malloc(sizeof(vm_map_entry), M_VMMAP,
	    system ? M_NOWAIT : M_WAITOK));
}

void
vm_map_entry_free(bool, vm_map_entry *entry)
{
	free(entry, M_VMMAP);
}

vmspace *
vmspace_record_alloc()
{
	auto *vm = static_cast<vmspace *>(malloc(sizeof(vmspace), M_VMMAP,
	    M_WAITOK | M_ZERO));
	vmspace_zinit(vm);
	return vm;
}

void
vmspace_record_free(vmspace *vm)
{
	vmspace_zfini(vm);
	free(vm, M_VMMAP);
}

} // namespace kernel
