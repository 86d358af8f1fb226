// The map file: one line per entry of a process's address map, with its
// resident page counts, the object's type and sharing, and the file behind
// a vnode mapping. Read whole from offset 0 into the reader's transfer.

#include "fs/procfs/procfs.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "vm/pmap.h"
#include "vm/vm.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"

namespace kernel {

namespace {

// Prints a process's address map as text, one line per map entry, for a reader that is allowed to
// debug the process. The walk follows the map's entry list, asks two helpers how many pages are
// resident and how many count as private, and copies each line out before the next is built.
// Nothing is kept between calls, so each read at offset 0 walks the map afresh.
constexpr int MEBUFFERSIZE = 256;

int
resident_in(pmap *pm, vm_offset_t start, vm_offset_t end)
{
	int n = 0;
	for (vm_offset_t addr = start; addr < end; addr += PAGE_SIZE)
		if (pmap_extract(pm, addr) != 0)
			n++;
	return n;
}

int
private_resident(vm_map_entry *entry, vm_object *obj, int resident)
{
	if (obj == nullptr || !(obj->flags & OBJ_ONEMAPPING))
		return 0;
	if (obj->ref_count == 1)
		return obj->resident_page_count;
	// Page indexes count from the start of the object: with 4096-byte pages, offset 8192 and a
	// 16384-byte entry give first 2 and last 6, so indexes 2 to 5 count.
	vm_pindex_t first = vm_pindex_t(entry->offset / PAGE_SIZE);
	vm_pindex_t last = first + (entry->end - entry->start) / PAGE_SIZE;
	int n = 0;
	mtx_guard g(&vm_page_queue_mtx);
	// The walk stops at the entry's own resident count, so the result cannot exceed it.
	for (vm_page *m = obj->page_list.first(); m != nullptr && n < resident;
	    m = obj->page_list.next(m)) {
		if (m->pindex >= first && m->pindex < last)
			n++;
	}
	return n;
}

} // namespace

int
procfs_doprocmap(thread *td, proc *p, pfs_tree_node *, sbuf *, uio *uio)
{
	mtx_lock(&p->p_mtx);
	int error = p_candebug(td, p);
	mtx_unlock(&p->p_mtx);
	if (error != 0)
		return error;
	if (uio->uio_rw != UIO_READ)
		return EOPNOTSUPP;
	// Any later offset reads as end of file, so a reader has to take the map in one transfer.
	if (uio->uio_offset != 0)
		return 0;
	vmspace *vm = p->p_vmspace;
	if (vm == nullptr)
		return 0;
	vm_map *map = &vm->vm_map;
	pmap *pm = vmspace_pmap(vm);
	bool own = td->td_proc->p_vmspace == vm;
	if (!own)
		vm_map_lock_read(map);
	char mebuffer[MEBUFFERSIZE];
	for (vm_map_entry *entry = map->header.next; entry != &map->header && uio->uio_resid > 0;
	    entry = entry->next) {
		if (entry->eflags & MAP_ENTRY_IS_SUB_MAP)
			continue;
		vm_object *obj = entry->object.vm_object;
		int resident = 0, privateresident = 0, ref_count = 0, shadow_count = 0, flags = 0;
		const char *type = "none";
		const char *fullpath = "-";
		char *freepath = nullptr;
		if (obj != nullptr) {
			resident = resident_in(pm, entry->start, entry->end);
			privateresident = private_resident(entry, obj, resident);
			vm_object *lobj = obj;
			// Type and file come from the bottom of the backing chain, while the counts and flags
			// come from the top object: a private copy over a file still shows as vnode.
			while (lobj->backing_object != nullptr)
				lobj = lobj->backing_object;
			switch (lobj->type) {
			case OBJT_SWAP:
				type = "swap";
				break;
			case OBJT_VNODE: {
				type = "vnode";
				auto *vp = static_cast<vnode *>(lobj->handle);
				char *path;
				if (vp != nullptr && vn_fullpath(td, vp, &path, &freepath) == 0)
					fullpath = path;
				break;
			}
			case OBJT_DEVICE:
				type = "device";
				break;
			default:
				type = "default";
				break;
			}
			ref_count = obj->ref_count;
			shadow_count = obj->shadow_count;
			flags = obj->flags;
		}
		int len = snprintf(mebuffer, sizeof(mebuffer),
		    "0x%lx 0x%lx %d %d %p %s%s%s %d %d 0x%x %s %s %s %s\n",
		    u_long(entry->start), u_long(entry->end), resident, privateresident,
		    static_cast<void *>(obj),
		    (entry->protection & VM_PROT_READ) ? "r" : "-",
		    (entry->protection & VM_PROT_WRITE) ? "w" : "-",
		    (entry->protection & VM_PROT_EXECUTE) ? "x" : "-",
		    ref_count, shadow_count, flags,
		    (entry->eflags & MAP_ENTRY_COW) ? "COW" : "NCOW",
		    (entry->eflags & MAP_ENTRY_NEEDS_COPY) ? "NC" : "NNC", type, fullpath);
		// The path may lie in this buffer, so it is freed only after the line is formatted.
		if (freepath != nullptr)
			free(freepath, M_TEMP);
		// snprintf returns the length the full line would have had; 300 is held to 255 here, which
		// keeps the copy inside the buffer.
		if (len < 0 || len >= MEBUFFERSIZE)
			len = MEBUFFERSIZE - 1;
		// A line is not split: if it does not fit in what is left, the read ends with EFBIG.
		if (len > uio->uio_resid) {
			error = EFBIG;
			break;
		}
		error = uiomove(mebuffer, len, uio);
		if (error != 0)
			break;
	}
	if (!own)
		vm_map_unlock_read(map);
	return error;
}

} // namespace kernel
