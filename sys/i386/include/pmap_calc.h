#pragma once
// The physical map's entry format, virtual layout and the arithmetic its
// operations share: pure functions of their arguments, so that the host
// tests check them without page tables.

#include "sys/types.h"
#include "machine/param.h"
#include "machine/pmap_bootstrap.h"

namespace kernel {

using pt_entry_t = uint32_t;
using pd_entry_t = uint32_t;

// Entry bits beyond the ones the boot tables use.
constexpr uint32_t PG_NC_PWT = 0x008, PG_NC_PCD = 0x010, PG_A = 0x020, PG_M = 0x040;
constexpr uint32_t PG_W = 0x200;	// software: wired
constexpr uint32_t PG_MANAGED = 0x400;	// software: has a pv entry
constexpr uint32_t PG_FRAME = 0xfffff000u, PG_PS_FRAME = 0xffc00000u;
// Entries of page-table pages and of the temporary windows.
constexpr uint32_t PG_PT_KERNEL = PG_V | PG_RW | PG_A | PG_M;	// 0x63
constexpr uint32_t PG_PT_USER = PG_PT_KERNEL | PG_U;		// 0x67

// Virtual layout, the same in every address space.
constexpr vm_offset_t PTmap = 0xbfc00000u;	// the self-mapped page tables
constexpr vm_offset_t PTD = 0xbfeff000u;	// the current directory
constexpr vm_offset_t PTDpde = PTD + PTDPTDI * 4;
constexpr vm_offset_t UPT_MIN_ADDRESS = PTmap;	// user space ends here
constexpr vm_offset_t KVA_END = 0xfffff000u;	// the last page is never mapped
constexpr vm_size_t KVA_SIZE = KVA_END - KERNBASE;
constexpr int MAXDUMPPGS = 16;	// pages of the crash-dump window
constexpr int PTVM_PAGES = 128;	// the memory device's window
constexpr int MSGBUF_PAGES = 8;	// the message buffer

enum : int { PMAP_PROT_READ = 1, PMAP_PROT_WRITE = 2, PMAP_PROT_EXECUTE = 4 };

inline u_int pdir_slot(vm_offset_t va) { return va >> PDRSHIFT; }
inline u_int ptab_index(vm_offset_t va) { return (va >> PAGE_SHIFT) & (NPTEPG - 1); }

// The next directory-slot boundary after va, limited to eva; the last
// slot ends at KVA_END, never wrapping to 0.
vm_offset_t pmap_slot_end(vm_offset_t va, vm_offset_t eva);

// addr rounded up to 4 MiB when the processor has 4 MiB pages.
vm_offset_t pmap_kmem_choose_for(vm_offset_t addr, uint32_t cpu_feature);

// Physical address that entry pte (a directory entry de, or de's page-table
// entry when de is not a 4 MiB one) gives for va; 0 without a directory entry.
// Inline: every free of kernel memory asks it.
inline vm_paddr_t
pmap_entry_to_pa(pd_entry_t de, pt_entry_t pte, vm_offset_t va)
{
	if (de == 0)
		return 0;
	if (de & PG_PS)
		return (de & PG_PS_FRAME) | (va & PDRMASK);
	return (pte & PG_FRAME) | (va & PAGE_MASK);
}

// The entry pmap_enter builds.
pt_entry_t pmap_enter_pte(vm_paddr_t pa, int prot, bool wired, bool managed,
    vm_offset_t va, uint32_t pgeflag, bool kernel);

// What replacing an entry that was present with a new one asks for, given
// the old value the exchange returned.
struct pte_replace {
	bool referenced;	// the old page was accessed
	bool dirty;		// the old page was modified
	bool invalidate;	// the TLB may hold the old translation
};
pte_replace pmap_enter_replace(pt_entry_t old, pt_entry_t newpte);

// Write protection of one entry: the new value, and what the old bits tell
// about the page.
struct pte_protect {
	pt_entry_t pte;
	bool referenced;
	bool dirty;
};
pte_protect pmap_protect_pte(pt_entry_t old);

// The pv pool's size from the tunables and the machine.
struct pv_limits {
	int pv_entry_max;
	int pv_entry_high_water;
	int shpgperproc;
};
// pv_entries and shpgperproc_tunable are the tunables (0 when absent);
// maxmem is in pages.
pv_limits pmap_pv_limits(int pv_entries, int shpgperproc_tunable, int maxproc,
    u_long maxmem, u_int page_count);

// Counts one pv entry taken from the pool; true when this take is the one
// that passes the high-water mark with the daemons not yet woken (*waken is
// then set: they are woken once until the page daemon clears it).
bool pv_pool_take(int *count, int high_water, int *waken);

// Where pmap_mapdev puts [pa, pa + size).
struct mapdev_plan {
	vm_paddr_t pa;		// page-aligned start
	vm_size_t size;		// page-rounded length
	vm_offset_t offset;	// pa's offset in its page
	bool low;		// inside the permanent mapping of the first 4 MiB
};
mapdev_plan pmap_mapdev_plan(vm_paddr_t pa, vm_size_t size);
// True when pmap_unmapdev must leave [va, va + size) alone.
bool pmap_unmapdev_permanent(vm_offset_t va, vm_size_t size);

// kernel_vm_end after one growth step from end, bounded by the kernel map's
// upper bound; *last is set when that bound stops the growth.
vm_offset_t pmap_growkernel_step(vm_offset_t end, vm_offset_t map_max, bool *last);

// The mincore bits of a present entry, from the entry and the page state.
enum : int { MINCORE_INCORE = 0x1, MINCORE_REFERENCED = 0x2, MINCORE_MODIFIED = 0x4,
	MINCORE_REFERENCED_OTHER = 0x8, MINCORE_MODIFIED_OTHER = 0x10 };

// pmap_addr_hint's rule: device objects of 4 MiB or more go to a 4 MiB
// boundary.
vm_offset_t pmap_addr_hint_for(int obj_type, vm_offset_t addr, vm_size_t size);

} // namespace kernel
