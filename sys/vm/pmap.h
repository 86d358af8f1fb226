#pragma once
// The machine-independent interface of the physical map: what the VM asks
// of the machine layer. Each machine implements it (i386: the page tables;
// host: a recording fake for tests).
//
// Locking: calls on a page's mappings (pmap_page_protect, pmap_remove_all,
// pmap_is_modified, pmap_clear_modify, pmap_clear_reference,
// pmap_ts_referenced, pmap_enter_quick) are made with the page-queue mutex
// held; pmap_enter is called with the object unlocked (except for the
// kernel pmap from kmem_malloc).

#include "vm/vm.h"
#include "machine/pmap.h"

namespace kernel {

struct thread;

extern pmap kernel_pmap_store;
#define kernel_pmap (&::kernel::kernel_pmap_store)

extern vm_offset_t kernel_vm_end;	// end of the range covered by kernel page tables
extern vm_offset_t virtual_avail;	// first free kernel virtual address
extern vm_offset_t virtual_end;		// last kernel virtual address for the VM
extern int pmap_pagedaemon_waken;	// set when mapping entries run short

// Start-up.
void pmap_init();
void pmap_init2();
void pmap_pinit(pmap_t pmap);
void pmap_pinit0(pmap_t pmap);
void pmap_release(pmap_t pmap);
void pmap_growkernel(vm_offset_t addr);
// Maps [start, end) at *virt for the kernel and advances *virt past it;
// returns the first virtual address.
vm_offset_t pmap_map(vm_offset_t *virt, vm_paddr_t start, vm_paddr_t end, int prot);

// Address spaces.
void pmap_activate(thread *td);
vm_offset_t pmap_addr_hint(vm_object_t object, vm_offset_t addr, vm_size_t size);
void pmap_change_wiring(pmap_t pmap, vm_offset_t va, bool wired);
void pmap_copy(pmap_t dst_pmap, pmap_t src_pmap, vm_offset_t dst_addr,
    vm_size_t len, vm_offset_t src_addr);
void pmap_enter(pmap_t pmap, vm_offset_t va, vm_page_t m, vm_prot_t prot, bool wired);
vm_page_t pmap_enter_quick(pmap_t pmap, vm_offset_t va, vm_page_t m,
    vm_prot_t prot, vm_page_t mpte);
vm_paddr_t pmap_extract(pmap_t pmap, vm_offset_t va);
vm_page_t pmap_extract_and_hold(pmap_t pmap, vm_offset_t va, vm_prot_t prot);
bool pmap_is_prefaultable(pmap_t pmap, vm_offset_t va);
int pmap_mincore(pmap_t pmap, vm_offset_t va);
void pmap_object_init_pt(pmap_t pmap, vm_offset_t addr, vm_object_t object,
    vm_pindex_t pindex, vm_size_t size);
void pmap_protect(pmap_t pmap, vm_offset_t sva, vm_offset_t eva, vm_prot_t prot);
void pmap_remove(pmap_t pmap, vm_offset_t sva, vm_offset_t eva);
void pmap_remove_pages(pmap_t pmap, vm_offset_t sva, vm_offset_t eva);
bool pmap_page_exists_quick(pmap_t pmap, vm_page_t m);

// Kernel windows without pmap bookkeeping.
void pmap_kenter(vm_offset_t va, vm_paddr_t pa);
void pmap_kremove(vm_offset_t va);
void pmap_qenter(vm_offset_t va, vm_page_t *pages, int count);
void pmap_qremove(vm_offset_t va, int count);

// One page and all its mappings.
void pmap_page_init(vm_page_t m);
void pmap_page_protect(vm_page_t m, vm_prot_t prot);
void pmap_remove_all(vm_page_t m);
bool pmap_is_modified(vm_page_t m);
void pmap_clear_modify(vm_page_t m);
void pmap_clear_reference(vm_page_t m);
int pmap_ts_referenced(vm_page_t m);

// Page contents.
void pmap_zero_page(vm_page_t m);
void pmap_zero_page_area(vm_page_t m, int off, int size);
void pmap_zero_page_idle(vm_page_t m);
void pmap_copy_page(vm_page_t src, vm_page_t dst);

} // namespace kernel
