// Physically contiguous kernel memory for drivers and bus DMA: a run of
// pages inside [low, high), aligned, not crossing a boundary, mapped wired
// into the kernel map. The default search walks down from the top of the
// range and may launder active and inactive pages in the way; the old one
// (vm.old_contigmalloc) walks up and launders whole queues between passes.

#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "vm/pmap.h"
#include "vm/vm_contig.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

// Both searches scan vm_page_array for neighbouring entries whose frames are also adjacent, take
// the pages off the free queues, and leave map_run to enter them in kernel_object and wire them.
// contigmalloc chooses under Giant between vm_page_alloc_contig followed by contigmalloc2, and
// contigmalloc1, which does both steps. The searches hold vm_page_queue_mtx, but laundering can
// drop it, so a page's queue is tested again before the page is claimed.
int vm_old_contigmalloc;
SYSCTL_INT(_vm, OID_AUTO, old_contigmalloc, CTLFLAG_RW, &vm_old_contigmalloc, 0,
    "Use the old contigmalloc algorithm");

namespace {

// Picks up the boot-time setting; the sysctl can still change it later.
void
old_contigmalloc_tunable(void *)
{
	TUNABLE_INT_FETCH("vm.old_contigmalloc", &vm_old_contigmalloc);
}
SYSINIT(old_contigmalloc, SI_SUB_TUNABLES, SI_ORDER_ANY, old_contigmalloc_tunable, nullptr);

inline bool
is_pow2(u_long v)
{
	// Also true for 0, which stands for no alignment or no boundary.
	return (v & (v - 1)) == 0;
}

inline bool
free_or_cached(vm_page_t m)
{
	// Free and cached pages are spread over queues by colour; subtracting the page's colour gives
	// the base queue number.
	int q = m->queue - m->pc;
	return q == PQ_FREE || q == PQ_CACHE;
}

inline bool
active_or_inactive(vm_page_t m)
{
	return m->queue == PQ_ACTIVE || m->queue == PQ_INACTIVE;
}

// The physical-address conditions a run starting at p must meet.
inline bool
run_fits(vm_paddr_t p, vm_size_t size, vm_paddr_t low, vm_paddr_t high, u_long alignment,
    u_long boundary)
{
	if (p < low || p + size > high || (p & (alignment - 1)) != 0)
		return false;
	// First and last byte must agree in every bit from the boundary up. With boundary 0x10000 and
	// size 0x2000, a run at 0xe000 ends at 0xffff and fits; one at 0xf000 ends at 0x10fff and does
	// not.
	return boundary == 0 || ((p ^ (p + size - 1)) & ~vm_paddr_t(boundary - 1)) == 0;
}

// Bad requests are fatal, as they are the caller's mistake. An alignment of
// 0 means none.
void
check_request(const char *who, vm_size_t size, u_long *alignment, u_long boundary)
{
	if (size == 0)
		panic("%s: size must not be 0", who);
	if (!is_pow2(*alignment))
		panic("%s: alignment must be a power of 2", who);
	if (!is_pow2(boundary))
		panic("%s: boundary must be a power of 2", who);
	// With 0, the mask alignment - 1 would be all ones and reject every address but 0.
	if (*alignment == 0)
		*alignment = 1;
}

// A page handed out: off every queue, valid, unmanaged, unwired, not busy;
// its zero-filled flag stays so the caller may skip clearing it.
void
claim_page(vm_page_t m)
{
	if (m->flags & PG_ZERO)
		--vm_page_zero_count;
	m->valid = VM_PAGE_BITS_ALL;
	m->flags = uint16_t(PG_UNMANAGED | (m->flags & PG_ZERO));
	m->wire_count = 0;
	m->busy = 0;
}

} // namespace

