#pragma once
// The physical map: the two-level i386 page tables behind every address
// space, the per-page pv bookkeeping, and the kernel's own mappings.
//
// Lock order: an object lock, then vm_page_queue_mtx, then pmap locks (two
// at once only in pmap_copy, lower address first), then PMAP2mutex, then
// allpmaps_lock (spin, innermost).

#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"
#include "machine/pmap_bootstrap.h"
#include "machine/pmap_calc.h"

namespace kernel {

struct pmap;
struct thread;
struct vm_page;
struct vm_object;
struct kva_md_info;

// The kernel's submap ranges (machdep); pmap_track_modified reads the clean one.
extern kva_md_info kmi;

// One managed mapping: links a physical page to the pmap and address that
// map it. Lives exactly as long as the mapping; owned by the pmap.
struct pv_entry {
	pmap *pv_pmap;
	vm_offset_t pv_va;
	tailq_entry<pv_entry> pv_list;	// in the page's list
	tailq_entry<pv_entry> pv_plist;	// in the pmap's list
};
static_assert(sizeof(pv_entry) == 24);
static_assert(offsetof(pv_entry, pv_list) == 8);
static_assert(offsetof(pv_entry, pv_plist) == 16);

using pv_list_head = tailq_head<pv_entry, &pv_entry::pv_list>;
using pv_plist_head = tailq_head<pv_entry, &pv_entry::pv_plist>;

// The machine part of a physical page record, guarded by the page-queue lock.
struct md_page {
	int pv_count;		// entries on pv_list
	pv_list_head pv_list;
};
static_assert(sizeof(md_page) == 12);

struct pmap {
	mtx lock;		// "pmap"; guards everything below but all_link
	pd_entry_t *pdir;	// kernel address of the page directory
	pv_plist_head pv_list;	// this pmap's pv entries
	cpumask_t active;	// CPUs that have it loaded
	long resident_pages;	// mappings; a 4 MiB page counts 1024
	long wired_pages;	// wired mappings
	tailq_entry<pmap> all_link;	// in allpmaps, under allpmaps_lock
};
static_assert(offsetof(pmap, pdir) == 36);
static_assert(offsetof(pmap, active) == 48);
static_assert(sizeof(pmap) == 68);

// The pv-entry zone "PV ENTRY" over its object; the counters are guarded
// by the page-queue lock.
struct uma_zone;
extern uma_zone *pvzone;
extern vm_object pvzone_obj;
extern int pv_entry_count;
extern int pv_entry_max;
extern int pv_entry_high_water;
extern int shpgperproc;
extern int pmap_pagedaemon_waken;

extern pmap kernel_pmap_store;
extern mtx allpmaps_lock;
extern tailq_head<pmap, &pmap::all_link> allpmaps;

extern int nkpt;

// Temporary windows carved by pmap_bootstrap: each is a virtual page and
// the entry that maps it.
struct sysmaps {
	mtx lock;		// "SYSMAPS"
	pt_entry_t *CMAP1;	// pmap_copy_page source
	pt_entry_t *CMAP2;	// pmap_copy_page destination, pmap_zero_page*
	caddr_t CADDR1;
	caddr_t CADDR2;
};
extern sysmaps sysmaps_pcpu[1];
extern pt_entry_t *CMAP1, *CMAP3;	// memory sizing; the idle-time zeroing
extern caddr_t CADDR1, CADDR3;
extern pt_entry_t *PMAP1, *PMAP2;	// pmap_pte_quick, pmap_pte
extern pt_entry_t *PADDR1, *PADDR2;
extern mtx PMAP2mutex;
extern caddr_t crashdumpmap;	// MAXDUMPPGS pages
extern caddr_t ptvmmap;		// the memory device's page
extern caddr_t msgbufp_kva;	// the message buffer's pages
extern u_int PMAP1changed, PMAP1unchanged;

// The page-table entry of va in the current address space, by the
// self-map.
inline pt_entry_t *
vtopte(vm_offset_t va)
{
	return reinterpret_cast<pt_entry_t *>(PTmap) + (va >> PAGE_SHIFT);
}

inline pd_entry_t *
PTD_entry(u_int slot)
{
	return reinterpret_cast<pd_entry_t *>(PTD) + slot;
}

// Entries the processor may update (accessed, modified) are replaced by
// exchange when the old bits still matter.
inline pt_entry_t
pte_load_store(pt_entry_t *ptep, pt_entry_t v)
{
	__asm__ __volatile__("xchgl %0,%1" : "+r"(v), "+m"(*ptep) : : "memory");
	return v;
}
inline pt_entry_t pte_load_clear(pt_entry_t *ptep) { return pte_load_store(ptep, 0); }

inline void
invlpg(vm_offset_t va)
{
	__asm__ __volatile__("invlpg %0" : : "m"(*reinterpret_cast<char *>(va)) : "memory");
}

// The machine's own calls; the machine-independent ones are in vm/pmap.h.
void pmap_bootstrap(vm_paddr_t firstaddr);
void pmap_set_pg();
vm_offset_t pmap_kmem_choose(vm_offset_t addr);
void pmap_invalidate_page(pmap *pm, vm_offset_t va);
void pmap_invalidate_range(pmap *pm, vm_offset_t sva, vm_offset_t eva);
void pmap_invalidate_all(pmap *pm);
// The entry mapping va, or null. An entry of a pmap that is not current is
// reached through the PMAP2 window, whose mutex stays held until
// pmap_pte_release.
pt_entry_t *pmap_pte(pmap *pm, vm_offset_t va);
void pmap_pte_release(pt_entry_t *pte);
// The same through the PMAP1 window; the caller holds the page-queue lock.
pt_entry_t *pmap_pte_quick(pmap *pm, vm_offset_t va);
// The physical address behind va by the current address space's self-map,
// 0 when nothing maps it; for kernel addresses the same in every space.
inline vm_paddr_t
pmap_kextract(vm_offset_t va)
{
	pd_entry_t de = *PTD_entry(pdir_slot(va));
	if (de == 0 || (de & PG_PS))
		return pmap_entry_to_pa(de, 0, va);
	return pmap_entry_to_pa(de, *vtopte(va), va);
}
vm_paddr_t pmap_extract(pmap *pm, vm_offset_t va);
// What pmap_extract gives for the kernel pmap, inline for kernel
// addresses: the allocator asks it on every free.
inline vm_paddr_t
pmap_kernel_extract(vm_offset_t va)
{
	return va >= KERNBASE ? pmap_kextract(va) : pmap_extract(&kernel_pmap_store, va);
}
// The physical address behind a kernel address; panics when none is.
vm_paddr_t kvtop(vm_offset_t va);
void *pmap_kenter_temporary(vm_paddr_t pa, int i);
void *pmap_mapdev(vm_paddr_t pa, vm_size_t size);
void pmap_unmapdev(vm_offset_t va, vm_size_t size);
// Loads pm for td; pmap_activate passes the pmap of td's address space.
void pmap_activate_pmap(thread *td, pmap *pm);

// Shared by the pmap files. Page-table pages: flags PT_WAITOK may drop and
// retake the page-queue and pmap locks to wait for memory.
enum : int { PT_NOWAIT = 0x1, PT_WAITOK = 0x2 };
vm_page *pde_page(pd_entry_t pde);
vm_page *pmap_allocpte(pmap *pm, vm_offset_t va, int flags);
int pmap_unwire_pte_hold(pmap *pm, vm_page *m);
int pmap_unuse_pt(pmap *pm, vm_offset_t va);
bool pmap_is_current(pmap *pm);
bool pmap_track_modified(vm_offset_t va);
pv_entry *get_pv_entry();
void free_pv_entry(pv_entry *pv);
// Links a pv entry already taken from the pool; never fails.
void pmap_insert_pv(pmap *pm, vm_offset_t va, vm_page *m, pv_entry *pv);
// Panics when the pool is exhausted.
void pmap_insert_entry(pmap *pm, vm_offset_t va, vm_page *m);
// Unlinks pv from m's list and its pmap's list without freeing it.
void pmap_unlink_pv(pv_entry *pv, vm_page *m);
void pmap_remove_entry(pmap *pm, vm_page *m, vm_offset_t va);

inline long pmap_resident_count(const pmap *pm) { return pm->resident_pages; }
inline long pmap_wired_count(const pmap *pm) { return pm->wired_pages; }

} // namespace kernel
