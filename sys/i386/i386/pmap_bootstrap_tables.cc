// The bootstrap page tables. This runs before paging is on, at physical
// addresses: it must not touch a global, a string or a jump table, only its
// record and the memory under phys.

#include "sys/param.h"
#include "machine/pmap_bootstrap.h"

namespace kernel {

namespace {

constexpr uint32_t KSTKPAGES = KSTACK_PAGES;
constexpr uint32_t VM86_PAGES = 3;	// page table, extension, I/O
constexpr uint32_t ISA_HOLE_START = 0xa0000;
constexpr uint32_t ISA_HOLE_PAGES = (0x100000 - ISA_HOLE_START) / PAGE_SIZE;

inline uint32_t *
pte_array(uint8_t *phys, uint32_t pa)
{
	return reinterpret_cast<uint32_t *>(phys + pa);
}

uint32_t
alloc_zeroed(uint8_t *phys, uint32_t *physfree, uint32_t pages)
{
	uint32_t pa = *physfree;
	uint32_t *p = pte_array(phys, pa);
	for (uint32_t i = 0; i < pages * NPTEPG; i++)
		p[i] = 0;
	*physfree += pages * PAGE_SIZE;
	return pa;
}

// Page-directory slots the kernel map can use: from KPTDI to the last slot.
constexpr uint32_t KPT_MAX = NPDEPG - KPTDI;
// Past the image the early VM maps before the kernel map can grow: these
// tables, process 0's stack, the vm86 pages, pmap_bootstrap's windows and
// the page array (some 80 MiB for 4 GiB of memory). 96 MiB holds them, and
// keeps a small kernel at the usual NKPT.
constexpr uint32_t KPT_SPARE = 24;

// Maps count pages from pa in the kernel page tables: the entry of physical
// page n is entry n of the contiguous tables.
void
fill_kpt(uint8_t *phys, uint32_t kpt, uint32_t pa, uint32_t count, uint32_t prot)
{
	uint32_t *pte = pte_array(phys, kpt);
	for (uint32_t i = 0; i < count; i++)
		pte[(pa >> PAGE_SHIFT) + i] = (pa + i * PAGE_SIZE) | prot | PG_V;
}

} // namespace

uint32_t
bootstrap_kpt_count(uint32_t end)
{
	uint32_t need = ((end + PDRMASK) >> PDRSHIFT) + KPT_SPARE;
	if (need < NKPT)
		need = NKPT;
	return need < KPT_MAX ? need : KPT_MAX;
}

void
create_pagetables_pure(pt_bootstrap *pt, uint8_t *phys)
{
	uint32_t end = pt->image_end;
	if (pt->bi_esymtab != 0) {
		end = pt->bi_esymtab;
		pt->bi_symtab += KERNBASE;
		pt->bi_esymtab += KERNBASE;
	}
	if (pt->bi_kernend != 0)
		end = pt->bi_kernend;
	end = (end + PDRMASK) & ~PDRMASK;
	pt->KERNend = end;

	uint32_t physfree = end;
	uint32_t nkpt = bootstrap_kpt_count(end);
	pt->nkpt = nkpt;
	pt->KPTphys = alloc_zeroed(phys, &physfree, nkpt);
	pt->IdlePTD = alloc_zeroed(phys, &physfree, 1);
	pt->p0kpa = alloc_zeroed(phys, &physfree, KSTKPAGES);
	pt->proc0kstack = pt->p0kpa + KERNBASE;
	pt->vm86phystk = alloc_zeroed(phys, &physfree, 1);
	pt->vm86pa = alloc_zeroed(phys, &physfree, VM86_PAGES);
	pt->vm86paddr = pt->vm86pa + KERNBASE;
	pt->physfree = physfree;

	uint32_t kpt = pt->KPTphys;
	fill_kpt(phys, kpt, 0, 1, PG_RW);
	fill_kpt(phys, kpt, PAGE_SIZE, (pt->entry >> PAGE_SHIFT), 0);
	uint32_t rw_start = (pt->entry + PAGE_MASK) & ~PAGE_MASK;
	fill_kpt(phys, kpt, rw_start, (end - rw_start) >> PAGE_SHIFT, PG_RW);
	fill_kpt(phys, kpt, pt->IdlePTD, 1, PG_RW);
	fill_kpt(phys, kpt, pt->p0kpa, KSTKPAGES, PG_RW);
	fill_kpt(phys, kpt, ISA_HOLE_START, ISA_HOLE_PAGES, PG_RW);
	fill_kpt(phys, kpt, pt->vm86phystk, 1 + VM86_PAGES, PG_RW);

	pt->pseflag = 0;
	pt->pgeflag = 0;
	pt->cr4 = 0;
	if (pt->cpu_feature & CPUID_PSE) {
		pt->pseflag = PG_PS;
		pt->cr4 |= CR4_PSE;
	}
	if (pt->cpu_feature & CPUID_PGE) {
		pt->pgeflag = PG_G;
		pt->cr4 |= CR4_PGE;
	}
	if (pt->cpu_feature & CPUID_VME)
		pt->cr4 |= CR4_VME;

	// The vm86 page table maps page 0 and the ISA hole for BIOS calls.
	uint32_t *vm86pt = pte_array(phys, pt->vm86pa);
	vm86pt[0] = 0 | PG_V | PG_RW | PG_U;
	for (uint32_t i = ISA_HOLE_START >> PAGE_SHIFT; i < 0x100; i++)
		vm86pt[i] = (i << PAGE_SHIFT) | PG_V | PG_RW | PG_U;

	uint32_t *pd = pte_array(phys, pt->IdlePTD);
	for (uint32_t i = 0; i < nkpt; i++) {
		uint32_t pde = (kpt + i * PAGE_SIZE) | PG_V | PG_RW;
		pd[i] = pde;		// temporary identity map of the same range
		pd[KPTDI + i] = pde;
	}
	if (pt->pseflag) {
		uint32_t n = (end - KERNLOAD) >> PDRSHIFT;
		for (uint32_t i = 0; i < n; i++)
			pd[KPTDI + 1 + i] = (KERNLOAD + i * NBPDR) | PG_PS | PG_RW | PG_V;
	}
	pd[PTDPTDI] = pt->IdlePTD | PG_V | PG_RW;
}

} // namespace kernel
