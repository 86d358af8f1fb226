// Mapping files, devices and anonymous memory: the mmap system calls, the
// common mapping routine and the lookup of a file's or device's object.

#include "sys/mman.h"

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/kernel.h"
#include "sys/kuackmem.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

// Turns a mapping request into a map entry with the right object behind it. mmap checks the user's
// arguments, chooses an address hint, resolves the descriptor to a vnode and works out the highest
// protection allowed, then calls vm_mmap; ommap translates older arguments and goes the same way.
// vm_mmap finds the object first, clears a fixed range next and inserts last, giving back the
// object reference if the insertion fails. The variable here caps the entries of a map; it is set
// at boot from the size of kernel memory, and zero turns the cap off.
int max_proc_mmap;
SYSCTL_INT(_vm, OID_AUTO, max_proc_mmap, CTLFLAG_RW, &max_proc_mmap, 0,
    "Maximum number of memory-mapped files per process");

int
default_rtl_mmap_check(pid_t)
{
	return 0;
}

// A replaceable hook that mmap asks first; a non-zero answer makes the call fail with EINVAL.
rtl_mmap_check_t rtl_mmap_check = default_rtl_mmap_check;

void
vmmapentry_rsrc_init(void *)
{
	// One hundredth of the entries that would fill kernel memory.
	max_proc_mmap = int(vm_kmem_size / 6800);
}
SYSINIT(vmmersrc, SI_SUB_KVM_RSRC, SI_ORDER_FIRST, vmmapentry_rsrc_init, nullptr);

namespace {

// An open-file flag: a POSIX shared-memory object.
constexpr u_int FPOSIXSHM = 0x100;

constexpr vm_offset_t
round_up(vm_offset_t x)
{
	// A value in the last page of the address space wraps to 0, which vm_mmap relies on to detect
	// an oversized length.
	return (x + PAGE_MASK) & ~vm_offset_t(PAGE_MASK);
}

int
map_result(int rv)
{
	switch (rv) {
	case KERN_SUCCESS:
		return 0;
	case KERN_INVALID_ADDRESS:
	case KERN_NO_SPACE:
		return ENOMEM;
	case KERN_PROTECTION_FAILURE:
		return EACCES;
	default:
		return EINVAL;
	}
}

} // namespace

