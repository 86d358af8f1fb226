#pragma once
// The bootstrap page tables, built before paging is on. The builder is a
// pure function of its record and of the memory it is given, so that the
// host tests run it over a buffer standing in for physical memory.

#include "sys/types.h"

namespace kernel {

enum : uint32_t {
	PG_V = 0x001, PG_RW = 0x002, PG_U = 0x004, PG_PS = 0x080, PG_G = 0x100,
};
enum : uint32_t { CPUID_VME = 0x2, CPUID_PSE = 0x8, CPUID_PGE = 0x2000 };
enum : uint32_t { CR4_VME = 0x1, CR4_PSE = 0x10, CR4_PGE = 0x80 };

struct pt_bootstrap {
	// In.
	uint32_t image_end;	// physical end of the image (BSS included)
	uint32_t entry;		// physical address of the entry point
	uint32_t cpu_feature;
	uint32_t bi_symtab;	// in/out: relocated when bi_esymtab is set
	uint32_t bi_esymtab;
	uint32_t bi_kernend;
	// Out.
	uint32_t KERNend;
	uint32_t physfree;
	uint32_t KPTphys;
	uint32_t IdlePTD;
	uint32_t p0kpa;
	uint32_t proc0kstack;
	uint32_t vm86phystk;
	uint32_t vm86pa;
	uint32_t vm86paddr;
	uint32_t pseflag;
	uint32_t pgeflag;
	uint32_t cr4;		// bits the caller sets in CR4
	uint32_t nkpt;		// kernel page tables made: NKPT, or more for a big image
};
// locore.S reads and writes the record by these offsets.
static_assert(offsetof(pt_bootstrap, bi_kernend) == 20);
static_assert(offsetof(pt_bootstrap, KERNend) == 24);
static_assert(offsetof(pt_bootstrap, IdlePTD) == 36);
static_assert(offsetof(pt_bootstrap, vm86paddr) == 56);
static_assert(offsetof(pt_bootstrap, cr4) == 68);
static_assert(offsetof(pt_bootstrap, nkpt) == 72);
static_assert(sizeof(pt_bootstrap) == 76);

// Globals the entry code fills (physical addresses unless said otherwise).
extern "C" uint32_t KERNend, physfree, KPTphys, IdlePTD, p0kpa, proc0kstack;
extern "C" uint32_t vm86phystk, vm86pa, vm86paddr, pseflag, pgeflag, bootstrap_nkpt;

// The bootstrap page tables for an image (kernel, symbols and modules)
// ending at end: NKPT at least, and always room past the end for what the
// early VM maps there before the kernel map can grow (they cover KERNBASE
// up to 4 MiB times the count).
uint32_t bootstrap_kpt_count(uint32_t end);

// phys is where physical address 0 is: null in the kernel, a buffer on host.
extern "C" void create_pagetables_pure(pt_bootstrap *pt, uint8_t *phys);

} // namespace kernel
