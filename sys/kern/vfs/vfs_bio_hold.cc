// Private pages behind a buffer that belongs to no VM object: a non-VMIO
// buffer whose window is buffer-map space holds wired pages of the kernel
// object, one per page of the window it uses, entered at the window's
// addresses. allocbuf adds them as the buffer grows and gives them back
// as it shrinks.

#include "sys/buf.h"

#include "sys/systm.h"
#include "vm/pmap.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"
#include "vm/vm_param.h"

namespace kernel {

namespace {

int
page_slot(const buf *bp, vm_offset_t pg)
{
	return int((pg - vm_offset_t(bp->b_kvabase)) >> PAGE_SHIFT);
}

} // namespace

void
vm_hold_load_pages(buf *bp, vm_offset_t from, vm_offset_t to)
{
	to = round_page(to);
	from = round_page(from);
	int index = page_slot(bp, from);
	for (vm_offset_t pg = from; pg < to; pg += PAGE_SIZE, index++) {
		VM_OBJECT_LOCK(kernel_object);
		vm_page_t p;
		for (;;) {
			p = vm_page_alloc(kernel_object, OFF_TO_IDX(pg - VM_MIN_KERNEL_ADDRESS),
			    VM_ALLOC_NOBUSY | VM_ALLOC_SYSTEM | VM_ALLOC_WIRED);
			if (p != nullptr)
				break;
			vm_pageout_deficit += int((to - pg) >> PAGE_SHIFT);
			VM_OBJECT_UNLOCK(kernel_object);
			vm_wait();
			VM_OBJECT_LOCK(kernel_object);
		}
		p->valid = VM_PAGE_BITS_ALL;
		VM_OBJECT_UNLOCK(kernel_object);
		pmap_qenter(pg, &p, 1);
		bp->b_pages[index] = p;
	}
	if (to > from)
		bp->b_npages = index;
}

void
vm_hold_free_pages(buf *bp, vm_offset_t from, vm_offset_t to)
{
	from = round_page(from);
	to = round_page(to);
	int newnpages = page_slot(bp, from);
	int index = newnpages;
	for (vm_offset_t pg = from; pg < to; pg += PAGE_SIZE, index++) {
		if (index >= bp->b_npages)
			break;
		vm_page_t p = bp->b_pages[index];
		if (p == nullptr)
			continue;
		if (p->flags & PG_BUSY)
			printf("vm_hold_free_pages: blkno: %jd, lblkno: %jd\n",
			    intmax_t(bp->b_blkno), intmax_t(bp->b_lblkno));
		bp->b_pages[index] = nullptr;
		pmap_qremove(pg, 1);
		VM_OBJECT_LOCK(kernel_object);
		mtx_lock(&vm_page_queue_mtx);
		vm_page_unwire(p, 0);
		vm_page_free(p);
		mtx_unlock(&vm_page_queue_mtx);
		VM_OBJECT_UNLOCK(kernel_object);
	}
	if (newnpages < bp->b_npages)
		bp->b_npages = newnpages;
}

} // namespace kernel
