// Zones whose pages come from a VM object over kernel address space
// reserved up front: the VM's own zones (map entries, pv entries) that
// must never call back into the kernel memory map for pages.

#include "sys/mutex.h"
#include "sys/systm.h"
#include "vm/pmap.h"
#include "vm/uma.h"
#include "vm/uma_int.h"
#include "vm/vm_kern.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"

namespace kernel {

namespace {

// The next pages after the object's last resident one, mapped at the
// keg's reserved base. Allocation flags are ignored: these pages are
// taken as an interrupt would, never sleeping.
void *
obj_alloc(uma_zone_t zone, int bytes, uint8_t *flags, int)
{
	uma_keg_t keg = zone->uz_keg;
	vm_object *object = keg->uk_obj;
	int pages = bytes / PAGE_SIZE;
	VM_OBJECT_LOCK(object);
	vm_page *last = object->page_list.last();
	vm_pindex_t start = last == nullptr ? 0 : last->pindex + 1;
	vm_pindex_t idx = start;
	vm_offset_t zkva = keg->uk_kva + vm_offset_t(start) * PAGE_SIZE;
	vm_offset_t retkva = zkva;
	for (int i = 0; i < pages; i++, idx++, zkva += PAGE_SIZE) {
		vm_page *p = vm_page_alloc(object, idx, VM_ALLOC_INTERRUPT | VM_ALLOC_WIRED);
		if (p == nullptr) {
			if (i != 0)
				pmap_qremove(retkva, i);
			while (idx != start) {
				idx--;
				vm_page *m = object->page_list.last();
				mtx_lock(&vm_page_queue_mtx);
				vm_page_unwire(m, 0);
				vm_page_free(m);
				mtx_unlock(&vm_page_queue_mtx);
			}
			VM_OBJECT_UNLOCK(object);
			return nullptr;
		}
		pmap_qenter(zkva, &p, 1);
	}
	VM_OBJECT_UNLOCK(object);
	*flags = UMA_SLAB_PRIV;
	return reinterpret_cast<void *>(retkva);
}

} // namespace

int
uma_zone_set_obj(uma_zone_t zone, vm_object *obj, int count)
{
	uma_keg_t keg = zone->uz_keg;
	int pages = count / keg->uk_ipers;
	if (pages * keg->uk_ipers < count)
		pages++;
	vm_offset_t kva = kmem_alloc_nofault(kernel_map, vm_size_t(pages) * PAGE_SIZE);
	if (kva == 0)
		return 0;
	if (obj == nullptr) {
		obj = vm_object_allocate(OBJT_DEFAULT, vm_pindex_t(pages));
	} else {
		bzero(&obj->mtx, sizeof(obj->mtx));
		mtx_init(&obj->mtx, "vm object", "uma object", MTX_DEF | MTX_DUPOK);
		_vm_object_allocate(OBJT_DEFAULT, vm_pindex_t(pages), obj);
	}
	zone_lock(zone);
	keg->uk_kva = kva;
	keg->uk_obj = obj;
	keg->uk_maxpages = uint32_t(pages);
	keg->uk_allocf = obj_alloc;
	keg->uk_flags |= uint32_t(UMA_ZONE_NOFREE) | uint32_t(UMA_ZFLAG_PRIVALLOC);
	zone_unlock(zone);
	return 1;
}

} // namespace kernel