// Entered and left with vm_page_queue_mtx held. 0 means the page was handled, not that it is now
// free or cached, so callers must look again. EAGAIN means it was skipped without dropping the
// mutex; EBUSY means the thread slept.
int
vm_contig_launder_page(vm_page_t m)
{
	vm_object_t object = m->object;
	// Object locks normally come before the queue mutex, so waiting for one here could deadlock.
	if (object == nullptr || !VM_OBJECT_TRYLOCK(object))
		return EAGAIN;
	if (vm_page_sleep_if_busy(m, 1, "vpctw0")) {
		VM_OBJECT_UNLOCK(object);
		mtx_lock(&vm_page_queue_mtx);
		return EBUSY;
	}
	vm_page_test_dirty(m);
	// Removing the mappings can carry a late hardware modified bit into m->dirty, hence the
	// separate test below.
	if (m->dirty == 0 && m->hold_count == 0)
		pmap_remove_all(m);
	if (m->dirty) {
		if (object->flags & OBJ_DEAD) {
			VM_OBJECT_UNLOCK(object);
			return EAGAIN;
		}
		if (object->type == OBJT_VNODE) {
			mtx_unlock(&vm_page_queue_mtx);
			auto *vp = static_cast<vnode *>(object->handle);
			// The reference keeps the object alive while its lock is dropped; waiting for write
			// access and for the vnode lock can both sleep.
			vm_object_reference_locked(object);
			VM_OBJECT_UNLOCK(object);
			mount *mp = nullptr;
			(void)vn_start_write(vp, &mp, V_WAIT);
			thread *td = curthread;
			while (vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td) != 0)
				;
			VM_OBJECT_LOCK(object);
			vm_object_page_clean(object, 0, 0, OBJPC_SYNC);
			VM_OBJECT_UNLOCK(object);
			(void)VOP_UNLOCK(vp, 0, td);
			vm_object_deallocate(object);
			vn_finished_write(mp);
			mtx_lock(&vm_page_queue_mtx);
			return 0;
		}
		if (object->type == OBJT_SWAP || object->type == OBJT_DEFAULT) {
			vm_page_t one[1] = {m};
			(void)vm_pageout_flush(one, 1, VM_PAGER_PUT_SYNC);
		}
		VM_OBJECT_UNLOCK(object);
		return 0;
	}
	// A held page stays where it is, yet the result is still 0.
	if (m->hold_count == 0)
		vm_page_cache(m);
	VM_OBJECT_UNLOCK(object);
	return 0;
}

bool
vm_contig_launder(int queue)
{
	vm_page_t next;
	for (vm_page_t m = vm_page_queues[queue].pl.first(); m != nullptr; m = next) {
		// Going on from next is sound only after EAGAIN, when the mutex was held throughout; the
		// other results end the scan.
		next = vm_page_queues[queue].pl.next(m);
		if (m->flags & PG_MARKER)
			continue;
		switch (vm_contig_launder_page(m)) {
		case 0:
			return true;
		case EBUSY:
			return false;
		default:
			break;
		}
	}
	return false;
}

// Takes a page off its free queue; false when it is no longer free.
bool
vm_contig_unqueue_free(vm_page_t m)
{
	// One hold of the spin lock covers both test and removal, so no other CPU can allocate the
	// page in between.
	mtx_spin_guard g(&vm_page_queue_free_mtx);
	if (m->queue - m->pc != PQ_FREE)
		return false;
	vm_pageq_remove_nowakeup(m);
	claim_page(m);
	return true;
}

// vm_page_queue_mtx must be held. A count of 0 does nothing, as when the topmost page of a run is
// the one that fails.
void
vm_page_release_contigl(vm_page_t m, long count)
{
	for (long i = 0; i < count; i++) {
		m[i].flags &= uint16_t(~PG_UNMANAGED);
		vm_page_free_toq(&m[i]);
	}
}

void
vm_page_release_contig(vm_page_t m, long count)
{
	mtx_lock(&vm_page_queue_mtx);
	vm_page_release_contigl(m, count);
	mtx_unlock(&vm_page_queue_mtx);
}