int
vm_mmap(vm_map *map, vm_offset_t *addr, vm_size_t size, vm_prot_t prot, vm_prot_t maxprot,
    int flags, int handle_type, void *handle, vm_ooffset_t foff)
{
	thread *td = curthread;
	// An empty request succeeds without touching the map or *addr.
	if (size == 0)
		return 0;
	if ((flags & (MAP_NOCORE | MAP_CORE)) == (MAP_NOCORE | MAP_CORE))
		return EINVAL;
	size = round_up(size);
	if (size == 0)
		return EINVAL;
	{
		proc *p = td->td_proc;
		mtx_guard g(&p->p_mtx);
		// Both sides are widened to 64 bits so that the sum cannot wrap below the limit.
		if (uint64_t(map->size) + size > uint64_t(lim_cur(p, RLIMIT_VMEM)))
			return ENOMEM;
	}
	if (foff & PAGE_MASK)
		return EINVAL;
	// Without MAP_FIXED the address is a hint and may be rounded; with it the address is a demand,
	// so a misaligned one is refused.
	bool fitit = (flags & MAP_FIXED) == 0;
	if (fitit)
		*addr = round_up(*addr);
	else if (*addr & PAGE_MASK)
		return EINVAL;

	// The object is found before a fixed range is cleared, so that a
	// refused mapping leaves the old one in place.
	vm_object_t object = nullptr;
	int error = 0;
	switch (handle_type) {
	case VM_MMAP_VNODE:
		error = vm_mmap_vnode(td, size, prot, &maxprot, &flags,
		    static_cast<vnode *>(handle), foff, &object);
		break;
	case VM_MMAP_DEVICE:
		error = vm_mmap_cdev(td, size, prot, &maxprot, &flags,
		    static_cast<cdev *>(handle), foff, &object);
		break;
	case VM_MMAP_ANON:
		if (handle == nullptr)
			break;
		[[fallthrough]];
	default:
		error = EINVAL;
	}
	if (error != 0)
		return error;

	int docow;
	// The lookups above receive &flags and may turn the request into an anonymous one, so this
	// test has to follow them.
	if (flags & MAP_ANON) {
		object = nullptr;
		docow = 0;
		if (handle == nullptr)
			foff = 0;
	} else {
		docow = MAP_PREFAULT_PARTIAL;
	}
	if ((flags & (MAP_ANON | MAP_SHARED)) == 0)
		docow |= MAP_COPY_ON_WRITE;
	if (flags & MAP_NOSYNC)
		docow |= MAP_DISABLE_SYNCER;
	if (flags & MAP_NOCORE)
		docow |= MAP_DISABLE_COREDUMP;
	if (flags & MAP_CORE)
		docow |= MAP_ENABLE_COREDUMP;
	if (flags & MAP_PHYSCONTIG) {
		// Contiguous memory needs the superuser, enough contiguous pages and an anonymous mapping.
		// On refusal the object reference must be given back, since no entry has taken it over.
		if ((error = suser(td)) == 0) {
			if (long(atop(size)) > long(vm_phys_contig_count))
				error = ENOMEM;
			else if ((flags & MAP_ANON) == 0)
				error = EINVAL;
		}
		if (error != 0) {
			vm_object_deallocate(object);
			return error;
		}
		docow |= MAP_PHYS_CONTIG;
	}
	if (prot & VM_PROT_READ)
		prot |= VM_PROT_EXECUTE;
	if (maxprot & VM_PROT_READ)
		maxprot |= VM_PROT_EXECUTE;

	// A fixed mapping replaces whatever was in its range.
	if (!fitit)
		(void)vm_map_remove(map, *addr, *addr + size);
	else
		*addr = pmap_addr_hint(object, *addr, size);

	int rv;
	if (flags & MAP_STACK)
		rv = vm_map_stack(map, *addr, size, prot, maxprot, docow | MAP_STACK_GROWS_DOWN);
	else
		rv = vm_map_find(map, object, foff, addr, size, fitit, prot, maxprot, docow);
	if (rv != KERN_SUCCESS) {
		// A successful insertion keeps the object reference, so it is dropped only on failure.
		vm_object_deallocate(object);
	} else if (*addr + size < *addr || *addr + size > USER_MMAP_TOP) {
		(void)vm_map_remove(map, *addr, *addr + size);
		if (td->td_proc != nullptr && td->td_proc->p_vmspace != nullptr &&
		    map == &td->td_proc->p_vmspace->vm_map) {
			kushmem_reattach(td->td_proc);
			kuackmem_reattach(td->td_proc);
		}
		rv = KERN_NO_SPACE;
	} else if (flags & MAP_SHARED) {
		// Marks the range so that vmspace_fork shares it with the child instead of copying it. If
		// that fails, the mapping is withdrawn.
		rv = vm_map_inherit(map, *addr, *addr + size, VM_INHERIT_SHARE);
		if (rv != KERN_SUCCESS)
			(void)vm_map_remove(map, *addr, *addr + size);
	}
	if (rv == KERN_SUCCESS && (map->flags & MAP_WIREFUTURE))
		(void)vm_map_wire(map, *addr, *addr + size, VM_MAP_WIRE_USER | VM_MAP_WIRE_NOHOLES);
	return map_result(rv);
}

