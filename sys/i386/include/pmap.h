#pragma once
// The i386 physical map: the per-page part of a page record (its list of
// mappings) and the physical-map record of an address space.

#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct pmap;

// One mapping of a managed page: on the page's list and on its pmap's list.
struct pv_entry {
	pmap *pv_pmap;
	vm_offset_t pv_va;
	tailq_entry<pv_entry> pv_list;	// in the page's md_page
	tailq_entry<pv_entry> pv_plist;	// in the pmap's pm_pvlist
};

// Per-page machine part; set up by pmap_page_init.
struct md_page {
	int pv_list_count;
	tailq_head<pv_entry, &pv_entry::pv_list> pv_list;
};

struct pmap_statistics {
	long resident_count;	// pages mapped
	long wired_count;	// pages wired
};

struct pmap {
	mtx pm_mtx;
	uint32_t *pm_pdir;	// kernel virtual address of the page directory
	tailq_head<pv_entry, &pv_entry::pv_plist> pm_pvlist;
	u_int pm_active;	// CPUs that have this pmap loaded
	pmap_statistics pm_stats;
	tailq_entry<pmap> pm_list;	// in the list of all pmaps
};

} // namespace kernel
