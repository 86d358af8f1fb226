// The memory transfer of the debugging interfaces: page by page through
// the target's map, never touching an address the map cannot back.

#include "sys/proc_rwmem.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "vm/pmap.h"
#include "vm/vm.h"
#include "vm/vm_fault.h"
#include "vm/vm_map.h"
#include "vm/vm_param.h"
#include "vm/vm_page.h"
#include "machine/page_window.h"

namespace kernel {

int
proc_rwmem(proc *p, uio *uio)
{
	vmspace *vm = p->p_vmspace;
	if (vm == nullptr)
		return EFAULT;
	vm_map *map = &vm->vm_map;
	bool writing = uio->uio_rw == UIO_WRITE;
	vm_prot_t fault_type = writing ? vm_prot_t(VM_PROT_WRITE | VM_PROT_OVERRIDE_WRITE)
				       : vm_prot_t(VM_PROT_READ);
	int error = 0;
	while (error == 0 && uio->uio_resid > 0) {
		if (uio->uio_offset < 0 || uint64_t(uio->uio_offset) >= vm_map_max(map))
			return EFAULT;
		vm_offset_t uva = vm_offset_t(uio->uio_offset);
		vm_offset_t pageno = trunc_page(uva);
		u_int page_offset = u_int(uva - pageno);
		int len = int(PAGE_SIZE - page_offset);
		if (len > uio->uio_resid)
			len = uio->uio_resid;
		if (vm_fault(map, pageno, fault_type, VM_FAULT_NORMAL) != KERN_SUCCESS)
			return EFAULT;
		// After a write fault the mapping holds the private copy; the
		// page table entry may still be read-only (text), so look it up
		// for reading.
		vm_page_t m = pmap_extract_and_hold(vmspace_pmap(vm), pageno, VM_PROT_READ);
		if (m == nullptr)
			return EFAULT;
		page_window w;
		caddr_t kva = page_window_map(m, &w);
		error = uiomove(kva + page_offset, len, uio);
		page_window_unmap(&w);
		mtx_lock(&vm_page_queue_mtx);
		vm_page_unhold(m);
		mtx_unlock(&vm_page_queue_mtx);
	}
	return error;
}

} // namespace kernel