int
mmap(thread *td, mmap_args *uap)
{
	proc *p = td->td_proc;
	if (rtl_mmap_check(p->p_pid) != 0)
		return EINVAL;
	vm_offset_t addr = vm_offset_t(uap->addr.addr());
	vm_size_t len = uap->len;
	vm_prot_t prot = vm_prot_t(uap->prot & VM_PROT_ALL);
	int flags = uap->flags;
	int64_t pos = uap->pos;
	// Seen as a signed 32-bit number, a length of 2 GB or more is negative and is refused.
	if (int32_t(len) < 0)
		return EINVAL;
	if ((flags & MAP_ANON) && uap->fd != -1)
		return EINVAL;
	if (flags & MAP_STACK) {
		if (uap->fd != -1 ||
		    (prot & (VM_PROT_READ | VM_PROT_WRITE)) != (VM_PROT_READ | VM_PROT_WRITE))
			return EINVAL;
		flags |= MAP_ANON;
		pos = 0;
	}
	// The file position is cut to a page boundary and the remainder is added back to the result.
	// Position 0x1234 with length 0x100 maps one page from 0x1000 and returns the mapped address
	// plus 0x234.
	vm_size_t pageoff = vm_size_t(pos & PAGE_MASK);
	pos -= pageoff;
	vm_size_t size = round_up(len + pageoff);
	vmspace *vms = p->p_vmspace;
	vm_map *map = &vms->vm_map;
	if (flags & MAP_FIXED) {
		// A fixed address must have the same offset within its page as the file position; only
		// then is it aligned after this subtraction.
		addr -= pageoff;
		if ((addr & PAGE_MASK) || addr < vm_map_min(map) || addr + size < addr ||
		    addr + size > USER_MMAP_TOP)
			return EINVAL;
	} else {
		mtx_guard g(&p->p_mtx);
		uint64_t text = round_up(vms->vmspace_text_addr);
		// With data at 0x8050000 and a maximum of 512 MB, a hint of zero or one between text and
		// heap becomes 0x28050000. The 64-bit sum keeps an unlimited heap from wrapping.
		uint64_t heap = uint64_t(vms->vmspace_data_addr) +
		    uint64_t(lim_max(p, RLIMIT_DATA));
		heap = (heap + PAGE_MASK) & ~uint64_t(PAGE_MASK);
		// Past the heap's largest extent, so that the heap can grow;
		// a limit beyond the map leaves the hint alone.
		if (heap < vm_map_max(map) && (addr == 0 || (addr >= text && addr < heap)))
			addr = vm_offset_t(heap);
	}

	vm_prot_t maxprot;
	void *handle = nullptr;
	int handle_type = VM_MMAP_ANON;
	file *fp = nullptr;
	if (flags & MAP_ANON) {
		maxprot = VM_PROT_ALL;
		pos = 0;
	} else {
		// The file reference taken here has to be dropped on each path out. It is kept until
		// vm_mmap returns, because the vnode is reached through it.
		int error = fget(td, uap->fd, &fp);
		if (error != 0)
			return error;
		if (fp->f_type != DTYPE_VNODE || fp->f_data == nullptr) {
			(void)fdrop(fp, td);
			return EINVAL;
		}
		// A device's file keeps its device in f_data; the vnode is
		// always f_vnode.
		auto *vp = fp->f_vnode != nullptr ? fp->f_vnode : static_cast<vnode *>(fp->f_data);
		bool noexec, chrdev;
		vm_mmap_vnode_kind(vp, &noexec, &chrdev);
		if (fp->f_flag & FPOSIXSHM)
			flags |= MAP_NOSYNC;
		maxprot = noexec ? VM_PROT_NONE : VM_PROT_EXECUTE;
		error = 0;
		if (!(fp->f_flag & FREAD)) {
			// On this processor a page that can be written or run can
			// be read, and a private page starts as the file's: without
			// read access only an inaccessible mapping.
			maxprot = VM_PROT_NONE;
			if (prot != VM_PROT_NONE)
				error = EACCES;
		} else {
			maxprot |= VM_PROT_READ;
			if (flags & MAP_SHARED) {
				if (fp->f_flag & FWRITE)
					maxprot |= VM_PROT_WRITE;
				else if (prot & VM_PROT_WRITE)
					error = EACCES;
			} else if (!chrdev || (fp->f_flag & FWRITE)) {
				maxprot |= VM_PROT_WRITE;
			}
		}
		if (error != 0) {
			(void)fdrop(fp, td);
			return error;
		}
		handle = vp;
		handle_type = VM_MMAP_VNODE;
	}
	int error = 0;
	// The cap is scaled by the number of references, so processes sharing one address space each
	// bring their own allowance.
	if (max_proc_mmap != 0 && map->nentries >= max_proc_mmap * vms->vmspace_refs)
		error = ENOMEM;
	else
		error = vm_mmap(map, &addr, size, prot, maxprot, flags, handle_type, handle,
		    vm_ooffset_t(pos));
	if (error == 0)
		td->td_retval[0] = register_t(addr + pageoff);
	if (fp != nullptr)
		(void)fdrop(fp, td);
	return error;
}

int
ommap(thread *td, ommap_args *uap)
{
	static constexpr int cvtbsdprot[8] = {0, 4, 2, 6, 1, 5, 3, 7};
	mmap_args nargs{};
	nargs.addr = uap->addr;
	nargs.len = size_t(uap->len);
	// Only three bits are used as the index, so it stays inside the eight-element table.
	nargs.prot = cvtbsdprot[uap->prot & 0x7];
	int flags = 0;
	if (uap->flags & OMAP_ANON)
		flags |= MAP_ANON;
	if (uap->flags & OMAP_COPY)
		flags |= MAP_PRIVATE;
	// Anything not asked to be shared becomes private, whether or not OMAP_COPY was given.
	if (uap->flags & OMAP_SHARED)
		flags |= MAP_SHARED;
	else
		flags |= MAP_PRIVATE;
	if (uap->flags & OMAP_FIXED)
		flags |= MAP_FIXED;
	nargs.flags = flags;
	nargs.fd = uap->fd;
	nargs.pos = int64_t(uap->pos);
	return mmap(td, &nargs);
}

} // namespace kernel
