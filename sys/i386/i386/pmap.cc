// The physical map's shared machinery and the kernel's own mappings:
// bootstrap after the boot tables, invalidation, finding entries, the
// direct mapping calls, device mappings, growing the kernel's page tables,
// and zeroing and copying pages through the temporary windows.

#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/md_var.h"
#include "machine/pmap.h"
#include "vm/pmap.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"
#include "vm/vm_page.h"

// Builds the kernel's physical map and offers the calls that change or read it. pmap_bootstrap
// runs first: it sets up the kernel pmap and carves small virtual windows whose page-table entries
// the later code rewrites to reach arbitrary frames. Kernel mappings are written through the
// self-map and then flushed from the TLB, while tables of a pmap that is not loaded are reached
// through PADDR1 or PADDR2. Each window has its own rule for exclusion: a mutex, the page queue
// lock, or a single user. Kernel page tables grow on demand, and new directory entries are copied
// to the pmaps on allpmaps.
extern "C" char btext[];

namespace kernel {

pmap kernel_pmap_store;
mtx allpmaps_lock;
tailq_head<pmap, &pmap::all_link> allpmaps;

vm_offset_t virtual_avail;
vm_offset_t virtual_end;
vm_offset_t kernel_vm_end;
int nkpt;

sysmaps sysmaps_pcpu[1];
pt_entry_t *CMAP1, *CMAP3;
caddr_t CADDR1, CADDR3;
pt_entry_t *PMAP1, *PMAP2;
pt_entry_t *PADDR1, *PADDR2;
mtx PMAP2mutex;
caddr_t crashdumpmap;
caddr_t ptvmmap;
caddr_t msgbufp_kva;
u_int PMAP1changed, PMAP1unchanged;

SYSCTL_UINT(_debug, OID_AUTO, PMAP1changed, CTLFLAG_RD, &PMAP1changed, 0,
    "Number of times pmap_pte_quick changed PMAP1");
SYSCTL_UINT(_debug, OID_AUTO, PMAP1unchanged, CTLFLAG_RD, &PMAP1unchanged, 0,
    "Number of times pmap_pte_quick didn't change PMAP1");

namespace {

// Carves pages from virtual_avail: the window's address and the entry that
// maps its first page.
template <class T>
void
sysmap(T *addr, pt_entry_t **pte, vm_offset_t *va, int pages)
{
	*addr = reinterpret_cast<T>(*va);
	// Windows of several pages pass null here, as no single entry pointer would serve them.
	if (pte != nullptr)
		*pte = vtopte(*va);
	*va += pages * PAGE_SIZE;
}

} // namespace

vm_offset_t
pmap_kmem_choose(vm_offset_t addr)
{
	return pmap_kmem_choose_for(addr, cpu_feature);
}

void
pmap_bootstrap(vm_paddr_t firstaddr)
{
	// firstaddr is the first free physical address after the boot data, and KERNBASE turns it into
	// the matching kernel address.
	virtual_avail = pmap_kmem_choose(KERNBASE + firstaddr);
	virtual_end = KVA_END;

	pmap *kp = kernel_pmap;
	mtx_init(&kp->lock, "pmap", nullptr, MTX_DEF | MTX_DUPOK);
	kp->pdir = reinterpret_cast<pd_entry_t *>(KERNBASE + IdlePTD);
	// All bits set keep the kernel pmap active on every CPU.
	kp->active = ~cpumask_t(0);
	kp->pv_list.init();
	allpmaps.init();
	mtx_init(&allpmaps_lock, "allpmaps", nullptr, MTX_SPIN | MTX_NOWITNESS);
	mtx_lock_spin(&allpmaps_lock);
	allpmaps.insert_head(kp);
	mtx_unlock_spin(&allpmaps_lock);

	nkpt = int(bootstrap_nkpt);

	// The windows below take addresses in order from va, and virtual_avail moves past them at the
	// end, so that later allocations can't overlap them.
	vm_offset_t va = virtual_avail;
	sysmaps *sm = &sysmaps_pcpu[0];
	mtx_init(&sm->lock, "SYSMAPS", nullptr, MTX_DEF);
	sysmap(&sm->CADDR1, &sm->CMAP1, &va, 1);
	sysmap(&sm->CADDR2, &sm->CMAP2, &va, 1);
	sysmap(&CADDR1, &CMAP1, &va, 1);
	sysmap(&CADDR3, &CMAP3, &va, 1);
	*CMAP3 = 0;
	sysmap(&crashdumpmap, nullptr, &va, MAXDUMPPGS);
	sysmap(&ptvmmap, nullptr, &va, PTVM_PAGES);
	sysmap(&msgbufp_kva, nullptr, &va, MSGBUF_PAGES);
	caddr_t paddr1, paddr2;
	sysmap(&paddr1, &PMAP1, &va, 1);
	PADDR1 = reinterpret_cast<pt_entry_t *>(paddr1);
	sysmap(&paddr2, &PMAP2, &va, 1);
	PADDR2 = reinterpret_cast<pt_entry_t *>(paddr2);
	mtx_init(&PMAP2mutex, "PMAP2", nullptr, MTX_DEF);
	virtual_avail = va;

	*CMAP1 = 0;
	// The boot code's identity map of the low memory goes; every later
	// access is through kernbase.
	for (int i = 0; i < nkpt; i++)
		*PTD_entry(i) = 0;
	// Clearing the directory entries is not enough: cached translations of the low addresses last
	// until this flush.
	invltlb();
	pmap_set_pg();
}

void
pmap_set_pg()
{
	// A zero pgeflag means the processor has no global pages, so there is nothing to set.
	if (pgeflag == 0)
		return;
	vm_offset_t end = KERNBASE + KERNend;
	if (pseflag) {
		// With large pages the global bit belongs in the directory entries, one per NBPDR bytes,
		// and both views of the directory get the same value.
		for (vm_offset_t va = KERNBASE + KERNLOAD; va < end; va += NBPDR) {
			u_int slot = pdir_slot(va);
			pd_entry_t pde = kernel_pmap->pdir[slot] | pgeflag;
			kernel_pmap->pdir[slot] = pde;
			*PTD_entry(slot) = pde;
			invltlb();
		}
		return;
	}
	// With small pages the walk starts at the kernel text and skips empty entries, since a bare
	// global bit would make an unmapped entry nonzero.
	for (vm_offset_t va = vm_offset_t(btext); va < end; va += PAGE_SIZE) {
		pt_entry_t *pte = vtopte(va);
		if (*pte != 0)
			*pte |= pgeflag;
		invltlb();
	}
}

void
pmap_init2()
{
}

// A pmap that is not loaded has no TLB entries.
void
pmap_invalidate_page(pmap *pm, vm_offset_t va)
{
	if (pm == kernel_pmap || pm->active != 0)
		invlpg(va);
}

// Covers sva up to but not including eva, one page at a time; an empty range does nothing.
void
pmap_invalidate_range(pmap *pm, vm_offset_t sva, vm_offset_t eva)
{
	if (pm == kernel_pmap || pm->active != 0)
		for (vm_offset_t va = sva; va < eva; va += PAGE_SIZE)
			invlpg(va);
}

void
pmap_invalidate_all(pmap *pm)
{
	if (pm == kernel_pmap || pm->active != 0)
		invltlb();
}

// The self-map shows pm's tables when its directory is the one in CR3.
bool
pmap_is_current(pmap *pm)
{
	// Slot PTDPTDI maps a directory onto itself, so equal frames there mean the same directory.
	return pm == kernel_pmap ||
	    (pm->pdir[PTDPTDI] & PG_FRAME) == (*reinterpret_cast<pd_entry_t *>(PTDpde) & PG_FRAME);
}

// Returns the entry that maps va, the directory entry itself for a large page, or null when there
// is no page table. Each result must go to pmap_pte_release after its last use, because the PADDR2
// case returns with PMAP2mutex held.
pt_entry_t *
pmap_pte(pmap *pm, vm_offset_t va)
{
	pd_entry_t *pde = &pm->pdir[pdir_slot(va)];
	if (*pde & PG_PS)
		return pde;
	if (*pde == 0)
		return nullptr;
	if (pmap_is_current(pm))
		return vtopte(va);
	mtx_lock(&PMAP2mutex);
	pd_entry_t frame = *pde & PG_FRAME;
	// The window may still show this page table from an earlier call, in which case neither the
	// entry nor the TLB needs a change.
	if ((*PMAP2 & PG_FRAME) != frame) {
		*PMAP2 = frame | PG_PT_KERNEL;
		invlpg(vm_offset_t(PADDR2));
	}
	return PADDR2 + ptab_index(va);
}

void
pmap_pte_release(pt_entry_t *pte)
{
	// Only a pointer into the PADDR2 page means the mutex is held, so self-map pointers,
	// large-page entries and null pass through without effect.
	if (trunc_page(vm_offset_t(pte)) == vm_offset_t(PADDR2))
		mtx_unlock(&PMAP2mutex);
}

// Like pmap_pte, but with nothing to release: the page queue lock protects PADDR1. The pointer is
// good only until the next call that moves the window, or until that lock is dropped.
pt_entry_t *
pmap_pte_quick(pmap *pm, vm_offset_t va)
{
	pd_entry_t *pde = &pm->pdir[pdir_slot(va)];
	if (*pde & PG_PS)
		return pde;
	if (*pde == 0)
		return nullptr;
	if (pmap_is_current(pm))
		return vtopte(va);
	KASSERT(mtx_owned(&vm_page_queue_mtx), ("pmap_pte_quick: page queues not locked"));
	pd_entry_t frame = *pde & PG_FRAME;
	if ((*PMAP1 & PG_FRAME) != frame) {
		*PMAP1 = frame | PG_PT_KERNEL;
		invlpg(vm_offset_t(PADDR1));
		PMAP1changed++;
	} else {
		PMAP1unchanged++;
	}
	return PADDR1 + ptab_index(va);
}

vm_paddr_t
pmap_extract(pmap *pm, vm_offset_t va)
{
	// Above KERNBASE a directory entry only ever goes from empty to a
	// page table that stays (pmap_growkernel), or maps a large page from
	// the boot on, and the self-map shows the kernel's page tables in
	// every address space: the lock would add nothing but its cost, which
	// the allocator pays on every free.
	if (pm == kernel_pmap && va >= KERNBASE)
		return pmap_kextract(va);
	mtx_guard g(&pm->lock);
	pd_entry_t de = pm->pdir[pdir_slot(va)];
	// An empty or large-page entry has no page table to look in, so the directory entry alone
	// decides the answer.
	if (de == 0 || (de & PG_PS))
		return pmap_entry_to_pa(de, 0, va);
	pt_entry_t *pte = pmap_pte(pm, va);
	// The entry is read before the release, since another thread may then point PADDR2 at a
	// different table.
	vm_paddr_t pa = pmap_entry_to_pa(de, *pte, va);
	pmap_pte_release(pte);
	return pa;
}

// Returns the page with a hold on it, which the caller must drop, or null if va is unmapped or a
// write is asked for on a read-only mapping. Taking the hold under both locks keeps the page from
// being unmapped and freed between lookup and hold.
vm_page *
pmap_extract_and_hold(pmap *pm, vm_offset_t va, vm_prot_t prot)
{
	vm_page *m = nullptr;
	// The queue lock is taken before the pmap lock, and pmap_pte_quick needs it.
	mtx_lock(&vm_page_queue_mtx);
	mtx_lock(&pm->lock);
	pd_entry_t de = pm->pdir[pdir_slot(va)];
	if (de != 0) {
		pt_entry_t e = (de & PG_PS) ? de : *pmap_pte_quick(pm, va);
		if (e != 0 && ((e & PG_RW) || !(prot & VM_PROT_WRITE))) {
			m = PHYS_TO_VM_PAGE(pmap_entry_to_pa(de, e, va));
			vm_page_hold(m);
		}
	}
	mtx_unlock(&vm_page_queue_mtx);
	mtx_unlock(&pm->lock);
	return m;
}

// Kernel mappings: stored plainly; the caller invalidates.
void
pmap_kenter(vm_offset_t va, vm_paddr_t pa)
{
	*vtopte(va) = pa | PG_RW | PG_V | pgeflag;
}

// Clears the entry only; the caller must flush the TLB before the address is reused.
void
pmap_kremove(vm_offset_t va)
{
	*vtopte(va) = 0;
}

// As pmap_kextract, for addresses that must be mapped.
vm_paddr_t
kvtop(vm_offset_t va)
{
	vm_paddr_t pa = pmap_kextract(va);
	// Zero stands for "not mapped", so an address that really maps to physical 0 panics too.
	if (pa == 0)
		panic("kvtop: zero page frame");
	return pa;
}

void
pmap_qenter(vm_offset_t va, vm_page **pages, int count)
{
	for (int i = 0; i < count; i++)
		pmap_kenter(va + i * PAGE_SIZE, VM_PAGE_TO_PHYS(pages[i]));
	// One flush after the loop covers all the new entries; before it, the addresses may still show
	// their old pages.
	pmap_invalidate_range(kernel_pmap, va, va + count * PAGE_SIZE);
}

void
pmap_qremove(vm_offset_t va, int count)
{
	for (int i = 0; i < count; i++)
		pmap_kremove(va + i * PAGE_SIZE);
	pmap_invalidate_range(kernel_pmap, va, va + count * PAGE_SIZE);
}

// Maps start up to end at *virt, moves *virt past the mapping and returns its first address. With
// 4 KB pages, 0x1000 to 0x3800 takes three pages. The last argument is ignored: the mapping is
// always writable.
vm_offset_t
pmap_map(vm_offset_t *virt, vm_paddr_t start, vm_paddr_t end, int)
{
	vm_offset_t sva = *virt, va = sva;
	for (; start < end; start += PAGE_SIZE, va += PAGE_SIZE)
		pmap_kenter(va, start);
	pmap_invalidate_range(kernel_pmap, sva, va);
	*virt = va;
	return sva;
}

void *
pmap_kenter_temporary(vm_paddr_t pa, int i)
{
	vm_offset_t va = vm_offset_t(crashdumpmap) + i * PAGE_SIZE;
	pmap_kenter(va, pa);
	invlpg(va);
	// The result is the start of the window whatever i is, so a caller can map pages 0, 1, 2 in
	// turn and use them as one run. i must stay below MAXDUMPPGS, the size reserved at bootstrap.
	return crashdumpmap;
}

void *
pmap_mapdev(vm_paddr_t pa, vm_size_t size)
{
	mapdev_plan p = pmap_mapdev_plan(pa, size);
	vm_offset_t va;
	// Low memory has a fixed place above KERNBASE; other ranges get fresh address space from
	// kernel_map.
	if (p.low) {
		va = KERNBASE + p.pa;
	} else {
		va = kmem_alloc_nofault(kernel_map, p.size);
		if (va == 0)
			panic("pmap_mapdev: Couldn't alloc kernel virtual memory");
	}
	for (vm_size_t off = 0; off < p.size; off += PAGE_SIZE)
		pmap_kenter(va + off, p.pa + off);
	pmap_invalidate_range(kernel_pmap, va, va + p.size);
	// Whole pages are mapped, so the offset within the first page is added back for the caller.
	return reinterpret_cast<void *>(va + p.offset);
}

void
pmap_unmapdev(vm_offset_t va, vm_size_t size)
{
	// A range in the permanent mapping was not allocated from kernel_map and must not be freed to
	// it.
	if (pmap_unmapdev_permanent(va, size))
		return;
	vm_offset_t base = trunc_page(va);
	// The offset counts towards the length: with 4 KB pages, size 0x1000 at offset 0x10 covers two
	// pages.
	vm_size_t len = round_page(size + (va & PAGE_MASK));
	for (vm_size_t off = 0; off < len; off += PAGE_SIZE)
		pmap_kremove(base + off);
	// The flush must come before kmem_free, after which the addresses can be handed out again.
	pmap_invalidate_range(kernel_pmap, base, base + len);
	kmem_free(kernel_map, base, len);
}

void
pmap_growkernel(vm_offset_t addr)
{
	vm_offset_t map_max = vm_map_max(kernel_map);
	bool last = false;
	// The first call counts the page tables that the boot left, walking up from KERNBASE to the
	// first empty directory entry.
	if (kernel_vm_end == 0) {
		kernel_vm_end = KERNBASE;
		nkpt = 0;
		while (*PTD_entry(pdir_slot(kernel_vm_end)) != 0 && !last) {
			kernel_vm_end = pmap_growkernel_step(kernel_vm_end, map_max, &last);
			nkpt++;
		}
	}
	if (addr < KERNBASE || kernel_vm_end == KVA_END)
		return;
	if (addr - 1 >= map_max)
		addr = map_max;
	// Counts the tables needed to reach addr: with 4 MB per directory entry, 5 MB above KERNBASE
	// gives 1 + 1 = 2.
	int needed = int((addr - KERNBASE) >> PDRSHIFT) + 1;
	last = false;
	while (nkpt < needed && !last) {
		u_int slot = pdir_slot(kernel_vm_end);
		if (*PTD_entry(slot) == 0) {
			vm_page *m = vm_page_alloc(nullptr, nkpt,
			    VM_ALLOC_NOOBJ | VM_ALLOC_SYSTEM | VM_ALLOC_WIRED);
			if (m == nullptr)
				panic("pmap_growkernel: no memory to grow kernel");
			nkpt++;
			// The page must be zeroed before it is linked in, or its old contents would act as
			// mappings.
			pmap_zero_page(m);
			pd_entry_t pde = VM_PAGE_TO_PHYS(m) | PG_PT_KERNEL;
			*PTD_entry(slot) = pde;
			// Every pmap has its own copy of the kernel's directory entries, so the new one goes
			// into each directory on the list; a pmap left out would fault on these addresses.
			mtx_spin_guard g(&allpmaps_lock);
			for (pmap *pm = allpmaps.first(); pm; pm = allpmaps.next(pm))
				pm->pdir[slot] = pde;
		}
		kernel_vm_end = pmap_growkernel_step(kernel_vm_end, map_max, &last);
	}
}

namespace {

// On 686-class processors only the words that are not zero are written,
// so a frame that is already clear is only read.
void
pagezero(void *p)
{
	if (cpu_class == CPUCLASS_686)
		i686_pagezero(p);
	else
		bzero(p, PAGE_SIZE);
}

// The per-CPU zeroing window: the page at CADDR2 for the caller.
void
zero_through_cmap2(vm_page *m, int off, int size)
{
	sysmaps *sm = &sysmaps_pcpu[0];
	mtx_guard g(&sm->lock);
	// The entry is zero whenever the lock is free, so a nonzero value means the window is being
	// used without it.
	if (*sm->CMAP2 != 0)
		panic("pmap_zero_page: CMAP2 busy");
	*sm->CMAP2 = VM_PAGE_TO_PHYS(m) | PG_PT_KERNEL;
	// The previous user cleared the entry without a flush, so the TLB may still map this address
	// to the earlier page.
	invlpg(vm_offset_t(sm->CADDR2));
	if (off == 0 && size == PAGE_SIZE)
		pagezero(sm->CADDR2);
	else
		bzero(sm->CADDR2 + off, size);
	*sm->CMAP2 = 0;
}

} // namespace

void
pmap_zero_page(vm_page *m)
{
	zero_through_cmap2(m, 0, PAGE_SIZE);
}

// Only one page is mapped, so off + size must not exceed PAGE_SIZE.
void
pmap_zero_page_area(vm_page *m, int off, int size)
{
	zero_through_cmap2(m, off, size);
}

// Uses a window of its own and takes no lock, so only one caller may be in here at a time; the
// busy test panics on an overlap.
void
pmap_zero_page_idle(vm_page *m)
{
	if (*CMAP3 != 0)
		panic("pmap_zero_page: CMAP3 busy");
	*CMAP3 = VM_PAGE_TO_PHYS(m) | PG_PT_KERNEL;
	invlpg(vm_offset_t(CADDR3));
	pagezero(CADDR3);
	*CMAP3 = 0;
}

void
pmap_copy_page(vm_page *src, vm_page *dst)
{
	sysmaps *sm = &sysmaps_pcpu[0];
	mtx_guard g(&sm->lock);
	if (*sm->CMAP1 != 0)
		panic("pmap_copy_page: CMAP1 busy");
	if (*sm->CMAP2 != 0)
		panic("pmap_copy_page: CMAP2 busy");
	// Flushing before the entries are set is enough here: both are zero, and the processor does
	// not cache translations for entries that are not present. The source is then mapped without
	// PG_RW, so the copy can't write to it.
	invlpg(vm_offset_t(sm->CADDR1));
	invlpg(vm_offset_t(sm->CADDR2));
	*sm->CMAP1 = VM_PAGE_TO_PHYS(src) | PG_V | PG_A;
	*sm->CMAP2 = VM_PAGE_TO_PHYS(dst) | PG_PT_KERNEL;
	bcopy(sm->CADDR1, sm->CADDR2, PAGE_SIZE);
	*sm->CMAP1 = 0;
	*sm->CMAP2 = 0;
}

namespace {

int
kvm_size(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	// The handler gets a local copy, so the constant itself is never exposed to change.
	unsigned long ksize = KVA_SIZE;
	return sysctl_handle_long(oidp, &ksize, 0, req);
}

int
kvm_free(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	// Measures address space above the last kernel page table, not free room inside kernel_map.
	unsigned long kfree = KVA_END - kernel_vm_end;
	return sysctl_handle_long(oidp, &kfree, 0, req);
}

} // namespace

SYSCTL_PROC(_vm, OID_AUTO, kvm_size, CTLTYPE_LONG | CTLFLAG_RD, nullptr, 0, kvm_size, "LU",
    "Size of KVM");
SYSCTL_PROC(_vm, OID_AUTO, kvm_free, CTLTYPE_LONG | CTLFLAG_RD, nullptr, 0, kvm_free, "LU",
    "Amount of KVM free");

} // namespace kernel
