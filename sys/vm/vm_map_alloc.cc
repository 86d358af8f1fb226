// Map records, map entries and vmspaces come from their zones. Entries of
// system maps come from "KMAP ENTRY", which never sleeps and, once
// vm_init2 has bounded it, takes its pages from kmapentobj over address
// space reserved at that time: inserting into the kernel memory map must
// never need the kernel memory map for a page.

#include "vm/vm_map_alloc.h"

#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "vm/uma.h"
#include "vm/vm_object.h"

namespace kernel {

uma_zone_t mapzone;
uma_zone_t kmapentzone;
uma_zone_t mapentzone;
vm_object kmapentobj;
uma_zone_t vmspace_zone;

namespace {

int
map_zinit(void *mem, int, int)
{
	vm_map_zinit(static_cast<vm_map *>(mem));
	return 0;
}

void
map_zfini(void *mem, int)
{
	vm_map_zfini(static_cast<vm_map *>(mem));
}

int
vmspace_init(void *mem, int, int)
{
	vmspace_zinit(static_cast<vmspace *>(mem));
	return 0;
}

void
vmspace_fini(void *mem, int)
{
	vmspace_zfini(static_cast<vmspace *>(mem));
}

void
vmspace_zone_create()
{
	if (vmspace_zone == nullptr)
		vmspace_zone = uma_zcreate("VMSPACE", int(sizeof(vmspace)), nullptr, nullptr,
		    vmspace_init, vmspace_fini, UMA_ALIGN_PTR, UMA_ZONE_NOFREE);
}

} // namespace

void
vm_map_alloc_startup()
{
	if (mapzone != nullptr)
		return;	// the zones outlive a restart of the VM core
	mapzone = uma_zcreate("MAP", int(sizeof(vm_map)), nullptr, nullptr, map_zinit,
	    map_zfini, UMA_ALIGN_PTR, UMA_ZONE_NOFREE);
	uma_prealloc(mapzone, 10);
	kmapentzone = uma_zcreate("KMAP ENTRY", int(sizeof(vm_map_entry)), nullptr,
	    nullptr, nullptr, nullptr, UMA_ALIGN_PTR, UMA_ZONE_MTXCLASS | UMA_ZONE_VM);
	uma_prealloc(kmapentzone, 128);
	mapentzone = uma_zcreate("MAP ENTRY", int(sizeof(vm_map_entry)), nullptr, nullptr,
	    nullptr, nullptr, UMA_ALIGN_PTR, 0);
	uma_prealloc(mapentzone, 128);
}

int
vm_map_kmapent_limit()
{
	u_int pages = cnt.v_page_count < 262143 ? cnt.v_page_count : 262143;
	return int(pages / 8) + 2 * maxproc + maxfiles;
}

void
vm_map_alloc_init2()
{
	if (kmapentobj.size == 0 &&
	    !uma_zone_set_obj(kmapentzone, &kmapentobj, vm_map_kmapent_limit()))
		panic("vm_init2: no kernel address space for the map entries");
	vmspace_zone_create();
}

vm_map *
vm_map_record_alloc()
{
	return static_cast<vm_map *>(uma_zalloc(mapzone, M_WAITOK));
}

void
vm_map_record_free(vm_map *map)
{
	uma_zfree(mapzone, map);
}

vm_map_entry *
vm_map_entry_alloc(bool system)
{
	if (system)
		return static_cast<vm_map_entry *>(uma_zalloc(kmapentzone, M_NOWAIT));
	return static_cast<vm_map_entry *>(uma_zalloc(mapentzone, M_WAITOK));
}

void
vm_map_entry_free(bool system, vm_map_entry *entry)
{
	uma_zfree(system ? kmapentzone : mapentzone, entry);
}

vmspace *
vmspace_record_alloc()
{
	vmspace_zone_create();
	return static_cast<vmspace *>(uma_zalloc(vmspace_zone, M_WAITOK));
}

void
vmspace_record_free(vmspace *vm)
{
	uma_zfree(vmspace_zone, vm);
}

} // namespace kernel
