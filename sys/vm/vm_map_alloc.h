#pragma once
// Where map records and map entries come from. One place, so that moving
// them onto their zones ("MAP", "MAP ENTRY", "KMAP ENTRY") touches only
// vm_map_alloc.cc.

#include "vm/vm_map.h"

namespace kernel {

void vm_map_alloc_startup();
// A map record with its locks initialised (vm_map_zinit); may sleep.
vm_map *vm_map_record_alloc();
void vm_map_record_free(vm_map *map);
// System maps never sleep for an entry; null when none is left.
vm_map_entry *vm_map_entry_alloc(bool system);
void vm_map_entry_free(bool system, vm_map_entry *entry);
// A vmspace with its map locks and pmap initialised (vmspace_zinit).
vmspace *vmspace_record_alloc();
void vmspace_record_free(vmspace *vm);

} // namespace kernel
