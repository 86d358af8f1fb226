// Moving data between another process's address space and a transfer
// description, one page at a time, through a temporary kernel mapping of
// the physical page: the target's pages are faulted in with the access
// the transfer needs, never touched through its own page tables.

#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/ptrace.h"
#include "sys/uio.h"
#include "vm/vm_uiomove_phys.h"
#include "vm/vm.h"
#include "vm/vm_fault.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_param.h"

namespace kernel {

namespace {

// The page holding pindex of object, following the backing chain for a
// read; null when no object has it. Each object is locked only while it
// is searched.
vm_page_t
rwmem_find_page(vm_object_t object, vm_pindex_t pindex, bool writing)
{
	vm_page_t m = nullptr;
	while (object != nullptr) {
		VM_OBJECT_LOCK(object);
		m = vm_page_lookup(object, pindex);
		if (m != nullptr || writing) {
			if (m != nullptr) {
				mtx_lock(&vm_page_queue_mtx);
				vm_page_hold(m);
				mtx_unlock(&vm_page_queue_mtx);
			}
			VM_OBJECT_UNLOCK(object);
			return m;
		}
		vm_object_t backing = object->backing_object;
		pindex += OFF_TO_IDX(object->backing_object_offset);
		VM_OBJECT_UNLOCK(object);
		object = backing;
	}
	return nullptr;
}

} // namespace

int
proc_rwmem(proc *p, uio *uio)
{
	if (p->p_vmspace == nullptr)
		return EFAULT;
	bool writing = uio->uio_rw == UIO_WRITE;
	vm_prot_t reqprot = writing ? (VM_PROT_WRITE | VM_PROT_OVERRIDE_WRITE) : VM_PROT_READ;
	// The target's user space only, without wrapping past its end.
	if (uio->uio_offset < 0 || uint64_t(uio->uio_offset) >= VM_MAXUSER_ADDRESS ||
	    uint64_t(uio->uio_offset) + uint64_t(uint32_t(uio->uio_resid)) > VM_MAXUSER_ADDRESS)
		return EFAULT;
	int error = 0;
	while (error == 0 && uio->uio_resid > 0) {
		vm_map *map = &p->p_vmspace->vm_map;
		vm_offset_t uva = vm_offset_t(uio->uio_offset);
		vm_offset_t pageno = trunc_page(uva);
		u_int page_offset = u_int(uva - pageno);
		u_int len = PAGE_SIZE - page_offset;
		if (len > u_int(uio->uio_resid))
			len = u_int(uio->uio_resid);
		if (vm_fault(map, pageno, reqprot, VM_FAULT_NORMAL) != KERN_SUCCESS) {
			error = EFAULT;
			break;
		}
		vm_map_entry *out_entry;
		vm_object_t object;
		vm_pindex_t pindex;
		vm_prot_t out_prot;
		bool wired;
		vm_map *tmap = map;
		if (vm_map_lookup(&tmap, pageno, reqprot, &out_entry, &object, &pindex, &out_prot,
		    &wired) != KERN_SUCCESS) {
			error = EFAULT;
			break;
		}
		vm_page_t m = rwmem_find_page(object, pindex, writing);
		vm_map_lookup_done(tmap, out_entry);
		if (m == nullptr) {
			error = EFAULT;
			break;
		}
		error = uiomove_fromphys(&m, page_offset, int(len), uio);
		mtx_lock(&vm_page_queue_mtx);
		vm_page_unhold(m);
		mtx_unlock(&vm_page_queue_mtx);
	}
	return error;
}

} // namespace kernel