vm_page_t
vm_page_alloc_contig(long npages, vm_paddr_t low, vm_paddr_t high, u_long alignment,
    u_long boundary)
{
	vm_size_t size = vm_size_t(npages) * PAGE_SIZE;
	check_request("vm_page_alloc_contig", size, &alignment, boundary);

	for (int pass = 0; pass < 2; pass++) {
		// Laundering costs I/O, so queued pages in use are considered only after a pass over free
		// and cached ones fails.
		auto acceptable = [pass](vm_page_t m) {
			return free_or_cached(m) || (pass == 1 && active_or_inactive(m));
		};
		long top = long(high >> PAGE_SHIFT) - first_page;
		// One above the first index tried: with 1000 pages below the limit and 4 wanted, start is
		// 997 and the scan begins at 996, covering 996 to 999.
		long start = (top < vm_page_array_size ? top : vm_page_array_size) - npages + 1;
		mtx_lock(&vm_page_queue_mtx);
	retry:
		{
			long i = start - 1;
			for (; i >= 0; i--) {
				vm_page_t m = &vm_page_array[i];
				if (acceptable(m) &&
				    run_fits(m->phys_addr, size, low, high, alignment, boundary))
					break;
			}
			if (i < 0) {
				mtx_unlock(&vm_page_queue_mtx);
				continue;
			}
			start = i;
			// The rest of the run: each page one frame above the last.
			for (long j = start + npages - 1; j > start; j--) {
				vm_page_t m = &vm_page_array[j];
				if (m->phys_addr != vm_page_array[j - 1].phys_addr + PAGE_SIZE ||
				    !acceptable(m)) {
					// The next run must end below page j. With j = 998 and 4 pages, start becomes
					// 995 and the scan resumes at 994, covering 994 to 997.
					start = j - npages + 1;
					goto retry;
				}
			}
			// Claim from the top down; a page that cannot be had sends the
			// search below it, and the pages above it go back.
			for (long j = start + npages - 1; j >= start; j--) {
				vm_page_t m = &vm_page_array[j];
			again:
				if (pass == 1 && active_or_inactive(m)) {
					if (vm_contig_launder_page(m) != 0 || !free_or_cached(m)) {
						vm_page_release_contigl(&vm_page_array[j + 1],
						    start + npages - 1 - j);
						start = j - npages + 1;
						goto retry;
					}
				}
				if (!free_or_cached(m)) {
					vm_page_release_contigl(&vm_page_array[j + 1],
					    start + npages - 1 - j);
					start = j - npages + 1;
					goto retry;
				}
				if (m->queue - m->pc == PQ_CACHE) {
					vm_object_t object = m->object;
					if (m->hold_count != 0 || object == nullptr ||
					    !VM_OBJECT_TRYLOCK(object)) {
						vm_page_release_contigl(&vm_page_array[j + 1],
						    start + npages - 1 - j);
						start = j - npages + 1;
						goto retry;
					}
					if ((m->flags & PG_BUSY) || m->busy != 0) {
						VM_OBJECT_UNLOCK(object);
						vm_page_release_contigl(&vm_page_array[j + 1],
						    start + npages - 1 - j);
						start = j - npages + 1;
						goto retry;
					}
					// Freeing puts the cached page on a free queue, where the step below takes it
					// like any other.
					vm_page_free(m);
					VM_OBJECT_UNLOCK(object);
				}
				// The page left the free queue after the test above, so classify it anew.
				if (!vm_contig_unqueue_free(m))
					goto again;
			}
			mtx_unlock(&vm_page_queue_mtx);
			return &vm_page_array[start];
		}
	}
	return nullptr;
}

namespace {

// Maps n claimed pages at a new wired kernel-map range; 0 when the map has
// no room (the pages are left to the caller).
vm_offset_t
map_run(vm_map *map, vm_page_t m, long npages, int flags)
{
	vm_size_t size = vm_size_t(npages) * PAGE_SIZE;
	vm_offset_t addr = kmem_alloc_range(map, size);
	if (addr == 0)
		return 0;
	// kernel_object is indexed by distance from VM_MIN_KERNEL_ADDRESS. The pages go in before
	// vm_map_wire so that wiring finds them resident instead of allocating others.
	vm_ooffset_t offset = addr - VM_MIN_KERNEL_ADDRESS;
	VM_OBJECT_LOCK(kernel_object);
	for (long i = 0; i < npages; i++) {
		vm_page_t p = &m[i];
		vm_page_insert(p, kernel_object, OFF_TO_IDX(offset) + vm_pindex_t(i));
		if ((flags & M_ZERO) && !(p->flags & PG_ZERO))
			pmap_zero_page(p);
		// The caller will write to the page, so the zero-filled mark must not outlast this point.
		p->flags &= uint16_t(~PG_ZERO);
	}
	VM_OBJECT_UNLOCK(kernel_object);
	(void)vm_map_wire(map, addr, addr + size, VM_MAP_WIRE_SYSTEM | VM_MAP_WIRE_NOHOLES);
	return addr;
}

} // namespace

vm_offset_t
contigmalloc2(vm_page_t m, long npages, int flags)
{
	return map_run(kernel_map, m, npages, flags);
}

