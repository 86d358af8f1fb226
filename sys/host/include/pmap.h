#pragma once
// The host machine's physical map: a recording fake (sys/host/host_pmap.cc).
// There are no page tables; a pmap is a table of recorded mappings so that
// tests can see what the VM asked of the machine layer.

#include "sys/mutex.h"
#include "sys/types.h"

namespace kernel {

struct md_page {
	int pv_list_count;	// mappings of the page recorded by the fake
	int md_modified;	// the fake's modified bit, set by tests
	int md_referenced;	// the fake's referenced count, set by tests
};

struct pmap_statistics {
	long resident_count;
	long wired_count;
};

struct pmap {
	mtx pm_mtx;
	pmap_statistics pm_stats;
	int pm_id;	// identifies the pmap in the call record
};

// The crash-dump window: slot i shows a copy of the physical page entered
// there (the host has no page tables to alias it with).
void *pmap_kenter_temporary(vm_paddr_t pa, int i);

extern pmap kernel_pmap_store;
vm_paddr_t pmap_extract(pmap *pm, vm_offset_t va);
// What pmap_extract gives for the kernel pmap (the real machine reads
// kernel addresses inline).
inline vm_paddr_t
pmap_kernel_extract(vm_offset_t va)
{
	return pmap_extract(&kernel_pmap_store, va);
}

inline long pmap_resident_count(const pmap *pm) { return pm->pm_stats.resident_count; }
inline long pmap_wired_count(const pmap *pm) { return pm->pm_stats.wired_count; }

} // namespace kernel
