// vm.vtop: the physical addresses behind a run of the caller's pages, for
// programs that hand buffers to devices.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/param.h"
#include "vm/pmap.h"
#include "vm/vm_extern.h"
#include "vm/vm_map.h"
#include "vm/vm_param.h"

namespace kernel {

MALLOC_DECLARE(M_SYSCTL);

// The new value is one 32-bit user address va; the old buffer receives
// one word per page from va on: the physical address of va's offset in
// that page, up to the first page not mapped (the rest stay 0).
int
sysctl_vtop(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (req->newptr == nullptr || req->newlen < 4 || req->oldptr == nullptr ||
	    req->oldlen < 4)
		return EINVAL;
	uint32_t va;
	int error = SYSCTL_IN(req, &va, sizeof(va));
	if (error != 0)
		return error;
	size_t len = req->oldlen;
	if (len > size_t(INT32_MAX) || uint64_t(va) + len > VM_MAXUSER_ADDRESS ||
	    !useracc(reinterpret_cast<const void *>(uintptr_t(va)), int(len), VM_PROT_READ))
		return EINVAL;
	size_t n = len / 4;
	auto *words = static_cast<uint32_t *>(malloc(n * 4, M_SYSCTL, M_NOWAIT | M_ZERO));
	if (words == nullptr)
		return ENOMEM;
	pmap *pm = vmspace_pmap(req->td->td_proc->p_vmspace);
	for (size_t i = 0; i < n; i++) {
		vm_offset_t page = trunc_page(va) + vm_offset_t(i) * PAGE_SIZE;
		vm_paddr_t pa = pmap_extract(pm, page);
		if (pa == 0)
			break;
		words[i] = uint32_t(trunc_page(pa) + (va & PAGE_MASK));
	}
	error = SYSCTL_OUT(req, words, n * 4);
	free(words, M_SYSCTL);
	return error;
}
SYSCTL_PROC(_vm, OID_AUTO, vtop, CTLTYPE_ULONG | CTLFLAG_RW, nullptr, 0, sysctl_vtop, "LU",
    "Physical addresses of user pages");

} // namespace kernel
