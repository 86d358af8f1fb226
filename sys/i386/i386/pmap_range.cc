// Range operations on an address space: removal, write protection, the
// removal at exit and exec, and the copy at fork.

#include "sys/mutex.h"
#include "sys/systm.h"
#include "machine/atomic.h"
#include "machine/pmap.h"
#include "vm/pmap.h"
#include "vm/vm_page.h"

namespace kernel {

// Walks address ranges one page-directory slot at a time, so that an empty slot or a 4 MB mapping
// costs a single step. Each operation takes vm_page_queue_mtx before the pmap lock, and the copy
// orders its two pmap locks by address. Before an entry is dropped or write-protected, its
// accounting and its modified state go to the pmap and the page. Translation flushes are mostly
// gathered into one at the end, still under the pmap lock. Removing the last entry of a user page
// table frees that table, so the loops must then leave the slot.
void
pmap_copy(pmap *dst, pmap *src, vm_offset_t dst_addr, vm_size_t len, vm_offset_t src_addr)
{
	// The source entries are read through vtopte, which shows only the loaded address space, so
	// src must be current.
	if (dst_addr != src_addr || !pmap_is_current(src) || src == kernel_pmap)
		return;
	vm_offset_t end = src_addr + len;
	mtx_lock(&vm_page_queue_mtx);
	pmap *first = dst < src ? dst : src, *second = dst < src ? src : dst;
	mtx_lock(&first->lock);
	mtx_lock(&second->lock);
	for (vm_offset_t addr = src_addr; addr < end;) {
		if (addr >= UPT_MIN_ADDRESS)
			panic("pmap_copy: invalid to pmap_copy page tables");
		// An optimisation: it must not exhaust free pages or pv entries.
		if (cnt.v_free_count < cnt.v_free_reserved || pv_entry_count > pv_entry_high_water)
			break;
		vm_offset_t next = pmap_slot_end(addr, end);
		u_int slot = pdir_slot(addr);
		pd_entry_t spde = src->pdir[slot];
		if (spde == 0) {
			addr = next;
			continue;
		}
		if (spde & PG_PS) {
			// Only a slot that was empty is filled and counted; a large mapping needs neither a
			// page table nor pv entries.
			if (dst->pdir[slot] == 0) {
				dst->pdir[slot] = spde;
				dst->resident_pages += NPTEPG;
			}
			addr = next;
			continue;
		}
		vm_page *srcmpte = pde_page(spde);
		if (srcmpte->wire_count == 0)
			panic("pmap_copy: source page table page is unused");
		for (; addr < next; addr += PAGE_SIZE) {
			pt_entry_t ptetemp = *vtopte(addr);
			if (!(ptetemp & PG_MANAGED))
				continue;
			// Must not sleep: waiting for a page would drop dst's lock and the queue mutex in the
			// middle of the copy. Success adds one hold on the table, kept for a new entry and
			// given back if the entry was already there.
			vm_page *dstmpte = pmap_allocpte(dst, addr, PT_NOWAIT);
			if (dstmpte == nullptr)
				break;
			pt_entry_t *dpte = pmap_pte_quick(dst, addr);
			if (*dpte == 0) {
				vm_page *m = PHYS_TO_VM_PAGE(ptetemp & PG_FRAME);
				// Taken before the entry is written, so a failure has only the hold to undo.
				pv_entry *pv = get_pv_entry();
				if (pv == nullptr) {
					pmap_unwire_pte_hold(dst, dstmpte);
					break;
				}
				*dpte = ptetemp & ~(PG_M | PG_A);
				dst->resident_pages++;
				pmap_insert_pv(dst, addr, m, pv);
			} else {
				pmap_unwire_pte_hold(dst, dstmpte);
			}
			// The holds count the entries in use. Once the destination table has as many as the
			// source, the rest of the slot is not scanned: a source with 3 entries can stop after
			// the third.
			if (dstmpte->wire_count >= srcmpte->wire_count)
				break;
		}
		addr = next;
	}
	mtx_unlock(&vm_page_queue_mtx);
	mtx_unlock(&src->lock);
	mtx_unlock(&dst->lock);
}

namespace {

// Clears one entry; 1 when its page table went with it.
int
pmap_remove_pte(pmap *pm, pt_entry_t *ptq, vm_offset_t va)
{
	pt_entry_t old = pte_load_clear(ptq);
	if (old & PG_W)
		pm->wired_pages--;
	// A global entry survives the batched CR3 reload: flush it now.
	if (old & PG_G)
		pmap_invalidate_page(kernel_pmap, va);
	pm->resident_pages--;
	if (old & PG_MANAGED) {
		vm_page *m = PHYS_TO_VM_PAGE(old & PG_FRAME);
		if ((old & PG_M) && pmap_track_modified(va))
			vm_page_dirty(m);
		if (old & PG_A)
			vm_page_flag_set(m, PG_REFERENCED);
		pmap_remove_entry(pm, m, va);
	}
	// On 1 the table page is already freed, and the caller must not touch ptq or its neighbours
	// again.
	return pmap_unuse_pt(pm, va);
}

void
pmap_remove_page(pmap *pm, vm_offset_t va)
{
	pt_entry_t *pte = pmap_pte_quick(pm, va);
	if (pte == nullptr || *pte == 0)
		return;
	pmap_remove_pte(pm, pte, va);
	pmap_invalidate_page(pm, va);
}

} // namespace

void
pmap_remove(pmap *pm, vm_offset_t sva, vm_offset_t eva)
{
	// An early exit without the lock; the loop repeats the test under it, which also ends a long
	// range once nothing is left.
	if (pm->resident_pages == 0)
		return;
	bool anyvalid = false;
	mtx_lock(&vm_page_queue_mtx);
	mtx_lock(&pm->lock);
	// A single page is flushed by itself instead of paying for a full flush.
	if (sva + PAGE_SIZE == eva && !(pm->pdir[pdir_slot(sva)] & PG_PS)) {
		pmap_remove_page(pm, sva);
		mtx_unlock(&vm_page_queue_mtx);
		mtx_unlock(&pm->lock);
		return;
	}
	if (eva > KVA_END)
		eva = KVA_END;
	// Removing 0x1000 to 0x801000 visits 0x1000, 0x400000 and 0x800000; the next step, 0xc00000,
	// ends the loop, while the inner bound next stops at 0x801000.
	for (; sva < eva; sva = pmap_slot_end(sva, KVA_END)) {
		if (pm->resident_pages == 0)
			break;
		vm_offset_t next = pmap_slot_end(sva, eva);
		u_int slot = pdir_slot(sva);
		pd_entry_t pde = pm->pdir[slot];
		if (pde == 0)
			continue;
		if (pde & PG_PS) {
			pm->pdir[slot] = 0;
			pm->resident_pages -= NPTEPG;
			anyvalid = true;
			continue;
		}
		for (vm_offset_t va = sva; va < next; va += PAGE_SIZE) {
			pt_entry_t *pte = pmap_pte_quick(pm, va);
			if (*pte == 0)
				continue;
			anyvalid = true;
			if (pmap_remove_pte(pm, pte, va))
				break;
		}
	}
	mtx_unlock(&vm_page_queue_mtx);
	if (anyvalid)
		pmap_invalidate_all(pm);
	mtx_unlock(&pm->lock);
}

void
pmap_protect(pmap *pm, vm_offset_t sva, vm_offset_t eva, vm_prot_t prot)
{
	if (!(prot & VM_PROT_READ)) {
		pmap_remove(pm, sva, eva);
		return;
	}
	if (prot & VM_PROT_WRITE)
		return;
	bool anychanged = false;
	mtx_lock(&vm_page_queue_mtx);
	mtx_lock(&pm->lock);
	// The step ends are capped like pmap_remove's, so a range reaching
	// into the last slot stops at the end of kernel space.
	if (eva > KVA_END)
		eva = KVA_END;
	for (; sva < eva; sva = pmap_slot_end(sva, KVA_END)) {
		vm_offset_t next = pmap_slot_end(sva, eva);
		u_int slot = pdir_slot(sva);
		pd_entry_t pde = pm->pdir[slot];
		if (pde == 0)
			continue;
		if (pde & PG_PS) {
			pm->pdir[slot] &= ~(PG_M | PG_RW);
			anychanged = true;
			continue;
		}
		for (vm_offset_t va = sva; va < next; va += PAGE_SIZE) {
			pt_entry_t *pte = pmap_pte_quick(pm, va);
			pt_entry_t obits, nbits;
			pte_protect r;
			// A failed swap means the entry changed after it was read, so the result is worked out
			// again. What is reported to the page then matches the entry actually replaced. An
			// entry that needs no change is never written.
			do {
				obits = *pte;
				r = pmap_protect_pte(obits);
				nbits = r.pte;
			} while (nbits != obits && !atomic_cmpset_int(pte, obits, nbits));
			if (nbits == obits)
				continue;
			if (obits & PG_MANAGED) {
				vm_page *m = PHYS_TO_VM_PAGE(obits & PG_FRAME);
				if (r.referenced)
					vm_page_flag_set(m, PG_REFERENCED);
				if (r.dirty && pmap_track_modified(va))
					vm_page_dirty(m);
			}
			// Global entries survive the full flush at the end, so they are flushed one by one.
			if (obits & PG_G)
				pmap_invalidate_page(pm, va);
			else
				anychanged = true;
		}
	}
	mtx_unlock(&vm_page_queue_mtx);
	if (anychanged)
		pmap_invalidate_all(pm);
	mtx_unlock(&pm->lock);
}

void
pmap_remove_pages(pmap *pm, vm_offset_t sva, vm_offset_t eva)
{
	if (!pmap_is_current(pm) || pm == kernel_pmap) {
		printf("warning: pmap_remove_pages called with non-current pmap\n");
		return;
	}
	mtx_lock(&vm_page_queue_mtx);
	mtx_lock(&pm->lock);
	pv_entry *npv;
	// Following the pv list costs by mappings held, not by the size of the range, and reaches
	// managed mappings only. The successor is fetched first because the entry may be freed below.
	for (pv_entry *pv = pm->pv_list.first(); pv; pv = npv) {
		npv = pv_plist_head::next(pv);
		if (pv->pv_va >= eva || pv->pv_va < sva)
			continue;
		pt_entry_t *pte = vtopte(pv->pv_va);
		pt_entry_t tpte = *pte;
		if (tpte == 0) {
			printf("TPTE at %p  IS ZERO @ VA %08x\n", static_cast<void *>(pte), pv->pv_va);
			panic("bad pte");
		}
		// Wired mappings stay, together with their pv entries and counts.
		if (tpte & PG_W)
			continue;
		vm_page *m = PHYS_TO_VM_PAGE(tpte & PG_FRAME);
		pm->resident_pages--;
		*pte = 0;
		if (tpte & PG_M)
			vm_page_dirty(m);
		vm_offset_t va = pv->pv_va;
		pmap_unlink_pv(pv, m);
		pmap_unuse_pt(pm, va);
		free_pv_entry(pv);
	}
	// One flush covers every entry cleared above, before the locks are released.
	pmap_invalidate_all(pm);
	mtx_unlock(&vm_page_queue_mtx);
	mtx_unlock(&pm->lock);
}

} // namespace kernel
