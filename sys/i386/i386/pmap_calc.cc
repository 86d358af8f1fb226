// The arithmetic of the physical map: entry encoding, range stepping, the
// pv pool's sizing and the device-mapping plan.

#include "machine/pmap_calc.h"

namespace kernel {

// Computes values for the mapping code and changes nothing but what its arguments point to, so
// callers keep all the locking and page-table writes. The range loops step with pmap_slot_end.
// pmap_enter builds an entry with pmap_enter_pte, then asks pmap_enter_replace what the
// swapped-out entry leaves to be done. Address sums near the top of the space are checked, because
// a 32-bit wrap would make a range look short.
vm_offset_t
pmap_slot_end(vm_offset_t va, vm_offset_t eva)
{
	vm_offset_t next = va > KVA_END - NBPDR ? KVA_END
	    : (va + NBPDR) & ~vm_offset_t(PDRMASK);
	return next > eva ? eva : next;
}

vm_offset_t
pmap_kmem_choose_for(vm_offset_t addr, uint32_t cpu_feature)
{
	if (cpu_feature & CPUID_PSE)
		return (addr + PDRMASK) & ~vm_offset_t(PDRMASK);
	return addr;
}

pt_entry_t
pmap_enter_pte(vm_paddr_t pa, int prot, bool wired, bool managed, vm_offset_t va,
    uint32_t pgeflag, bool kernel)
{
	pt_entry_t pte = (pa & PG_FRAME) | PG_V;
	if (prot & PMAP_PROT_WRITE)
		pte |= PG_RW;
	if (wired)
		pte |= PG_W;
	if (managed)
		pte |= PG_MANAGED;
	if (va < UPT_MIN_ADDRESS)
		pte |= PG_U;
	if (kernel)
		pte |= pgeflag;
	return pte;
}

pte_replace
pmap_enter_replace(pt_entry_t old, pt_entry_t newpte)
{
	// An entry whose PG_A is clear has not been used for a translation, so moving the page then
	// needs no flush.
	pte_replace r = {false, false, false};
	bool moved = (old & PG_FRAME) != (newpte & PG_FRAME);
	if (old & PG_A) {
		r.referenced = true;
		if (moved)
			r.invalidate = true;
	}
	if (old & PG_M) {
		r.dirty = true;
		if (!(newpte & PG_RW))
			r.invalidate = true;
	}
	return r;
}

pte_protect
pmap_protect_pte(pt_entry_t old)
{
	pte_protect r = {old & ~(PG_RW | PG_M), false, false};
	if (old & PG_MANAGED) {
		r.referenced = (old & PG_A) != 0;
		r.dirty = (old & PG_M) != 0;
		r.pte &= ~PG_A;
	}
	return r;
}

pv_limits
pmap_pv_limits(int pv_entries, int shpgperproc_tunable, int maxproc, u_long maxmem,
    u_int page_count)
{
	// For example, 512 MiB with maxproc 400 and no tunables gives 532 procs times 400, plus 131072
	// pages: 343872 entries.
	pv_limits l = {pv_entries, 0, shpgperproc_tunable};
	if (l.pv_entry_max == 0) {
		int procs = maxproc;
		uint32_t memory = uint32_t(maxmem * PAGE_SIZE);
		constexpr uint32_t MB256 = 0x10000000;
		if (procs < 532 && memory > MB256)
			procs = 532;
		if (l.shpgperproc == 0)
			l.shpgperproc = int(200 * ((memory + MB256 - 1) / MB256));
		if (l.shpgperproc > 800)
			l.shpgperproc = 800;
		l.pv_entry_max = procs * l.shpgperproc + int(page_count);
	}
	// Dividing first keeps the product within int.
	l.pv_entry_high_water = 9 * (l.pv_entry_max / 10);
	return l;
}

bool
pv_pool_take(int *count, int high_water, int *waken)
{
	++*count;
	if (*count > high_water && *waken == 0) {
		*waken = 1;
		return true;
	}
	return false;
}

mapdev_plan
pmap_mapdev_plan(vm_paddr_t pa, vm_size_t size)
{
	mapdev_plan p;
	// With pa 0xfebc1234 and size 0x100, offset is 0x234, size becomes 0x1000 and pa 0xfebc1000.
	p.offset = pa & PAGE_MASK;
	p.size = round_page(p.offset + size);
	p.pa = trunc_page(pa);
	p.low = p.pa < KERNLOAD && p.pa + p.size <= KERNLOAD && p.pa + p.size >= p.pa;
	return p;
}

bool
pmap_unmapdev_permanent(vm_offset_t va, vm_size_t size)
{
	return va >= KERNBASE && va + size <= KERNBASE + KERNLOAD && va + size >= va;
}

vm_offset_t
pmap_growkernel_step(vm_offset_t end, vm_offset_t map_max, bool *last)
{
	vm_offset_t next = end > KVA_END - NBPDR ? KVA_END
	    : (end + NBPDR) & ~vm_offset_t(PDRMASK);
	*last = false;
	// A step landing exactly on map_max leaves last false; only one going past is cut.
	if (next - 1 >= map_max) {
		next = map_max;
		*last = true;
	}
	return next;
}

vm_offset_t
pmap_addr_hint_for(int obj_type, vm_offset_t addr, vm_size_t size)
{
	constexpr int OBJT_DEVICE = 3;
	if (obj_type != OBJT_DEVICE || size <= PDRMASK)
		return addr;
	return (addr + PDRMASK) & ~vm_offset_t(PDRMASK);
}

} // namespace kernel
