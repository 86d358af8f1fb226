// User address spaces: creating and releasing pmaps, their page-table
// pages, entering and wiring mappings, and switching the processor to a
// thread's address space.

#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "machine/atomic.h"
#include "machine/cpufunc.h"
#include "machine/pcb.h"
#include "machine/pmap.h"
#include "vm/pmap.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"
#include "sys/errno.h"
#include "sys/ptrace.h"

namespace kernel {

namespace {

// Each new directory takes the next index, so directories spread over
// the page colours.
u_int color;

void
allpmaps_insert(pmap *pm)
{
	mtx_spin_guard g(&allpmaps_lock);
	allpmaps.insert_head(pm);
}

void
pmap_common_init(pmap *pm)
{
	pm->active = 0;
	pm->pv_list.init();
	pm->resident_pages = 0;
	pm->wired_pages = 0;
}

// Frees a page-table page whose holds are gone.
int
_pmap_unwire_pte_hold(pmap *pm, vm_page *m)
{
	u_int slot = u_int(m->pindex);
	pm->pdir[slot] = 0;
	pm->resident_pages--;
	pmap_invalidate_page(pm, PTmap + slot * PAGE_SIZE);
	m->wire_count = 0;
	vm_page_free_zero(m);
	atomic_subtract_int(&cnt.v_wire_count, 1);
	return 1;
}

// A new page table for slot; null when none could be had (with PT_WAITOK
// after sleeping with both locks dropped: the caller looks again).
vm_page *
_pmap_allocpte(pmap *pm, u_int slot, int flags)
{
	vm_page *m = vm_page_alloc(nullptr, slot,
	    VM_ALLOC_NOOBJ | VM_ALLOC_NORMAL | VM_ALLOC_WIRED | VM_ALLOC_ZERO);
	if (m == nullptr) {
		if (flags & PT_WAITOK) {
			mtx_unlock(&pm->lock);
			mtx_unlock(&vm_page_queue_mtx);
			vm_wait();
			mtx_lock(&vm_page_queue_mtx);
			mtx_lock(&pm->lock);
		}
		return nullptr;
	}
	if (!(m->flags & PG_ZERO))
		pmap_zero_page(m);
	pm->resident_pages++;
	pm->pdir[slot] = VM_PAGE_TO_PHYS(m) | PG_PT_USER;
	return m;
}

} // namespace

vm_page *
pde_page(pd_entry_t pde)
{
	return PHYS_TO_VM_PAGE(pde & PG_FRAME);
}

int
pmap_unwire_pte_hold(pmap *pm, vm_page *m)
{
	if (--m->wire_count == 0)
		return _pmap_unwire_pte_hold(pm, m);
	return 0;
}

// Holds the page table of va, making it when needed.
vm_page *
pmap_allocpte(pmap *pm, vm_offset_t va, int flags)
{
	u_int slot = pdir_slot(va);
	for (;;) {
		pd_entry_t pde = pm->pdir[slot];
		if (pde & PG_PS) {
			pm->pdir[slot] = 0;
			pm->resident_pages -= NPTEPG;
			pmap_invalidate_all(kernel_pmap);
			pde = 0;
		}
		if (pde != 0) {
			vm_page *m = pde_page(pde);
			m->wire_count++;
			return m;
		}
		vm_page *m = _pmap_allocpte(pm, slot, flags);
		if (m != nullptr || !(flags & PT_WAITOK))
			return m;
	}
}

int
pmap_unuse_pt(pmap *pm, vm_offset_t va)
{
	if (va >= UPT_MIN_ADDRESS)
		return 0;
	return pmap_unwire_pte_hold(pm, pde_page(pm->pdir[pdir_slot(va)]));
}

bool
pmap_track_modified(vm_offset_t va)
{
	return va < kmi.clean_map_start || va >= kmi.clean_map_end;
}

void
pmap_pinit0(pmap *pm)
{
	mtx_init(&pm->lock, "pmap", nullptr, MTX_DEF | MTX_DUPOK);
	pm->pdir = reinterpret_cast<pd_entry_t *>(KERNBASE + IdlePTD);
	pmap_common_init(pm);
	PCPU_SET(curpmap, pm);
	allpmaps_insert(pm);
}

void
pmap_pinit(pmap *pm)
{
	mtx_init(&pm->lock, "pmap", nullptr, MTX_DEF | MTX_DUPOK);
	if (pm->pdir == nullptr)
		pm->pdir = reinterpret_cast<pd_entry_t *>(kmem_alloc_nofault(kernel_map, PAGE_SIZE));
	vm_page *m;
	while ((m = vm_page_alloc(nullptr, color++,
	    VM_ALLOC_NOOBJ | VM_ALLOC_NORMAL | VM_ALLOC_WIRED | VM_ALLOC_ZERO)) == nullptr)
		vm_wait();
	pmap_qenter(vm_offset_t(pm->pdir), &m, 1);
	if (!(m->flags & PG_ZERO))
		bzero(pm->pdir, PAGE_SIZE);
	allpmaps_insert(pm);
	// The kernel's page tables, shared by every pmap; pmap_growkernel adds
	// later ones to all of allpmaps.
	for (int i = 0; i < nkpt; i++)
		pm->pdir[KPTDI + i] = *PTD_entry(KPTDI + i);
	pm->pdir[PTDPTDI] = VM_PAGE_TO_PHYS(m) | PG_PT_KERNEL;
	pmap_common_init(pm);
}

namespace {

// Drops CR3 back to the thread's own directory when it still holds pm's.
void
pmap_lazyfix(pmap *pm)
{
	vm_paddr_t pa = pmap_kextract(vm_offset_t(pm->pdir));
	if (trunc_page(rcr3()) == pa) {
		load_cr3(curthread->td_pcb->pcb_cr3);
		pm->active &= ~PCPU_GET(cpumask);
		// A kernel thread held them: its own tables are the kernel's.
		if (PCPU_GET(curpmap) == pm)
			PCPU_SET(curpmap, nullptr);
	}
}

} // namespace

void
pmap_release(pmap *pm)
{
	pmap_lazyfix(pm);
	{
		mtx_spin_guard g(&allpmaps_lock);
		allpmaps.remove(pm);
	}
	vm_page *m = pde_page(pm->pdir[PTDPTDI]);
	for (int i = 0; i <= nkpt; i++)
		pm->pdir[PTDPTDI + i] = 0;
	pmap_qremove(vm_offset_t(pm->pdir), 1);
	{
		mtx_guard g(&vm_page_queue_mtx);
		m->wire_count--;
		atomic_subtract_int(&cnt.v_wire_count, 1);
		vm_page_free_zero(m);
	}
	mtx_destroy(&pm->lock);
}

void
pmap_activate(thread *td)
{
	pmap_activate_pmap(td, vmspace_pmap(td->td_proc->p_vmspace));
}

void
pmap_activate_pmap(thread *td, pmap *pm)
{
	critical_enter();
	pmap *old = static_cast<pmap *>(PCPU_GET(curpmap));
	if (old != nullptr)
		old->active &= ~PCPU_GET(cpumask);
	pm->active |= PCPU_GET(cpumask);
	u_int cr3 = pmap_kextract(vm_offset_t(pm->pdir));
	proc *p = td->td_proc;
	if (p != nullptr && (p->p_flag & P_SA)) {
		for (thread *t = p->p_threads.first(); t; t = p->p_threads.next(t))
			t->td_pcb->pcb_cr3 = cr3;
	} else {
		td->td_pcb->pcb_cr3 = cr3;
	}
	load_cr3(cr3);
	PCPU_SET(curpmap, pm);
	critical_exit();
}

void
pmap_enter(pmap *pm, vm_offset_t va, vm_page *m, vm_prot_t prot, bool wired)
{
	va = trunc_page(va);
	mtx_lock(&vm_page_queue_mtx);
	mtx_lock(&pm->lock);
	vm_page *mpte = nullptr;
	if (va < UPT_MIN_ADDRESS)
		mpte = pmap_allocpte(pm, va, PT_WAITOK);
	pt_entry_t *pte = pmap_pte_quick(pm, va);
	if (pte == nullptr)
		panic("pmap_enter: invalid page directory pdir=%#jx, va=%#x\n",
		    uintmax_t(pm->pdir[PTDPTDI]), va);
	vm_paddr_t pa = VM_PAGE_TO_PHYS(m);
	pt_entry_t origpte = *pte;
	vm_paddr_t opa = origpte & PG_FRAME;
	if (origpte & PG_PS) {
		printf("pmap_enter: va %p, pte %p, origpte %p\n", reinterpret_cast<void *>(va),
		    static_cast<void *>(pte), reinterpret_cast<void *>(origpte));
		panic("pmap_enter: attempted pmap_enter on 4MB page");
	}
	bool managed = false;
	if (origpte != 0 && opa == pa) {
		if (wired && !(origpte & PG_W))
			pm->wired_pages++;
		else if (!wired && (origpte & PG_W))
			pm->wired_pages--;
		if (mpte != nullptr)
			mpte->wire_count--;
		managed = (origpte & PG_MANAGED) != 0;
	} else {
		// The new page's pv entry comes first: when the pool is empty the
		// panic finds the old mapping and every count as they were.
		bool track = !(m->flags & (PG_FAKE | PG_UNMANAGED));
		pv_entry *pv = track ? get_pv_entry() : nullptr;
		if (track && pv == nullptr) {
			if (mpte != nullptr)
				mpte->wire_count--;
			panic("no pv entries: increase vm.pmap.shpgperproc");
		}
		if (opa != 0) {
			if (origpte & PG_W)
				pm->wired_pages--;
			if (origpte & PG_MANAGED)
				pmap_remove_entry(pm, PHYS_TO_VM_PAGE(opa), va);
			if (mpte != nullptr)
				mpte->wire_count--;
		} else {
			pm->resident_pages++;
		}
		if (track) {
			pmap_insert_pv(pm, va, m, pv);
			managed = true;
		}
		if (wired)
			pm->wired_pages++;
	}
	pt_entry_t newpte = pmap_enter_pte(pa, prot, wired, managed, va, pgeflag,
	    pm == kernel_pmap);
	if ((origpte & ~(PG_M | PG_A)) != newpte) {
		if (origpte & PG_V) {
			pt_entry_t old = pte_load_store(pte, newpte | PG_A);
			pte_replace r = pmap_enter_replace(old, newpte);
			if (old & PG_MANAGED) {
				vm_page *om = PHYS_TO_VM_PAGE(opa);
				if (r.referenced)
					vm_page_flag_set(om, PG_REFERENCED);
				if (r.dirty && pmap_track_modified(va))
					vm_page_dirty(om);
			}
			if (r.invalidate)
				pmap_invalidate_page(pm, va);
		} else {
			*pte = newpte | PG_A;
		}
	}
	mtx_unlock(&vm_page_queue_mtx);
	mtx_unlock(&pm->lock);
}

vm_page *
pmap_enter_quick(pmap *pm, vm_offset_t va, vm_page *m, vm_prot_t, vm_page *mpte)
{
	mtx_lock(&pm->lock);
	if (va < UPT_MIN_ADDRESS) {
		u_int slot = pdir_slot(va);
		for (;;) {
			if (mpte != nullptr && mpte->pindex == slot) {
				mpte->wire_count++;
				break;
			}
			pd_entry_t pde = pm->pdir[slot];
			if (pde & PG_PS)
				panic("pmap_enter_quick: unexpected mapping into 4MB page");
			if (pde != 0) {
				mpte = pde_page(pde);
				mpte->wire_count++;
				break;
			}
			mpte = _pmap_allocpte(pm, slot, PT_NOWAIT);
			if (mpte != nullptr)
				break;
			mtx_unlock(&pm->lock);
			vm_page_busy(m);
			mtx_unlock(&vm_page_queue_mtx);
			VM_OBJECT_UNLOCK(m->object);
			vm_wait();
			VM_OBJECT_LOCK(m->object);
			mtx_lock(&vm_page_queue_mtx);
			vm_page_wakeup(m);
			mtx_lock(&pm->lock);
		}
	} else {
		mpte = nullptr;
	}
	// Through pmap_pte_quick: the self-map when pm is loaded (the usual
	// case), never another address space's tables.
	pt_entry_t *pte = pmap_pte_quick(pm, va);
	if (pte == nullptr || *pte != 0) {
		if (mpte != nullptr)
			pmap_unwire_pte_hold(pm, mpte);
		mtx_unlock(&pm->lock);
		return nullptr;
	}
	bool managed = !(m->flags & (PG_FAKE | PG_UNMANAGED));
	if (managed)
		pmap_insert_entry(pm, va, m);
	pm->resident_pages++;
	*pte = VM_PAGE_TO_PHYS(m) | PG_V | PG_U | (managed ? PG_MANAGED : 0);
	mtx_unlock(&pm->lock);
	return mpte;
}

void
pmap_object_init_pt(pmap *pm, vm_offset_t addr, vm_object *object, vm_pindex_t pindex,
    vm_size_t size)
{
	if (pseflag == 0 || (addr & PDRMASK) != 0 || (size & PDRMASK) != 0)
		return;
	{
		mtx_guard g(&pm->lock);
		if (pm->pdir[pdir_slot(addr)] != 0)
			return;
	}
	// Only the memory of device objects is premapped here: their first
	// page tells whether the range is physically contiguous and aligned.
	vm_page *p;
	for (;;) {
		p = vm_page_lookup(object, pindex);
		if (p == nullptr || !vm_page_sleep_if_busy(p, false, "init4p"))
			break;
	}
	if (p == nullptr) {
		p = vm_page_alloc(object, pindex, VM_ALLOC_NORMAL);
		if (p == nullptr)
			return;
		vm_page *ma[1] = {p};
		if (vm_pager_get_pages(object, ma, 1, 0) != VM_PAGER_OK) {
			mtx_guard g(&vm_page_queue_mtx);
			vm_page_free(p);
			return;
		}
		p = vm_page_lookup(object, pindex);
		if (p == nullptr)
			return;
		if (p->valid != VM_PAGE_BITS_ALL)
			vm_page_zero_invalid(p, true);
		vm_page_wakeup(p);
	}
	vm_paddr_t ptepa = VM_PAGE_TO_PHYS(p);
	if (ptepa & PDRMASK)
		return;
	p->valid = VM_PAGE_BITS_ALL;
	mtx_guard g(&pm->lock);
	pm->resident_pages += size >> PAGE_SHIFT;
	u_int slot = pdir_slot(addr);
	for (vm_size_t i = 0; i < (size >> PDRSHIFT); i++)
		pm->pdir[slot + i] = (ptepa + i * NBPDR) | PG_PS | PG_U | PG_RW | PG_V;
	pmap_invalidate_all(pm);
}

void
pmap_change_wiring(pmap *pm, vm_offset_t va, bool wired)
{
	mtx_guard g(&pm->lock);
	pt_entry_t *pte = pmap_pte(pm, va);
	if (pte == nullptr)
		return;
	if (wired && !(*pte & PG_W))
		pm->wired_pages++;
	else if (!wired && (*pte & PG_W))
		pm->wired_pages--;
	// The bit is software's: no invalidation.
	if (wired)
		atomic_set_int(pte, PG_W);
	else
		atomic_clear_int(pte, PG_W);
	pmap_pte_release(pte);
}

bool
pmap_is_prefaultable(pmap *pm, vm_offset_t va)
{
	mtx_guard g(&pm->lock);
	if (pm->pdir[pdir_slot(va)] == 0)
		return false;
	// Through pmap_pte, so that a pmap that is not loaded is read right.
	pt_entry_t *pte = pmap_pte(pm, va);
	bool empty = *pte == 0;
	pmap_pte_release(pte);
	return empty;
}

vm_offset_t
pmap_addr_hint(vm_object *obj, vm_offset_t addr, vm_size_t size)
{
	return pmap_addr_hint_for(obj == nullptr ? -1 : obj->type, addr, size);
}

int
cpu_ptrace(thread *, int, void *, int)
{
	return EINVAL;
}

} // namespace kernel