void *
contigmalloc1(u_long size, malloc_type *, int flags, vm_paddr_t low, vm_paddr_t high,
    u_long alignment, u_long boundary, vm_map *map)
{
	size = round_page(size);
	check_request("contigmalloc1", size, &alignment, boundary);
	long npages = long(size / PAGE_SIZE);
	long start = 0;
	for (int pass = 2; pass >= 0; pass--) {
		mtx_lock(&vm_page_queue_mtx);
	again:
		mtx_lock_spin(&vm_page_queue_free_mtx);
		long i = start;
		for (; i < vm_page_array_size; i++) {
			vm_page_t m = &vm_page_array[i];
			vm_paddr_t p = m->phys_addr;
			if (free_or_cached(m) && p >= low && p < high && (p & (alignment - 1)) == 0 &&
			    (boundary == 0 || ((p ^ (p + size - 1)) & ~vm_paddr_t(boundary - 1)) == 0))
				break;
		}
		if (i >= vm_page_array_size || vm_page_array[i].phys_addr + size > high) {
			mtx_unlock_spin(&vm_page_queue_free_mtx);
			// After the last pass no search is left to gain from laundering.
			if (pass > 0) {
				// Launder the inactive queue while that works, then the
				// active one; stop when the active queue gives nothing.
				for (;;) {
					// The length is read once to bound the loop, since a cleaned page can stay on
					// its queue.
					int inactive = vm_page_queues[PQ_INACTIVE].lcnt;
					for (int k = 0; k < inactive && vm_contig_launder(PQ_INACTIVE); k++)
						;
					int active = vm_page_queues[PQ_ACTIVE].lcnt;
					bool any = false;
					for (int k = 0; k < active && vm_contig_launder(PQ_ACTIVE); k++)
						any = true;
					if (!any)
						break;
				}
			}
			mtx_unlock(&vm_page_queue_mtx);
			continue;
		}
		start = i;
		for (long j = start + 1; j < start + npages; j++) {
			vm_page_t m = &vm_page_array[j];
			// The index test comes first so that a run near the end of the array is not read past
			// it.
			if (j >= vm_page_array_size ||
			    m->phys_addr != vm_page_array[j - 1].phys_addr + PAGE_SIZE ||
			    !free_or_cached(m)) {
				start++;
				mtx_unlock_spin(&vm_page_queue_free_mtx);
				goto again;
			}
		}
		mtx_unlock_spin(&vm_page_queue_free_mtx);
		for (long j = start; j < start + npages; j++) {
			vm_page_t m = &vm_page_array[j];
			if (m->queue - m->pc != PQ_CACHE)
				continue;
			vm_object_t object = m->object;
			if (m->hold_count != 0 || object == nullptr || !VM_OBJECT_TRYLOCK(object)) {
				start++;
				goto again;
			}
			if ((m->flags & PG_BUSY) || m->busy != 0) {
				VM_OBJECT_UNLOCK(object);
				start++;
				goto again;
			}
			vm_page_free(m);
			VM_OBJECT_UNLOCK(object);
		}
		// The spin lock was dropped to free cached pages, so another CPU may have taken one. All
		// pages are checked before the first is claimed, which leaves nothing to undo.
		mtx_lock_spin(&vm_page_queue_free_mtx);
		for (long j = start; j < start + npages; j++) {
			if (vm_page_array[j].queue - vm_page_array[j].pc != PQ_FREE) {
				mtx_unlock_spin(&vm_page_queue_free_mtx);
				start++;
				goto again;
			}
		}
		for (long j = start; j < start + npages; j++) {
			vm_page_t m = &vm_page_array[j];
			vm_pageq_remove_nowakeup(m);
			claim_page(m);
		}
		mtx_unlock_spin(&vm_page_queue_free_mtx);
		mtx_unlock(&vm_page_queue_mtx);
		// No room in the map: the pages stay out of use, as before.
		vm_offset_t addr = map_run(map, &vm_page_array[start], npages, flags);
		return addr == 0 ? nullptr : reinterpret_cast<void *>(addr);
	}
	return nullptr;
}

void *
contigmalloc(u_long size, malloc_type *type, int flags, vm_paddr_t low, vm_paddr_t high,
    u_long alignment, u_long boundary)
{
	long npages = long(round_page(size) / PAGE_SIZE);
	void *ret = nullptr;
	mtx_lock(&Giant);
	if (vm_old_contigmalloc) {
		ret = contigmalloc1(size, type, flags, low, high, alignment, boundary, kernel_map);
	} else {
		vm_page_t pages = vm_page_alloc_contig(npages, low, high, alignment, boundary);
		if (pages != nullptr) {
			vm_offset_t addr = contigmalloc2(pages, npages, flags);
			// Without address space the claimed run goes back to the free queues and the result is
			// null.
			if (addr == 0)
				vm_page_release_contig(pages, npages);
			else
				ret = reinterpret_cast<void *>(addr);
		}
	}
	mtx_unlock(&Giant);
	malloc_type_allocated(type, ret == nullptr ? 0 : round_page(size));
	return ret;
}

// Pass the size given to contigmalloc: it sets both the range freed and the amount taken off the
// type's statistics. With 4096-byte pages, 5000 counts as 8192 in both calls.
void
contigfree(void *addr, u_long size, malloc_type *type)
{
	u_long rounded = round_page(size);
	kmem_free(kernel_map, vm_offset_t(reinterpret_cast<uintptr_t>(addr)), rounded);
	malloc_type_freed(type, rounded);
}

} // namespace kernel
