// The physical pager: anonymous memory that is wired and never paged. A
// page is zero-filled on first use and taken off the paging queues for
// good.

#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

vm_pager_object_list_t phys_pager_object_list;
int phys_pager_alloc_lock;	// 0 free, 1 held, -1 held with sleepers

namespace {

mtx phys_pager_mtx;	// guards phys_pager_object_list

// Pages the store is organised in: haspage reports the run within one.
constexpr vm_pindex_t PHYSCLUSTER = 1024;

void
phys_pager_init()
{
	phys_pager_object_list.init();
	mtx_init(&phys_pager_mtx, "phys_pager list", nullptr, MTX_DEF);
}

vm_object_t
phys_pager_alloc(void *handle, vm_ooffset_t size, vm_prot_t, vm_ooffset_t foff)
{
	if (foff & PAGE_MASK)
		return nullptr;
	vm_pindex_t pindex = OFF_TO_IDX(foff + size + PAGE_MASK);

	if (handle == nullptr)
		return vm_object_allocate(OBJT_PHYS, pindex);

	mtx_lock(&Giant);
	while (phys_pager_alloc_lock) {
		phys_pager_alloc_lock = -1;
		(void)msleep(&phys_pager_alloc_lock, &Giant, PVM, "swpalc", 0);
	}
	phys_pager_alloc_lock = 1;

	vm_object_t object = vm_pager_object_lookup(&phys_pager_object_list, handle);
	if (object == nullptr) {
		object = vm_object_allocate(OBJT_PHYS, pindex);
		object->handle = handle;
		mtx_guard g(&phys_pager_mtx);
		phys_pager_object_list.insert_tail(object);
	} else {
		vm_object_reference(object);
		VM_OBJECT_LOCK(object);
		if (pindex > object->size)
			object->size = pindex;
		VM_OBJECT_UNLOCK(object);
	}
	if (phys_pager_alloc_lock == -1)
		wakeup(&phys_pager_alloc_lock);
	phys_pager_alloc_lock = 0;
	mtx_unlock(&Giant);
	return object;
}

void
phys_pager_dealloc(vm_object_t object)
{
	if (object->handle != nullptr) {
		mtx_guard g(&phys_pager_mtx);
		phys_pager_object_list.remove(object);
	}
}

int
phys_pager_getpages(vm_object_t, vm_page_t *m, int count, int reqpage)
{
	for (int i = 0; i < count; i++) {
		if (m[i]->valid == 0) {
			if ((m[i]->flags & PG_ZERO) == 0)
				pmap_zero_page(m[i]);
			m[i]->valid = VM_PAGE_BITS_ALL;
		}
	}
	mtx_lock(&vm_page_queue_mtx);
	for (int i = 0; i < count; i++) {
		// Never pageable: off the paging queues for good.
		vm_page_unmanage(m[i]);
		m[i]->dirty = 0;
		if (i != reqpage) {
			vm_page_flag_clear(m[i], PG_BUSY);
			m[i]->busy = 0;
		}
	}
	mtx_unlock(&vm_page_queue_mtx);
	return VM_PAGER_OK;
}

void
phys_pager_putpages(vm_object_t, vm_page_t *, int, int, int *)
{
	panic("phys_pager_putpage called");
}

bool
phys_pager_haspage(vm_object_t, vm_pindex_t pindex, int *before, int *after)
{
	vm_pindex_t base = pindex & ~(PHYSCLUSTER - 1);
	vm_pindex_t end = base + PHYSCLUSTER;
	if (before != nullptr)
		*before = static_cast<int>(pindex - base);
	if (after != nullptr)
		*after = static_cast<int>(end - pindex - 1);
	return true;
}

} // namespace

pagerops physpagerops = {
	phys_pager_init, phys_pager_alloc, phys_pager_dealloc, phys_pager_getpages,
	phys_pager_putpages, phys_pager_haspage, nullptr,
};

} // namespace kernel
