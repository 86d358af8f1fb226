// pv entries: the list of mappings of each managed physical page, the pool
// they come from, and the page-wide questions and changes made through
// them. Everything here runs with vm_page_queue_mtx held, which also
// guards the pool counters; each visited pmap is locked in turn, never two
// at once.

#include "sys/kenv.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/atomic.h"
#include "machine/memsize.h"
#include "machine/pmap.h"
#include "vm/pmap.h"
#include "vm/uma.h"
#include "vm/vm_kern.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"

namespace kernel {

// Links each managed mapping into two lists, its page's and its pmap's, so that it can be found
// from either side. pmap_init must run first, since it creates the zone and sets the limits that
// get_pv_entry relies on. An entry is then taken, inserted, unlinked and freed, in that order. The
// page-wide routines walk the page's list, lock each entry's pmap, and read or change the
// page-table entry there. Modified and referenced bits they take away are passed to the page or
// reported to the caller, as the hardware entry no longer holds them.
int pv_entry_count;
int pv_entry_max;
int pv_entry_high_water;
int shpgperproc;
int pmap_pagedaemon_waken;

SYSCTL_INT(_vm, OID_AUTO, shpgperproc, CTLFLAG_RD, &shpgperproc, 0,
    "Page share factor per proc");

uma_zone_t pvzone;
vm_object pvzone_obj;

namespace {

// Taking an entry never sleeps: the zone's pages come from pvzone_obj
// over kernel space reserved for pv_entry_max entries, and are never
// given back.
pv_entry *
pvzone_alloc()
{
	return static_cast<pv_entry *>(uma_zalloc(pvzone, M_NOWAIT));
}

void
pvzone_free(pv_entry *pv)
{
	uma_zfree(pvzone, pv);
}

} // namespace

void
pmap_page_init(vm_page *m)
{
	m->md.pv_count = 0;
	m->md.pv_list.init();
}

void
pmap_init()
{
	pvzone = uma_zcreate("PV ENTRY", int(sizeof(pv_entry)), nullptr, nullptr, nullptr,
	    nullptr, UMA_ALIGN_PTR, UMA_ZONE_VM | UMA_ZONE_NOFREE);
	int entries = 0, shpg = 0;
	TUNABLE_INT_FETCH("vm.pmap.pv_entries", &entries);
	// An explicit entry count wins: the share factor is then neither read here nor published
	// below.
	if (entries == 0)
		TUNABLE_INT_FETCH("vm.pmap.shpgperproc", &shpg);
	pv_limits l = pmap_pv_limits(entries, shpg, maxproc, u_long(Maxmem), cnt.v_page_count);
	pv_entry_max = l.pv_entry_max;
	pv_entry_high_water = l.pv_entry_high_water;
	if (entries == 0)
		shpgperproc = l.shpgperproc;
	if (!uma_zone_set_obj(pvzone, &pvzone_obj, pv_entry_max))
		panic("pmap_init: no kernel space for %d pv entries", pv_entry_max);
}

// Passing the high-water mark wakes the daemons once, until the page
// daemon's pv collection clears pmap_pagedaemon_waken. An allocation that
// fails is not counted.
pv_entry *
get_pv_entry()
{
	// The entry is counted before it is allocated, so a failure below must take the count back.
	if (pv_pool_take(&pv_entry_count, pv_entry_high_water, &pmap_pagedaemon_waken)) {
		wakeup(&vm_uncache_needed);
		wakeup(&vm_pages_needed);
	}
	pv_entry *pv = pvzone_alloc();
	if (pv == nullptr)
		pv_entry_count--;
	return pv;
}

void
free_pv_entry(pv_entry *pv)
{
	pv_entry_count--;
	pvzone_free(pv);
}

void
pmap_insert_pv(pmap *pm, vm_offset_t va, vm_page *m, pv_entry *pv)
{
	pv->pv_pmap = pm;
	pv->pv_va = va;
	pm->pv_list.insert_tail(pv);
	m->md.pv_list.insert_tail(pv);
	m->md.pv_count++;
}

void
pmap_insert_entry(pmap *pm, vm_offset_t va, vm_page *m)
{
	pv_entry *pv = get_pv_entry();
	// There is no way back from here. Callers that can undo their work, such as pmap_copy, call
	// get_pv_entry and pmap_insert_pv themselves.
	if (pv == nullptr)
		panic("no pv entries: increase vm.pmap.shpgperproc");
	pmap_insert_pv(pm, va, m, pv);
}

void
pmap_unlink_pv(pv_entry *pv, vm_page *m)
{
	m->md.pv_list.remove(pv);
	m->md.pv_count--;
	// Without mappings nothing can write to the page, and pmap_clear_ptes uses this flag to skip
	// its walk.
	if (m->md.pv_list.empty())
		vm_page_flag_clear(m, PG_WRITEABLE);
	pv->pv_pmap->pv_list.remove(pv);
}

void
pmap_remove_entry(pmap *pm, vm_page *m, vm_offset_t va)
{
	pv_entry *pv = nullptr;
	// Searches the list likely to be shorter: a page with 3 mappings in a pmap of 500 resident
	// pages is searched by page. On the pmap's own list the address alone identifies the entry.
	if (m->md.pv_count < pm->resident_pages) {
		for (pv = m->md.pv_list.first(); pv; pv = pv_list_head::next(pv))
			if (pv->pv_pmap == pm && pv->pv_va == va)
				break;
	} else {
		for (pv = pm->pv_list.first(); pv; pv = pv_plist_head::next(pv))
			if (pv->pv_va == va)
				break;
	}
	KASSERT(pv != nullptr, ("pmap_remove_entry: no pv entry for %#x", va));
	pmap_unlink_pv(pv, m);
	free_pv_entry(pv);
}

void
pmap_remove_all(vm_page *m)
{
	KASSERT(mtx_owned(&vm_page_queue_mtx), ("pmap_remove_all: page queues not locked"));
	pv_entry *pv;
	// Unlinking removes the head, so the loop takes the new head each time until the list is
	// empty.
	while ((pv = m->md.pv_list.first()) != nullptr) {
		pmap *pm = pv->pv_pmap;
		mtx_lock(&pm->lock);
		pm->resident_pages--;
		pt_entry_t *pte = pmap_pte_quick(pm, pv->pv_va);
		pt_entry_t tpte = pte_load_clear(pte);
		if (tpte & PG_W)
			pm->wired_pages--;
		if (tpte & PG_A)
			vm_page_flag_set(m, PG_REFERENCED);
		if ((tpte & PG_M) && pmap_track_modified(pv->pv_va))
			vm_page_dirty(m);
		pmap_invalidate_page(pm, pv->pv_va);
		vm_offset_t va = pv->pv_va;
		pmap_unlink_pv(pv, m);
		// May free the page-table page, so pte must not be used after this.
		pmap_unuse_pt(pm, va);
		mtx_unlock(&pm->lock);
		free_pv_entry(pv);
	}
	vm_page_flag_clear(m, PG_WRITEABLE);
}

namespace {

// One routine behind write-protecting a page everywhere and clearing its
// modified or referenced bit everywhere.
void
pmap_clear_ptes(vm_page *m, pt_entry_t bit)
{
	if (m->flags & PG_FAKE)
		return;
	// A clear PG_WRITEABLE means there is no write access to take away. The other two bits can be
	// set on read-only mappings or left from earlier, so they get the full walk.
	if (bit == PG_RW && !(m->flags & PG_WRITEABLE))
		return;
	for (pv_entry *pv = m->md.pv_list.first(); pv; pv = pv_list_head::next(pv)) {
		// Pager mappings stay writable.
		if (bit == PG_RW && !pmap_track_modified(pv->pv_va))
			continue;
		pmap *pm = pv->pv_pmap;
		mtx_lock(&pm->lock);
		pt_entry_t *pte = pmap_pte_quick(pm, pv->pv_va);
		pt_entry_t pbits = *pte;
		if (pbits & bit) {
			if (bit == PG_RW) {
				// The processor may set PG_A or PG_M between the read and the swap. The retry
				// reloads pbits, so a PG_M set late is still seen below before it is lost.
				while (!atomic_cmpset_int(pte, pbits, pbits & ~(PG_RW | PG_M)))
					pbits = *pte;
				if (pbits & PG_M)
					vm_page_dirty(m);
			} else {
				atomic_clear_int(pte, bit);
			}
			// A cached translation would let the processor go on without setting the cleared bit
			// again, or keep the old write access.
			pmap_invalidate_page(pm, pv->pv_va);
		}
		mtx_unlock(&pm->lock);
	}
	if (bit == PG_RW)
		vm_page_flag_clear(m, PG_WRITEABLE);
}

} // namespace

void
pmap_page_protect(vm_page *m, vm_prot_t prot)
{
	// Permissions are only ever lowered here: write access changes nothing, read or execute leaves
	// read-only mappings, and none removes them all.
	if (prot & VM_PROT_WRITE)
		return;
	if (prot & (VM_PROT_READ | VM_PROT_EXECUTE))
		pmap_clear_ptes(m, PG_RW);
	else
		pmap_remove_all(m);
}

void
pmap_clear_modify(vm_page *m)
{
	pmap_clear_ptes(m, PG_M);
}

void
pmap_clear_reference(vm_page *m)
{
	pmap_clear_ptes(m, PG_A);
}

bool
pmap_is_modified(vm_page *m)
{
	if (m->flags & PG_FAKE)
		return false;
	for (pv_entry *pv = m->md.pv_list.first(); pv; pv = pv_list_head::next(pv)) {
		if (!pmap_track_modified(pv->pv_va))
			continue;
		pmap *pm = pv->pv_pmap;
		mtx_guard g(&pm->lock);
		if (*pmap_pte_quick(pm, pv->pv_va) & PG_M)
			return true;
	}
	return false;
}

int
pmap_ts_referenced(vm_page *m)
{
	if (m->flags & PG_FAKE)
		return 0;
	pv_entry *pv = m->md.pv_list.first();
	if (pv == nullptr)
		return 0;
	// Rotation means the walk may never meet a null. With A, B, C the list ends as A, B, C again
	// and the successor of C is A, which stops it. A single entry has a null successor.
	pv_entry *first = pv;
	int rtval = 0;
	// Each visited entry goes to the tail, so that the next call starts
	// at another mapping.
	do {
		pv_entry *next = pv_list_head::next(pv);
		m->md.pv_list.remove(pv);
		m->md.pv_list.insert_tail(pv);
		if (pmap_track_modified(pv->pv_va)) {
			pmap *pm = pv->pv_pmap;
			mtx_guard g(&pm->lock);
			pt_entry_t *pte = pmap_pte_quick(pm, pv->pv_va);
			if (*pte & PG_A) {
				atomic_clear_int(pte, PG_A);
				pmap_invalidate_page(pm, pv->pv_va);
				// Stops at the fifth reference found, which bounds the flushes; leaving the block
				// releases the pmap lock.
				if (++rtval > 4)
					break;
			}
		}
		pv = next;
	} while (pv != nullptr && pv != first);
	return rtval;
}

bool
pmap_page_exists_quick(pmap *pm, vm_page *m)
{
	if (m->flags & PG_FAKE)
		return false;
	int loops = 0;
	// Looks at no more than 16 mappings, so false means only that pm was not among those.
	for (pv_entry *pv = m->md.pv_list.first(); pv && loops < 16;
	    pv = pv_list_head::next(pv), loops++)
		if (pv->pv_pmap == pm)
			return true;
	return false;
}

int
pmap_mincore(pmap *pm, vm_offset_t va)
{
	pt_entry_t pte = 0;
	{
		// The pmap lock is dropped before the queue mutex is taken below, because the order
		// elsewhere is queue mutex first. The page-wide calls also lock each pmap themselves,
		// possibly this one. The rest works on the copy in pte.
		mtx_guard g(&pm->lock);
		pt_entry_t *ptep = pmap_pte(pm, va);
		if (ptep != nullptr) {
			pte = *ptep;
			pmap_pte_release(ptep);
		}
	}
	if (pte == 0)
		return 0;
	int val = MINCORE_INCORE;
	if (!(pte & PG_MANAGED))
		return val;
	vm_page *m = PHYS_TO_VM_PAGE(pte & PG_FRAME);
	if (pte & PG_M) {
		val |= MINCORE_MODIFIED | MINCORE_MODIFIED_OTHER;
	} else {
		mtx_guard g(&vm_page_queue_mtx);
		if (m->dirty || pmap_is_modified(m))
			val |= MINCORE_MODIFIED_OTHER;
	}
	if (pte & PG_A) {
		val |= MINCORE_REFERENCED | MINCORE_REFERENCED_OTHER;
	} else {
		mtx_guard g(&vm_page_queue_mtx);
		// pmap_ts_referenced clears the bits it counts, so the finding is saved in the page's flag
		// for later callers.
		if ((m->flags & PG_REFERENCED) || pmap_ts_referenced(m)) {
			val |= MINCORE_REFERENCED_OTHER;
			vm_page_flag_set(m, PG_REFERENCED);
		}
	}
	return val;
}

} // namespace kernel
