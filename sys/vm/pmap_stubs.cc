// Stand-ins for the physical-map interface on i386 until the machine's
// physical map is linked in. They are weak: its definitions replace them.
// Nothing calls the VM core at boot yet, so reaching one is a bug.

#include "sys/systm.h"
#include "vm/pmap.h"

namespace kernel {

// Defines the pmap symbols that the VM code refers to, so that it links with no physical map
// present. The variables are plain zero-initialised storage that can be read without complaint,
// while the functions pass through nopmap, which panics with the name of the one called. Weak
// linkage works symbol by symbol: a strong definition elsewhere in the link wins without a
// duplicate-symbol error.
[[gnu::weak]] pmap kernel_pmap_store;
[[gnu::weak]] vm_offset_t kernel_vm_end;
[[gnu::weak]] vm_offset_t virtual_avail;
[[gnu::weak]] vm_offset_t virtual_end;
[[gnu::weak]] int pmap_pagedaemon_waken;

namespace {
// Because this never returns, stubs with a result, such as pmap_extract, need no return statement.
[[noreturn]] void
nopmap(const char *fn)
{
	panic("%s: no physical map", fn);
}
} // namespace

// The parameter list arrives with its own parentheses, so its commas stay inside one macro
// argument. STUB(void, pmap_init, ()) panics with "pmap_init: no physical map".
#define STUB(ret, name, args) [[gnu::weak]] ret name args { nopmap(#name); }

// Parameter types must match vm/pmap.h: a different list would define a new overload and leave the
// declared function undefined.
STUB(void, pmap_init, ())
STUB(void, pmap_init2, ())
STUB(void, pmap_pinit, (pmap_t))
STUB(void, pmap_pinit0, (pmap_t))
STUB(void, pmap_release, (pmap_t))
STUB(void, pmap_growkernel, (vm_offset_t))
STUB(vm_offset_t, pmap_map, (vm_offset_t *, vm_paddr_t, vm_paddr_t, int))
STUB(void, pmap_activate, (thread *))
STUB(vm_offset_t, pmap_addr_hint, (vm_object_t, vm_offset_t, vm_size_t))
STUB(void, pmap_change_wiring, (pmap_t, vm_offset_t, bool))
STUB(void, pmap_copy, (pmap_t, pmap_t, vm_offset_t, vm_size_t, vm_offset_t))
STUB(void, pmap_enter, (pmap_t, vm_offset_t, vm_page_t, vm_prot_t, bool))
STUB(vm_page_t, pmap_enter_quick, (pmap_t, vm_offset_t, vm_page_t, vm_prot_t, vm_page_t))
STUB(vm_paddr_t, pmap_extract, (pmap_t, vm_offset_t))
STUB(vm_page_t, pmap_extract_and_hold, (pmap_t, vm_offset_t, vm_prot_t))
STUB(bool, pmap_is_prefaultable, (pmap_t, vm_offset_t))
STUB(int, pmap_mincore, (pmap_t, vm_offset_t))
STUB(void, pmap_object_init_pt, (pmap_t, vm_offset_t, vm_object_t, vm_pindex_t, vm_size_t))
STUB(void, pmap_protect, (pmap_t, vm_offset_t, vm_offset_t, vm_prot_t))
STUB(void, pmap_remove, (pmap_t, vm_offset_t, vm_offset_t))
STUB(void, pmap_remove_pages, (pmap_t, vm_offset_t, vm_offset_t))
STUB(bool, pmap_page_exists_quick, (pmap_t, vm_page_t))
STUB(void, pmap_kenter, (vm_offset_t, vm_paddr_t))
STUB(void, pmap_kremove, (vm_offset_t))
STUB(void, pmap_qenter, (vm_offset_t, vm_page_t *, int))
STUB(void, pmap_qremove, (vm_offset_t, int))
STUB(void, pmap_page_init, (vm_page_t))
STUB(void, pmap_page_protect, (vm_page_t, vm_prot_t))
STUB(void, pmap_remove_all, (vm_page_t))
STUB(bool, pmap_is_modified, (vm_page_t))
STUB(void, pmap_clear_modify, (vm_page_t))
STUB(void, pmap_clear_reference, (vm_page_t))
STUB(int, pmap_ts_referenced, (vm_page_t))
STUB(void, pmap_zero_page, (vm_page_t))
STUB(void, pmap_zero_page_area, (vm_page_t, int, int))
STUB(void, pmap_zero_page_idle, (vm_page_t))
STUB(void, pmap_copy_page, (vm_page_t, vm_page_t))

} // namespace kernel
