#pragma once
// Where map records and map entries come from. One place, so that moving
// them onto their zones ("MAP", "MAP ENTRY", "KMAP ENTRY") touches only
// vm_map_alloc.cc.

#include "vm/vm_map.h"
#include "vm/vm_object.h"

namespace kernel {

struct uma_zone;

// Zones of standalone maps ("MAP"), of user-map entries ("MAP ENTRY"), of
// system-map entries ("KMAP ENTRY", pages from kmapentobj once bounded)
// and of vmspaces ("VMSPACE").
extern uma_zone *mapzone;
extern uma_zone *mapentzone;
extern uma_zone *kmapentzone;
extern vm_object kmapentobj;
extern uma_zone *vmspace_zone;

// Creates the map zones (once; later calls find them made).
void vm_map_alloc_startup();
// Entries "KMAP ENTRY" may hold: an eighth of the pages (at most 262143)
// plus two per process and one per open file.
int vm_map_kmapent_limit();
// Bounds "KMAP ENTRY" by that limit and creates "VMSPACE"; panics when no
// kernel address space is left for the entries.
void vm_map_alloc_init2();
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
