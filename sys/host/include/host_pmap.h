#pragma once
// Host machine: the recording fake physical map and the host page array.
//
// Physical memory [0, size) is a zeroed host buffer (host_phys_init), so
// page contents can be read and written by tests; pmap_map hands out host
// addresses inside it as "kernel virtual" addresses. Every pmap call is
// recorded in order; mappings entered by pmap_enter are kept per pmap so
// that removals, protection changes and lookups behave.

#include <cstdint>
#include <vector>

#include "vm/pmap.h"
#include "vm/vm_page.h"

namespace kernel {

enum class host_pmap_op {
	enter, enter_quick, remove, remove_pages, protect, page_protect,
	remove_all, is_modified, clear_modify, clear_reference, ts_referenced,
	zero_page, zero_page_area, zero_page_idle, copy_page, qenter, qremove,
	kenter, kremove, map, page_init, growkernel, init, init2, pinit,
	release, copy, object_init_pt, change_wiring,
};

struct host_pmap_call {
	host_pmap_op op;
	pmap *pm;		// or none
	vm_offset_t va;		// start (or the only address)
	vm_offset_t eva;	// end of a range, or a count
	vm_paddr_t pa;		// the page's physical address, when a page is named
	int prot;
	int arg;		// wired, offset, size ... by operation
};

// Makes physical memory [0, size) a fresh zeroed buffer and forgets every
// recorded call and mapping.
void host_phys_init(vm_paddr_t size);
// The host address of physical address pa (which must lie in the buffer).
void *host_phys_addr(vm_paddr_t pa);

const std::vector<host_pmap_call> &host_pmap_calls();
// Number of recorded calls of one operation, optionally naming one page.
int host_pmap_count(host_pmap_op op, vm_page_t m = nullptr);
void host_pmap_clear_calls();

// The hardware bits the fake reports for a page.
void host_pmap_set_modified(vm_page_t m, bool modified);
void host_pmap_set_referenced(vm_page_t m, int count);
// Mappings of a page recorded by pmap_enter and not yet removed.
int host_pmap_mappings(vm_page_t m);

} // namespace kernel
