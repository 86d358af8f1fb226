// Mapping a process's buffer into a physical buffer's kernel window for
// raw I/O, and undoing it.

#include "sys/buf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "machine/param.h"
#include "vm/pmap.h"
#include "vm/vm_fault.h"
#include "vm/vm_map.h"
#include "vm/vm_page.h"

namespace kernel {

namespace {

constexpr int VMAPBUF_MAXPAGES = XIO_MAXPAGES - 1;	// MAXPHYS in pages

void
unhold_pages(vm_page_t *pages, int count)
{
	mtx_guard g(&vm_page_queue_mtx);
	for (int i = 0; i < count; i++)
		vm_page_unhold(pages[i]);
}

} // namespace

int
vmapbuf(buf *bp)
{
	// A process without an address space has no user pages to map.
	if (bp->b_bufsize < 0 || curproc->p_vmspace == nullptr)
		return -1;
	// The device writes user memory on a read.
	vm_prot_t prot = VM_PROT_READ;
	if (bp->b_iocmd == BIO_READ)
		prot |= VM_PROT_WRITE;
	pmap *pm = vmspace_pmap(curproc->p_vmspace);
	auto udata = reinterpret_cast<vm_offset_t>(bp->b_data);
	vm_offset_t end = udata + bp->b_bufsize;
	int pidx = 0;
	for (vm_offset_t addr = trunc_page(udata); addr < end; addr += PAGE_SIZE) {
		if (pidx >= VMAPBUF_MAXPAGES)
			panic("vmapbuf: mapped more than MAXPHYS");
		vm_page_t m;
		// The page may go away between the fault and the hold.
		do {
			vm_offset_t touch = addr >= udata ? addr : udata;
			if (vm_fault_quick(user_ptr<char>::from_addr(touch), prot) < 0) {
				unhold_pages(bp->b_pages, pidx);
				return -1;
			}
			m = pmap_extract_and_hold(pm, addr, prot);
		} while (m == nullptr);
		bp->b_pages[pidx++] = m;
	}
	caddr_t kva = bp->b_saveaddr;
	pmap_qenter(reinterpret_cast<vm_offset_t>(kva), bp->b_pages, pidx);
	bp->b_npages = pidx;
	bp->b_saveaddr = bp->b_data;
	bp->b_data = kva + (udata & PAGE_MASK);
	return 0;
}

void
vunmapbuf(buf *bp)
{
	int npages = bp->b_npages;
	pmap_qremove(trunc_page(reinterpret_cast<vm_offset_t>(bp->b_data)), npages);
	unhold_pages(bp->b_pages, npages);
	bp->b_data = bp->b_saveaddr;
}

} // namespace kernel
