// The start-up tables and the kernel's fixed-purpose submaps: the clean
// map holding the buffer and pager maps, the exec map and the pipe map.

#include "sys/buf.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "machine/memsize.h"
#include "machine/param.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"
#include "vm/vm_pager.h"

namespace kernel {

namespace {

constexpr vm_size_t BUF_KVA = 16 * 1024;	// per buffer of buffer_map
constexpr vm_size_t SWBUF_KVA = 128 * 1024;	// per pager buffer of pager_map
constexpr vm_size_t EXEC_KVA = 256 * 1024 + 3 * PAGE_SIZE;	// per exec_map entry

// Lays the tables out from base (0: sizing only); returns their end. The
// callout wheel is laid out only when it does not run yet: before this
// point callouts may already have made it from malloc.
vm_offset_t
lay_out_tables(vm_offset_t base, long pages, bool wheel)
{
	vm_offset_t v = base;
	if (wheel)
		v = reinterpret_cast<vm_offset_t>(
		    kern_timeout_callwheel_alloc(reinterpret_cast<void *>(v)));
	return kern_vfs_bio_buffer_alloc(v, pages);
}

} // namespace

void
vm_ksubmap_init(kva_md_info *kmi)
{
	bool wheel = callwheel == nullptr;
	long kmap_pages = long(atop(vm_map_max(kernel_map) - vm_map_min(kernel_map)));
	long pages = physmem < kmap_pages ? physmem : kmap_pages;

	vm_size_t size = vm_size_t(lay_out_tables(0, pages, wheel));
	vm_offset_t firstaddr = size == 0 ? 0 : kmem_alloc(kernel_map, round_page(size));
	if (size != 0 && firstaddr == 0)
		panic("startup: no room for tables");
	if (lay_out_tables(firstaddr, pages, wheel) != firstaddr + size)
		panic("startup: table size inconsistency");

	vm_size_t bufkva = vm_size_t(nbuf) * BUF_KVA;
	vm_size_t swkva = vm_size_t(nswbuf) * SWBUF_KVA;
	// The clean submap lives only as an entry of the kernel map.
	vm_map *clean_submap = kmem_suballoc(kernel_map, &kmi->clean_map_start, &kmi->clean_map_end,
	    bufkva + swkva);
	buffer_map = kmem_suballoc(clean_submap, &kmi->buffer_map_start, &kmi->buffer_map_end, bufkva);
	buffer_map->system_map = 1;
	pager_map = kmem_suballoc(clean_submap, &kmi->pager_map_start, &kmi->pager_map_end, swkva);
	pager_map->system_map = 1;
	vm_offset_t minaddr, maxaddr;
	exec_map = kmem_suballoc(kernel_map, &minaddr, &maxaddr,
	    vm_size_t(exec_map_entries) * EXEC_KVA);
	pipe_map = kmem_suballoc(kernel_map, &minaddr, &maxaddr, vm_size_t(maxpipekva));

	if (wheel)
		kern_timeout_callwheel_init();
}

} // namespace kernel
