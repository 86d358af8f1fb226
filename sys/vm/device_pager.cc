// The device pager: memory-mapped character devices. A page of a device
// object is a fake page record naming the device's physical address; fake
// pages live on their object's fake list and never on a paging queue.

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/sx.h"
#include "sys/systm.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

vm_pager_object_list_t dev_pager_object_list;

MALLOC_DEFINE(M_DPFAKEPG, "DP fakepg", "device pager fake pages");

namespace {

mtx dev_pager_mtx;	// guards dev_pager_object_list
sx dev_pager_sx;	// serialises lookups and creation

void
dev_pager_init()
{
	dev_pager_object_list.init();
	sx_init(&dev_pager_sx, "dev_pager create");
	mtx_init(&dev_pager_mtx, "dev_pager list", nullptr, MTX_DEF);
}

vm_object_t
dev_pager_alloc(void *handle, vm_ooffset_t size, vm_prot_t prot, vm_ooffset_t foff)
{
	auto *dev = static_cast<cdev *>(handle);
	if (foff & PAGE_MASK)
		return nullptr;
	size = (size + PAGE_MASK) & ~static_cast<vm_ooffset_t>(PAGE_MASK);
	vm_pindex_t pindex = OFF_TO_IDX(foff + size);

	cdevsw *csw = dev_refthread(dev);
	if (csw == nullptr)
		return nullptr;
	mtx_lock(&Giant);
	// Every page of the range must be mappable.
	for (vm_ooffset_t off = foff, n = OFF_TO_IDX(size); n > 0; n--, off += PAGE_SIZE) {
		vm_paddr_t paddr;
		if (csw->d_mmap == nullptr ||
		    csw->d_mmap(dev, static_cast<vm_offset_t>(off), &paddr, prot) != 0) {
			mtx_unlock(&Giant);
			dev_relthread(dev);
			return nullptr;
		}
	}

	sx_xlock(&dev_pager_sx);
	vm_object_t object = vm_pager_object_lookup(&dev_pager_object_list, handle);
	if (object == nullptr) {
		object = vm_object_allocate(OBJT_DEVICE, pindex);
		object->handle = handle;
		object->pager_private.devp.devp_pglist.init();
		mtx_guard g(&dev_pager_mtx);
		dev_pager_object_list.insert_tail(object);
	} else {
		vm_object_reference(object);
		VM_OBJECT_LOCK(object);
		if (pindex > object->size)
			object->size = pindex;
		VM_OBJECT_UNLOCK(object);
	}
	sx_xunlock(&dev_pager_sx);
	mtx_unlock(&Giant);
	dev_relthread(dev);
	return object;
}

void
dev_pager_dealloc(vm_object_t object)
{
	{
		mtx_guard g(&dev_pager_mtx);
		dev_pager_object_list.remove(object);
	}
	vm_pagelist &fakes = object->pager_private.devp.devp_pglist;
	vm_page_t m;
	while ((m = fakes.first()) != nullptr) {
		fakes.remove(m);
		dev_pager_putfake(m);
	}
}

// A page-in the device cannot serve: the object mutex is retaken, the
// pages other than the requested one are freed, and the requested one is
// left to the caller.
int
dev_pager_fail(vm_object_t object, vm_page_t *m, int count, int reqpage)
{
	VM_OBJECT_LOCK(object);
	mtx_lock(&vm_page_queue_mtx);
	for (int i = 0; i < count; i++)
		if (i != reqpage)
			vm_page_free(m[i]);
	mtx_unlock(&vm_page_queue_mtx);
	return VM_PAGER_ERROR;
}

int
dev_pager_getpages(vm_object_t object, vm_page_t *m, int count, int reqpage)
{
	auto *dev = static_cast<cdev *>(object->handle);
	vm_pindex_t offset = m[reqpage]->pindex;
	VM_OBJECT_UNLOCK(object);

	// A device destroyed while still mapped cannot be asked for the page:
	// the access fails rather than reading memory that is no longer the
	// device's.
	cdevsw *csw = dev_refthread(dev);
	if (csw == nullptr)
		return dev_pager_fail(object, m, count, reqpage);
	// So does a page the device no longer maps: its answer, not an
	// address it never gave, decides.
	vm_paddr_t paddr = 0;
	int error = ENODEV;
	mtx_lock(&Giant);
	if (csw->d_mmap != nullptr)
		error = csw->d_mmap(dev, static_cast<vm_offset_t>(IDX_TO_OFF(offset)), &paddr,
		    VM_PROT_READ);
	mtx_unlock(&Giant);
	dev_relthread(dev);
	if (error != 0)
		return dev_pager_fail(object, m, count, reqpage);

	if (m[reqpage]->flags & PG_FAKE) {
		VM_OBJECT_LOCK(object);
		dev_pager_updatefake(m[reqpage], paddr);
		if (count > 1) {
			mtx_lock(&vm_page_queue_mtx);
			for (int i = 0; i < count; i++)
				if (i != reqpage)
					vm_page_free(m[i]);
			mtx_unlock(&vm_page_queue_mtx);
		}
	} else {
		vm_page_t page = dev_pager_getfake(paddr);
		VM_OBJECT_LOCK(object);
		object->pager_private.devp.devp_pglist.insert_tail(page);
		mtx_lock(&vm_page_queue_mtx);
		for (int i = 0; i < count; i++)
			vm_page_free(m[i]);
		mtx_unlock(&vm_page_queue_mtx);
		vm_page_insert(page, object, offset);
		m[reqpage] = page;
	}
	return VM_PAGER_OK;
}

void
dev_pager_putpages(vm_object_t, vm_page_t *, int, int, int *)
{
	panic("dev_pager_putpage called");
}

bool
dev_pager_haspage(vm_object_t, vm_pindex_t, int *before, int *after)
{
	if (before != nullptr)
		*before = 0;
	if (after != nullptr)
		*after = 0;
	return true;
}

} // namespace

pagerops devicepagerops = {
	dev_pager_init, dev_pager_alloc, dev_pager_dealloc, dev_pager_getpages,
	dev_pager_putpages, dev_pager_haspage, nullptr,
};

vm_page_t
dev_pager_getfake(vm_paddr_t paddr)
{
	auto *m = static_cast<vm_page *>(malloc(sizeof(vm_page), M_DPFAKEPG, M_WAITOK | M_ZERO));
	m->flags = PG_BUSY | PG_FAKE;
	m->valid = VM_PAGE_BITS_ALL;
	m->dirty = 0;
	m->busy = 0;
	m->queue = PQ_NONE;
	m->object = nullptr;
	m->wire_count = 1;
	m->hold_count = 0;
	m->phys_addr = paddr;
	return m;
}

void
dev_pager_putfake(vm_page_t m)
{
	if ((m->flags & PG_FAKE) == 0)
		panic("dev_pager_putfake: bad page");
	free(m, M_DPFAKEPG);
}

void
dev_pager_updatefake(vm_page_t m, vm_paddr_t paddr)
{
	if ((m->flags & PG_FAKE) == 0)
		panic("dev_pager_updatefake: bad page");
	m->phys_addr = paddr;
	m->valid = VM_PAGE_BITS_ALL;
}

} // namespace kernel
