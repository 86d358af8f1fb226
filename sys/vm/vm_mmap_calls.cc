// The address-space calls beside mmap: unmapping, protection, inheritance,
// advice, residency, wiring, syncing and the data segment.

#include "sys/mman.h"

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "sys/vmmeter.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"
#include "vm/vm_param.h"

namespace kernel {

namespace {

// mincore's answers for a page found in the object rather than the
// physical map: resident, dirty, referenced.
constexpr int MINCORE_OBJ_INCORE = 0x1, MINCORE_OBJ_REFERENCED = 0x8,
	MINCORE_OBJ_MODIFIED = 0x10;

constexpr vm_offset_t
trunc_pg(vm_offset_t x)
{
	return x & ~vm_offset_t(PAGE_MASK);
}

// A user range rounded outward to pages; false when it wraps.
bool
page_range(vm_offset_t addr, vm_size_t len, vm_offset_t *start, vm_offset_t *end)
{
	// Address 0x1ffc with length 8 touches two pages and gives 0x1000 to 0x3000. A zero length
	// gives an empty range on a page boundary but one whole page elsewhere.
	vm_offset_t pageoff = addr & PAGE_MASK;
	vm_offset_t s = addr - pageoff;
	uint64_t size = (uint64_t(len) + pageoff + PAGE_MASK) & ~uint64_t(PAGE_MASK);
	uint64_t e = uint64_t(s) + size;
	// An end of exactly 4 GB is refused too, as it does not fit the 32-bit result.
	if (e > 0xffffffffull)
		return false;
	*start = s;
	*end = vm_offset_t(e);
	return true;
}

vm_map *
map_of(thread *td)
{
	return &td->td_proc->p_vmspace->vm_map;
}

int
map_result(int rv)
{
	switch (rv) {
	case KERN_SUCCESS:
		return 0;
	case KERN_PROTECTION_FAILURE:
		return EACCES;
	default:
		return EINVAL;
	}
}

// The data-segment warnings: each of the two messages at most once in 300
// seconds.
int32_t brk_exceeded_last, brk_reached_last;

void
brk_warn(int32_t *last, const char *fmt, proc *p, vm_offset_t used, rlim_t vmemlim)
{
	// The timestamp belongs to the message, not to the process, so one process's warning also
	// silences the same warning for others.
	if (time_second - *last <= 299)
		return;
	*last = time_second;
	kern_log(LOG_NOTICE, fmt, p->p_pid, p->p_comm, int(used / 1024),
	    (long long)(vmemlim / 1024));
}

} // namespace

int
munmap(thread *td, munmap_args *uap)
{
	if (uap->len == 0)
		return EINVAL;
	vm_offset_t start, end;
	if (!page_range(vm_offset_t(uap->addr.addr()), uap->len, &start, &end))
		return EINVAL;
	vm_map *map = map_of(td);
	if (start < vm_map_min(map) || end > USER_MMAP_TOP)
		return EINVAL;
	// The check and the deletion share one hold of the lock, so no hole can appear between them.
	// Asking for VM_PROT_NONE requires only that entries exist; a range with a hole is refused
	// whole.
	vm_map_lock(map);
	// Every page of the range must be mapped.
	if (!vm_map_check_protection(map, start, end, VM_PROT_NONE)) {
		vm_map_unlock(map);
		return EINVAL;
	}
	(void)vm_map_delete(map, start, end);
	vm_map_unlock(map);
	return 0;
}

int
mprotect(thread *td, mprotect_args *uap)
{
	vm_offset_t start, end;
	if (!page_range(vm_offset_t(uap->addr.addr()), uap->len, &start, &end))
		return EINVAL;
	vm_prot_t prot = vm_prot_t(uap->prot & VM_PROT_ALL);
	// Readable pages also become executable, matching what vm_mmap does for new mappings.
	if (prot & VM_PROT_READ)
		prot |= VM_PROT_EXECUTE;
	// The last argument selects the current protection rather than the maximum, so later calls may
	// raise it again up to that maximum.
	return map_result(vm_map_protect(map_of(td), start, end, prot, false));
}

int
minherit(thread *td, minherit_args *uap)
{
	vm_offset_t start, end;
	if (!page_range(vm_offset_t(uap->addr.addr()), uap->len, &start, &end))
		return EINVAL;
	return map_result(vm_map_inherit(map_of(td), start, end, vm_inherit_t(uap->inherit)));
}

int
madvise(thread *td, madvise_args *uap)
{
	// This advice concerns the whole process, so it is handled before the range is looked at and
	// the address is ignored. It needs the superuser.
	if (uap->behav == MADV_PROTECT) {
		if (int error = suser(td))
			return error;
		proc *p = td->td_proc;
		mtx_guard g(&p->p_mtx);
		p->p_flag |= P_PROTECTED;
		return 0;
	}
	// The unsigned cast turns a negative value into a large one, so a single comparison covers
	// both ends.
	if (u_int(uap->behav) > MADV_CORE)
		return EINVAL;
	vm_offset_t start, end;
	if (!page_range(vm_offset_t(uap->addr.addr()), uap->len, &start, &end))
		return EINVAL;
	vm_map *map = map_of(td);
	if (start < vm_map_min(map) || end > USER_MMAP_TOP)
		return EINVAL;
	if (vm_map_madvise(map, start, end, uap->behav) != KERN_SUCCESS)
		return EINVAL;
	return 0;
}

int
mincore(thread *td, mincore_args *uap)
{
	vm_offset_t addr = vm_offset_t(uap->addr.addr());
	vm_offset_t first = trunc_pg(addr);
	// The answer has one byte per page, counted from the page that holds addr; the end is rounded
	// up so that a partly covered last page gets a byte as well.
	uint64_t end64 = (uint64_t(addr) + uap->len + PAGE_MASK) & ~uint64_t(PAGE_MASK);
	if (end64 > USER_MMAP_TOP || end64 < first)
		return EINVAL;
	vm_offset_t end = vm_offset_t(end64);
	user_ptr<char> vec = uap->vec;
	vm_map *map = map_of(td);
	pmap_t pmap = vm_map_pmap(map);

	vm_offset_t cur = addr;
	long last;
	u_int timestamp;
	vm_map_entry *entry;
restart:
	last = -1;
	vm_map_lock_read(map);
	// Remembered so that, after the lock has been released, a change to the map can be noticed.
	timestamp = map->timestamp;
	if (!vm_map_lookup_entry(map, cur, &entry))
		entry = entry->next;
	for (vm_map_entry *cur_entry = entry;
	    cur_entry != &map->header && cur_entry->start < end; cur_entry = cur_entry->next) {
		if (cur_entry->eflags & MAP_ENTRY_IS_SUB_MAP)
			continue;
		vm_object *object = cur_entry->object.vm_object;
		if (object == nullptr)
			continue;
		vm_offset_t s = cur_entry->start > first ? cur_entry->start : first;
		vm_offset_t e = cur_entry->end < end ? cur_entry->end : end;
		for (vm_offset_t pg = trunc_pg(s > cur ? s : trunc_pg(cur)); pg < e; pg += PAGE_SIZE) {
			int mincoreinfo = pmap_mincore(pmap, pg);
			// No translation does not mean the page is out of memory: it may still sit in the
			// object, so that is asked next.
			if (mincoreinfo == 0) {
				// For an entry at 0x20000000 with offset 0x3000, address 0x20002000 lies at object
				// offset 0x5000, which is page index 5.
				vm_pindex_t pindex = OFF_TO_IDX(cur_entry->offset + (pg - cur_entry->start));
				VM_OBJECT_LOCK(object);
				vm_page_t m = vm_page_lookup(object, pindex);
				// A page without valid contents is reported as absent.
				if (m != nullptr && m->valid != 0) {
					mincoreinfo = MINCORE_OBJ_INCORE;
					mtx_lock(&vm_page_queue_mtx);
					if (m->dirty != 0 || pmap_is_modified(m))
						mincoreinfo |= MINCORE_OBJ_MODIFIED;
					// pmap_ts_referenced clears the hardware's reference bits as it reads them, so
					// the finding is saved in the page's flag for the page daemon to see.
					if ((m->flags & PG_REFERENCED) || pmap_ts_referenced(m) != 0) {
						vm_page_flag_set(m, PG_REFERENCED);
						mincoreinfo |= MINCORE_OBJ_REFERENCED;
					}
					mtx_unlock(&vm_page_queue_mtx);
				}
				VM_OBJECT_UNLOCK(object);
			}
			// Storing to user memory can fault, and that fault needs the map, so the lock is
			// released first. If the timestamp has moved on afterwards, the entry pointers may be
			// stale and the lookup is repeated.
			vm_map_unlock_read(map);
			long index = long((pg - first) >> PAGE_SHIFT);
			// Pages skipped since the last answer lie in holes or in entries without an object,
			// and get a zero. With answers for pages 0 and 4, bytes 1 to 3 are filled here.
			for (long i = last + 1; i < index; i++)
				if (subyte(vec + i, 0) != 0)
					return EFAULT;
			if (subyte(vec + index, mincoreinfo) != 0)
				return EFAULT;
			vm_map_lock_read(map);
			if (map->timestamp != timestamp) {
				vm_map_unlock_read(map);
				cur = pg + PAGE_SIZE;
				goto restart;
			}
			last = index;
			cur = pg + PAGE_SIZE;
		}
	}
	vm_map_unlock_read(map);
	{
		// Pages after the last one answered get zeros in the same way.
		long lastidx = long((end - first) >> PAGE_SHIFT) - 1;
		for (long i = last + 1; i <= lastidx; i++)
			if (subyte(vec + i, 0) != 0)
				return EFAULT;
	}
	vm_map_lock_read(map);
	if (map->timestamp != timestamp) {
		vm_map_unlock_read(map);
		goto restart;
	}
	vm_map_unlock_read(map);
	return 0;
}

int
mlock(thread *td, mlock_args *uap)
{
	if (int error = suser(td))
		return error;
	vm_offset_t addr = vm_offset_t(uap->addr.addr());
	vm_offset_t last = addr + uap->len;
	vm_offset_t start = trunc_pg(addr);
	uint64_t end64 = (uint64_t(last) + PAGE_MASK) & ~uint64_t(PAGE_MASK);
	// Rejects a range that wraps, and one whose rounded end does not fit in 32 bits.
	if (last < addr || end64 > 0xffffffffull || vm_offset_t(end64) < addr)
		return EINVAL;
	vm_offset_t end = vm_offset_t(end64);
	long npages = long((end - start) >> PAGE_SHIFT);
	// Three limits apply in turn: this request alone against the system maximum, the process's
	// wired pages plus this request against its own limit, and the system's total. Only the last
	// gives EAGAIN, since it depends on what others have wired at the moment.
	if (npages > vm_page_max_wired)
		return ENOMEM;
	proc *p = td->td_proc;
	vm_map *map = map_of(td);
	{
		mtx_guard g(&p->p_mtx);
		// With a limit of 64 KB and ten pages already wired, a request for seven more makes 69632
		// bytes and is refused.
		if (uint64_t(npages + pmap_wired_count(vm_map_pmap(map))) * PAGE_SIZE >
		    uint64_t(lim_cur(p, RLIMIT_MEMLOCK)))
			return ENOMEM;
	}
	if (npages + long(cnt.v_wire_count) > vm_page_max_wired)
		return EAGAIN;
	int rv = vm_map_wire(map, start, end, VM_MAP_WIRE_USER | VM_MAP_WIRE_NOHOLES);
	return rv == KERN_SUCCESS ? 0 : ENOMEM;
}

int
munlock(thread *td, munlock_args *uap)
{
	if (int error = suser(td))
		return error;
	vm_offset_t addr = vm_offset_t(uap->addr.addr());
	vm_offset_t last = addr + uap->len;
	uint64_t end64 = (uint64_t(last) + PAGE_MASK) & ~uint64_t(PAGE_MASK);
	if (last < addr || end64 > 0xffffffffull || vm_offset_t(end64) < addr)
		return EINVAL;
	// Unlike munlockall, this treats a hole in the range as an error.
	int rv = vm_map_unwire(map_of(td), trunc_pg(addr), vm_offset_t(end64),
	    VM_MAP_WIRE_USER | VM_MAP_WIRE_NOHOLES);
	return rv == KERN_SUCCESS ? 0 : ENOMEM;
}

int
mlockall(thread *td, mlockall_args *uap)
{
	if (uap->how == 0 || (uap->how & ~(MCL_CURRENT | MCL_FUTURE)) != 0)
		return EINVAL;
	if (int error = suser(td))
		return error;
	vm_map *map = map_of(td);
	// The flag is set before the existing entries are wired, so a mapping made in between is
	// caught by one or the other. vm_mmap, obreak and stack growth read it.
	if (uap->how & MCL_FUTURE) {
		vm_map_lock(map);
		map->flags |= MAP_WIREFUTURE;
		vm_map_unlock(map);
	}
	if (uap->how & MCL_CURRENT) {
		// The range spans the whole map, so holes have to be accepted.
		int rv = vm_map_wire(map, vm_map_min(map), vm_map_max(map),
		    VM_MAP_WIRE_USER | VM_MAP_WIRE_HOLESOK);
		if (rv != KERN_SUCCESS)
			return EAGAIN;
	}
	return 0;
}

int
munlockall(thread *td, munlockall_args *)
{
	if (int error = suser(td))
		return error;
	vm_map *map = map_of(td);
	// The flag goes first; otherwise a mapping made after the unwiring could still come out wired.
	vm_map_lock(map);
	map->flags &= u_char(~MAP_WIREFUTURE);
	vm_map_unlock(map);
	return vm_map_unwire(map, vm_map_min(map), vm_map_max(map),
	    VM_MAP_WIRE_USER | VM_MAP_WIRE_HOLESOK);
}

int
msync(thread *td, msync_args *uap)
{
	vm_offset_t start, end;
	if (!page_range(vm_offset_t(uap->addr.addr()), uap->len, &start, &end))
		return EINVAL;
	// Asynchronous writing and invalidation exclude each other. With neither flag the call waits
	// for the writes.
	if ((uap->flags & (MS_ASYNC | MS_INVALIDATE)) == (MS_ASYNC | MS_INVALIDATE))
		return EINVAL;
	int rv = vm_map_sync(map_of(td), start, end, (uap->flags & MS_ASYNC) == 0,
	    (uap->flags & MS_INVALIDATE) != 0);
	switch (rv) {
	case KERN_SUCCESS:
		return 0;
	case KERN_INVALID_ARGUMENT:
		return EBUSY;
	default:
		return EINVAL;
	}
}

int
obreak(thread *td, obreak_args *uap)
{
	proc *p = td->td_proc;
	vmspace *vm = p->p_vmspace;
	vm_map *map = &vm->vm_map;
	rlim_t datalim, vmemlim;
	{
		// The limits are copied under the process mutex, which is released before the map lock is
		// taken.
		mtx_guard g(&p->p_mtx);
		datalim = lim_cur(p, RLIMIT_DATA);
		vmemlim = lim_cur(p, RLIMIT_VMEM);
	}
	// Rounded in 64 bits, so a request near the top of the address space stays large and fails the
	// checks below instead of wrapping to a small address.
	uint64_t new64 = (uint64_t(vm_offset_t(uap->nsize.addr())) + PAGE_MASK) & ~uint64_t(PAGE_MASK);
	int error = 0;
	bool wire = false;
	vm_offset_t old = 0, nw = 0;
	vm_map_lock(map);
	vm_offset_t base = vm_offset_t((uint64_t(vm->vmspace_data_addr) + PAGE_MASK) &
	    ~uint64_t(PAGE_MASK));
	// The current break is not stored but derived from the page count, so each change of the
	// segment must update vmspace_data_pages. With base 0x8050000 and 16 pages it is 0x8060000; a
	// request for 0x8061001 then adds two pages.
	old = base + ptoa(vm_offset_t(vm->vmspace_data_pages));
	if (new64 > base) {
		// A process over its limit may still shrink.
		if (new64 - base > uint64_t(datalim) && new64 > old) {
			error = ENOMEM;
			goto done;
		}
		if (new64 > vm_map_max(map)) {
			error = ENOMEM;
			goto done;
		}
	} else if (new64 < base) {
		error = EINVAL;
		goto done;
	}
	nw = vm_offset_t(new64);
	if (nw > old) {
		vm_offset_t used = nw - base;
		// These messages only inform; the refusal comes from the size check that follows, which
		// counts the whole map and not just the data segment.
		if (rlim_t(used) >= vmemlim)
			brk_warn(&brk_exceeded_last,
			    "Process (%d,%s) has exceeded RLIMIT_DATA: used %d Kb Max %lld Kb\n",
			    p, used, vmemlim);
		else if (rlim_t(used) >= vmemlim - vmemlim / 8)
			brk_warn(&brk_reached_last,
			    "Process (%d,%s) has reached 85%% of RLIMIT_DATA: used %d Kb Max %lld Kb\n",
			    p, used, vmemlim);
		if (uint64_t(map->size) + (nw - old) > uint64_t(vmemlim)) {
			error = ENOMEM;
			goto done;
		}
		int rv = vm_map_insert(map, nullptr, 0, old, nw, VM_PROT_ALL, VM_PROT_ALL, 0);
		if (rv != KERN_SUCCESS) {
			error = ENOMEM;
			goto done;
		}
		vm->vmspace_data_pages += int32_t(atop(nw - old));
		// Wiring has to wait until the map lock is released, so only the decision is recorded
		// here.
		if (map->flags & MAP_WIREFUTURE) {
			if (bootverbose)
				printf("obreak: MAP_WIREFUTURE set\n");
			wire = true;
		}
	} else if (nw < old) {
		if (vm_map_delete(map, nw, old) != KERN_SUCCESS) {
			error = ENOMEM;
			goto done;
		}
		vm->vmspace_data_pages -= int32_t(atop(old - nw));
	}
done:
	// Every path that took the lock ends here. The wired range runs from the old break to the new
	// one, so pages that existed before are left as they were.
	vm_map_unlock(map);
	if (wire)
		(void)vm_map_wire(map, old, nw, VM_MAP_WIRE_USER | VM_MAP_WIRE_NOHOLES);
	return error;
}

int
sbrk(thread *, sbrk_args *)
{
	return EOPNOTSUPP;
}

int
sstk(thread *, sstk_args *)
{
	return EOPNOTSUPP;
}

int
ovadvise(thread *, ovadvise_args *)
{
	return EINVAL;
}

int
ogetpagesize(thread *td, ogetpagesize_args *)
{
	// The size is handed back through td_retval, because the return value itself is the error
	// number.
	td->td_retval[0] = PAGE_SIZE;
	return 0;
}

} // namespace kernel
