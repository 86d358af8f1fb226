// The page-fault handler: finds the page behind a faulting address through
// the entry's object and its shadow chain, reads it in through the pager,
// zero-fills anonymous memory, copies on write into the front object and
// enters the result into the physical map.

#include "vm/vm_fault.h"

#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "vm/pmap.h"
#include "vm/vm_extern.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"

namespace kernel {

namespace {

// What one fault holds, released on every exit by unlock_and_deallocate.
struct faultstate {
	// The page being worked on in object at pindex. unlock_and_deallocate does not touch it, so a
	// caller that holds it busy must release or free it first.
	vm_page *m;
	vm_object *object;
	vm_pindex_t pindex;
	// The page allocated in the front object while the search runs in a backing object. It
	// receives the copy on a write fault and is freed if it was not needed.
	vm_page *first_m;
	vm_object *first_object;
	vm_pindex_t first_index;
	// The lookup is handed the address of this field and may change it, so vm_fault resets it from
	// its own argument at each retry.
	vm_map *map;
	vm_map_entry *entry;
	// True while the map lookup is still held. It goes false before the pager is called, and entry
	// may only be trusted again after the map is relocked and its timestamp compared.
	bool lookup_valid;
	void *vp;
};

// Gives back a busy page whose contents are good but which this fault will not map. vm_fault took
// a resident page off its queue, so it has to be queued again here or the pageout code could not
// find it.
void
release_page(faultstate *fs)
{
	vm_page_wakeup(fs->m);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_deactivate(fs->m);
	mtx_unlock(&vm_page_queue_mtx);
	fs->m = nullptr;
}

// May be called repeatedly: the flag makes a second call do nothing, which lets
// unlock_and_deallocate run whether or not the map was already released.
void
unlock_map(faultstate *fs)
{
	if (fs->lookup_valid) {
		vm_map_lookup_done(fs->map, fs->entry);
		fs->lookup_valid = false;
	}
}

void
free_page_locked_queues(vm_page *m)
{
	mtx_lock(&vm_page_queue_mtx);
	vm_page_free(m);
	mtx_unlock(&vm_page_queue_mtx);
}

// Drops the front page allocated while searching below the front object.
void
drop_first_page(faultstate *fs)
{
	VM_OBJECT_LOCK(fs->first_object);
	if (fs->first_m != nullptr)
		free_page_locked_queues(fs->first_m);
	// Ends the paging-in-progress count that vm_fault took on the front object; the count on the
	// current object is dropped separately by the caller.
	vm_object_pip_wakeup(fs->first_object);
	VM_OBJECT_UNLOCK(fs->first_object);
	fs->first_m = nullptr;
}

// Expects fs->object locked. That lock is dropped before drop_first_page takes the front object's
// lock, because the chain is locked front to back and taking them the other way round could
// deadlock. The reference on the front object goes last among the object state, after both counts.
void
unlock_and_deallocate(faultstate *fs)
{
	vm_object_pip_wakeup(fs->object);
	VM_OBJECT_UNLOCK(fs->object);
	if (fs->object != fs->first_object)
		drop_first_page(fs);
	vm_object_deallocate(fs->first_object);
	unlock_map(fs);
}

} // namespace

// Builds the cluster for one pager read: a run of consecutive pages around m, with m at
// marray[*reqpage]. Returns the page count, or 0 when the pager does not have the page. Example:
// pindex 10, rbehind 3, rahead 2 and page 8 resident gives pages 9, 10, 11, 12, *reqpage 1 and a
// return of 4, if the pager and the object size allow it.
int
vm_fault_additional_pages(vm_page *m, int rbehind, int rahead, vm_page **marray,
    int *reqpage)
{
	vm_object *object = m->object;
	vm_pindex_t pindex = m->pindex;
	if (object->type == OBJT_DEVICE) {
		*reqpage = 0;
		marray[0] = m;
		return 1;
	}
	int cbehind, cahead;
	if (!vm_pager_has_page(object, pindex, &cbehind, &cahead))
		return 0;
	if (cbehind == 0 && cahead == 0) {
		*reqpage = 0;
		marray[0] = m;
		return 1;
	}
	// The pager reports how far its data extends on both sides of the page, and the request is cut
	// down to that.
	if (rahead > cahead)
		rahead = cahead;
	if (rbehind > cbehind)
		rbehind = cbehind;
	u_int avail = cnt.v_free_count + cnt.v_cache_count;
	// The comparison comes first because the counters are unsigned: with 100 pages available and
	// 120 reserved, a plain subtraction would wrap to a huge number instead of giving 0.
	avail = avail < cnt.v_free_reserved ? 0 : avail - cnt.v_free_reserved;
	// Read-ahead must not eat into the reserve. When it would, the pageout daemon is woken and
	// only the faulting page is read.
	if (static_cast<u_int>(rbehind + rahead) > avail) {
		pagedaemon_wakeup();
		marray[0] = m;
		*reqpage = 0;
		return 1;
	}

	int i = 0;
	if (pindex > 0) {
		vm_pindex_t startpindex = pindex > static_cast<vm_pindex_t>(rbehind) ?
		    pindex - rbehind : 0;
		// Begin after the last resident page below the fault.
		for (vm_pindex_t tp = pindex; tp-- > startpindex;) {
			// Scanning downwards finds the resident page nearest to the fault. Starting just above
			// it keeps the run unbroken and avoids allocating a page at an occupied index.
			if (vm_page_lookup(object, tp) != nullptr) {
				startpindex = tp + 1;
				break;
			}
		}
		for (vm_pindex_t tp = startpindex; tp < pindex; tp++, i++) {
			vm_page *rtm = vm_page_alloc(object, tp, VM_ALLOC_NORMAL);
			if (rtm == nullptr) {
				mtx_lock(&vm_page_queue_mtx);
				// A gap below the fault would break the run, so the i pages obtained so far are
				// freed and the read shrinks to the single page m.
				for (int j = 0; j < i; j++)
					vm_page_free(marray[j]);
				mtx_unlock(&vm_page_queue_mtx);
				marray[0] = m;
				*reqpage = 0;
				return 1;
			}
			marray[i] = rtm;
		}
	}
	marray[i] = m;
	*reqpage = i;
	i++;
	vm_pindex_t endpindex = pindex + rahead + 1;
	if (endpindex > object->size)
		endpindex = object->size;
	// Pages after the fault are optional: the first resident page or failed allocation just ends
	// the run, and what was gathered so far is still read.
	for (vm_pindex_t tp = pindex + 1; tp < endpindex; tp++, i++) {
		if (vm_page_lookup(object, tp) != nullptr)
			break;
		vm_page *rtm = vm_page_alloc(object, tp, VM_ALLOC_NORMAL);
		if (rtm == nullptr)
			break;
		marray[i] = rtm;
	}
	return i;
}

// Recycles the pages a sequential reader has just passed.
static void
cache_behind(vm_object *first_object, vm_pindex_t first_index)
{
	// Clamped at 0, since the index is unsigned and the subtraction would wrap near the start of
	// the object.
	vm_pindex_t first = first_index > static_cast<vm_pindex_t>(VM_FAULT_CACHE_BEHIND) ?
	    first_index - VM_FAULT_CACHE_BEHIND : 0;
	mtx_lock(&vm_page_queue_mtx);
	for (vm_pindex_t tmppindex = first_index; tmppindex-- > first;) {
		vm_page *mt = vm_page_lookup(first_object, tmppindex);
		// A hole or a partly valid page ends the scan, while a busy, held or wired page below is
		// merely skipped.
		if (mt == nullptr || mt->valid != VM_PAGE_BITS_ALL)
			break;
		if (mt->busy || (mt->flags & (PG_BUSY | PG_FAKE | PG_UNMANAGED)) ||
		    mt->hold_count || mt->wire_count)
			continue;
		// The mappings go first, so that modifications recorded in them reach mt->dirty before it
		// is tested and no new write can follow. Dirty pages are then deactivated, as they still
		// need writing out; clean ones can go straight to the cache queue.
		pmap_remove_all(mt);
		if (mt->dirty)
			vm_page_deactivate(mt);
		else
			vm_page_cache(mt);
	}
	mtx_unlock(&vm_page_queue_mtx);
}

// Runs in stages: look up the map entry, walk the shadow chain until a busy page with data is in
// hand, copy or move it to the front for a write, recheck the map if it was released, then enter
// the mapping. Whenever it has to sleep or loses a race it drops what it holds and starts again at
// RetryFault, so nothing found earlier may be carried over a retry.
int
vm_fault(vm_map *map, vm_offset_t vaddr, vm_prot_t fault_type, int fault_flags)
{
	bool growstack = true;
	int hardfault = 0;
	faultstate fs{};
	vm_prot_t prot;
	bool wired;
	int result;
	cnt.v_vm_faults++;

RetryFault:
	fs.map = map;
	result = vm_map_lookup(&fs.map, vaddr, fault_type, &fs.entry,
	    &fs.first_object, &fs.first_index, &prot, &wired);
	if (result != KERN_SUCCESS) {
		if (result != KERN_PROTECTION_FAILURE ||
		    (fault_flags & VM_FAULT_WIRE_MASK) != VM_FAULT_USER_WIRE) {
			if (growstack && result == KERN_INVALID_ADDRESS &&
			    map != kernel_map && curthread != nullptr &&
			    curthread->td_proc != nullptr) {
				// Stack growth is tried once per fault. Clearing growstack makes a second
				// KERN_INVALID_ADDRESS return to the caller instead of looping.
				if (vm_map_growstack(curthread->td_proc, vaddr) !=
				    KERN_SUCCESS)
					return KERN_FAILURE;
				growstack = false;
				goto RetryFault;
			}
			return result;
		}
		// A user wiring of a read-only copy-on-write entry: copy
		// now and never allow write later.
		result = vm_map_lookup(&fs.map, vaddr,
		    VM_PROT_READ | VM_PROT_WRITE | VM_PROT_OVERRIDE_WRITE,
		    &fs.entry, &fs.first_object, &fs.first_index, &prot, &wired);
		if (result != KERN_SUCCESS)
			return result;
		if (!(fs.entry->protection & VM_PROT_WRITE))
			fs.entry->max_protection &= ~VM_PROT_WRITE;
	}

	// Taken while the lookup is held; comparing it after the pager read shows whether the map
	// changed in between.
	u_int map_generation = fs.map->timestamp;
	if (fs.entry->eflags & MAP_ENTRY_NOFAULT)
		panic("vm_fault: fault on nofault entry, addr: %lx",
		    static_cast<u_long>(vaddr));
	if (fs.entry->eflags & MAP_ENTRY_FAULT_IGNORE) {
		vm_map_lookup_done(fs.map, fs.entry);
		return KERN_SUCCESS;
	}

	if (fs.first_object == nullptr) {
		// An object-less entry of a system map (reserved address
		// space): there is nothing to map.
		vm_map_lookup_done(fs.map, fs.entry);
		return KERN_FAILURE;
	}
	VM_OBJECT_LOCK(fs.first_object);
	// The reference keeps the front object alive once the map is unlocked, and the paging count
	// marks it as in use by this fault. From here on, exits must undo both.
	vm_object_reference_locked(fs.first_object);
	vm_object_pip_add(fs.first_object, 1);
	fs.lookup_valid = true;
	fs.vp = nullptr;
	// A wired mapping is not expected to fault again later, so everything it permits is asked for
	// now. For a writeable entry that forces the copy even if the caller only asked to read.
	if (wired)
		fault_type = prot;
	fs.first_m = nullptr;
	fs.object = fs.first_object;
	fs.pindex = fs.first_index;

	for (;;) {
		if (fs.object->flags & OBJ_DEAD) {
			unlock_and_deallocate(&fs);
			return KERN_PROTECTION_FAILURE;
		}
		// A default object has no pager to ask. A fault that changes wiring asks the pager only if
		// the lookup reported the entry as wired.
		bool pager_may = fs.object->type != OBJT_DEFAULT &&
		    (!(fault_flags & VM_FAULT_WIRE_MASK) || wired);

		fs.m = vm_page_lookup(fs.object, fs.pindex);
		if (fs.m != nullptr) {
			mtx_lock(&vm_page_queue_mtx);
			if (fs.m->cow && (fault_type & VM_PROT_WRITE) &&
			    fs.object == fs.first_object) {
				// A write to a page marked cow in the front object is handed to vm_page_cowfault,
				// and the fault then restarts to see the resulting page.
				vm_page_cowfault(fs.m);
				mtx_unlock(&vm_page_queue_mtx);
				unlock_and_deallocate(&fs);
				goto RetryFault;
			}
			// Another thread is working on this page. The front page and the map are released
			// before sleeping, so that others needing them are not blocked for the length of an
			// I/O.
			if ((fs.m->flags & PG_BUSY) || fs.m->busy) {
				mtx_unlock(&vm_page_queue_mtx);
				VM_OBJECT_UNLOCK(fs.object);
				if (fs.object != fs.first_object)
					drop_first_page(&fs);
				unlock_map(&fs);
				VM_OBJECT_LOCK(fs.object);
				// The object was unlocked for a moment, so the page may have been freed or moved;
				// sleeping makes sense only if it is still at this index.
				if (fs.m == vm_page_lookup(fs.object, fs.pindex))
					(void)vm_page_sleep_if_busy(fs.m, 1, "vmpfw");
				vm_object_pip_wakeup(fs.object);
				VM_OBJECT_UNLOCK(fs.object);
				cnt.v_intrans++;
				vm_object_deallocate(fs.first_object);
				goto RetryFault;
			}
			// Read before the page leaves its queue, since the removal loses the answer. Cache
			// pages count as available memory, so when memory is severely short the page is
			// requeued as active and the fault waits instead of consuming it.
			bool cached = vm_page_queue_is_cache(fs.m);
			vm_pageq_remove_nowakeup(fs.m);
			if (cached && vm_page_count_severe()) {
				vm_page_activate(fs.m);
				mtx_unlock(&vm_page_queue_mtx);
				unlock_and_deallocate(&fs);
				vm_waitpfault();
				goto RetryFault;
			}
			mtx_unlock(&vm_page_queue_mtx);
			vm_page_busy(fs.m);
			// Pages of kernel_object and kmem_object are accepted as they are; elsewhere a partly
			// valid page goes on to the pager.
			if (fs.m->valid != VM_PAGE_BITS_ALL &&
			    fs.object != kernel_object && fs.object != kmem_object)
				goto readrest;
			break;
		}

		// The front object gets a page even without a pager, as the place for a later copy or
		// zero-fill. A backing object without a pager is passed over without allocating.
		if (pager_may || fs.object == fs.first_object) {
			if (fs.pindex >= fs.object->size) {
				unlock_and_deallocate(&fs);
				return KERN_PROTECTION_FAILURE;
			}
			bool contig = (fs.object->flags & OBJ_PHYS_CONTIG) != 0;
			fs.m = nullptr;
			// Under severe shortage no page is taken and the fault waits, except for contiguous
			// objects. A pre-zeroed page is requested only when no backing object could supply the
			// contents instead.
			if (!vm_page_count_severe() || contig)
				fs.m = vm_page_alloc(fs.object, fs.pindex,
				    (fs.vp != nullptr || fs.object->backing_object != nullptr) ?
				    VM_ALLOC_NORMAL : VM_ALLOC_ZERO);
			if (fs.m == nullptr) {
				unlock_and_deallocate(&fs);
				// The contiguous pool is not refilled by
				// waiting: fail instead.
				if (contig)
					return KERN_FAILURE;
				vm_waitpfault();
				goto RetryFault;
			}
		}

readrest:
		if (pager_may) {
			int behind, ahead;
			u_int behav = fs.entry->eflags & MAP_ENTRY_BEHAV_MASK;
			if (behav == MAP_ENTRY_BEHAV_RANDOM) {
				behind = ahead = 0;
			} else {
				// Both distances are limited by the entry, so the read does not stray outside the
				// mapping. With 4 KB pages, an entry 0x10000-0x20000 and a fault at 0x12000, there
				// are 2 pages behind and 13 ahead, before the constant limits apply.
				vm_offset_t b = atop(vaddr - fs.entry->start);
				behind = b > VM_FAULT_READ_BEHIND ? VM_FAULT_READ_BEHIND :
				    static_cast<int>(b);
				vm_offset_t a = atop(fs.entry->end - vaddr) - 1;
				ahead = a > VM_FAULT_READ_AHEAD ? VM_FAULT_READ_AHEAD :
				    static_cast<int>(a);
			}
			// A fault at or shortly after the end of the previous read counts as sequential,
			// unless the entry carries explicit advice.
			bool sequential = behav == MAP_ENTRY_BEHAV_SEQUENTIAL ||
			    (behav == MAP_ENTRY_BEHAV_NORMAL &&
			    fs.pindex >= fs.entry->last_read_index &&
			    fs.pindex < fs.entry->last_read_index + VM_FAULT_READ);
			if (sequential && fs.first_object->type != OBJT_DEVICE) {
				bool locked_here = false;
				// The current object is already locked and the front object comes before it in
				// lock order, so only a trylock is possible. If it fails, the recycling is skipped
				// and the read window stays as it was.
				if (fs.first_object == fs.object ||
				    (locked_here = VM_OBJECT_TRYLOCK(fs.first_object))) {
					cache_behind(fs.first_object, fs.first_index);
					if (locked_here)
						VM_OBJECT_UNLOCK(fs.first_object);
					// The pages behind were just recycled, so their share of the window is spent
					// ahead: 3 behind and 4 ahead become 0 and 7.
					ahead += behind;
					behind = 0;
				}
			}
			vm_page *marray[VM_FAULT_READ];
			int reqpage = 0;
			int faultcount = vm_fault_additional_pages(fs.m, behind, ahead,
			    marray, &reqpage);
			// Records the index just past this read: pindex 100 with 8 pages and reqpage 3 gives
			// 105, where a sequential reader faults next. It must precede unlock_map, after which
			// the entry may change or vanish.
			fs.entry->last_read_index = fs.pindex + faultcount - reqpage;
			unlock_map(&fs);
			// A count of 0 means the pager lacks the page, which is treated like a failed read and
			// sends the search down the chain.
			int rv = faultcount ? vm_pager_get_pages(fs.object, marray,
			    faultcount, reqpage) : VM_PAGER_FAIL;
			if (rv == VM_PAGER_OK) {
				// The object may hold a different page at this index after the pager call, or
				// none, so fs.m is looked up again rather than reused.
				fs.m = vm_page_lookup(fs.object, fs.pindex);
				if (fs.m == nullptr) {
					unlock_and_deallocate(&fs);
					goto RetryFault;
				}
				hardfault++;
				break;
			}
			if (rv == VM_PAGER_ERROR) {
				proc *p = curthread ? curthread->td_proc : nullptr;
				printf("vm_fault: pager read error, pid %d (%s)\n",
				    p ? p->p_pid : -1, p ? p->p_comm : "");
			}
			if ((fs.map != kernel_map && rv == VM_PAGER_ERROR) ||
			    rv == VM_PAGER_BAD) {
				// The page holds no usable data and unlock_and_deallocate would leave it behind,
				// so it is freed here first.
				free_page_locked_queues(fs.m);
				fs.m = nullptr;
				unlock_and_deallocate(&fs);
				return rv == VM_PAGER_ERROR ? KERN_FAILURE :
				    KERN_PROTECTION_FAILURE;
			}
			// An empty page in a backing object would hide the data below it and has to go. In the
			// front object it is kept and becomes first_m.
			if (fs.object != fs.first_object) {
				free_page_locked_queues(fs.m);
				fs.m = nullptr;
			}
		}

		// Down the chain.
		if (fs.object == fs.first_object)
			fs.first_m = fs.m;
		vm_object *next_object = fs.object->backing_object;
		if (next_object == nullptr) {
			// Nothing below: zero-fill the front page.
			if (fs.object != fs.first_object) {
				vm_object_pip_wakeup(fs.object);
				VM_OBJECT_UNLOCK(fs.object);
				fs.object = fs.first_object;
				fs.pindex = fs.first_index;
				fs.m = fs.first_m;
				VM_OBJECT_LOCK(fs.object);
			}
			fs.first_m = nullptr;
			// A page that the allocator already delivered zeroed needs no clearing and is counted
			// in v_ozfod as well.
			if (!(fs.m->flags & PG_ZERO))
				pmap_zero_page(fs.m);
			else
				cnt.v_ozfod++;
			cnt.v_zfod++;
			fs.m->valid = VM_PAGE_BITS_ALL;
			break;
		}
		// The next object is locked and counted before the current one is let go, so the link
		// between them cannot change during the step. The front object keeps its own count for the
		// whole search.
		VM_OBJECT_LOCK(next_object);
		vm_object_pip_add(next_object, 1);
		if (fs.object != fs.first_object)
			vm_object_pip_wakeup(fs.object);
		// Translates the index into the backing object: with 4 KB pages, index 5 and a backing
		// offset of 0x3000 give index 8.
		fs.pindex += OFF_TO_IDX(fs.object->backing_object_offset);
		VM_OBJECT_UNLOCK(fs.object);
		fs.object = next_object;
	}

	// The page is found, busy, in fs.object.
	if (fs.object != fs.first_object) {
		if (fault_type & VM_PROT_WRITE) {
			bool first_locked = false;
			// These tests establish that the backing object is anonymous, unnamed and referenced
			// only by the front object. The trylock stands last, so first_locked is true only when
			// the move is really made.
			if (fs.object->shadow_count == 1 && fs.object->ref_count == 1 &&
			    fs.object->handle == nullptr &&
			    (fs.object->type == OBJT_DEFAULT || fs.object->type == OBJT_SWAP) &&
			    fs.object == fs.first_object->backing_object &&
			    (first_locked = VM_OBJECT_TRYLOCK(fs.first_object))) {
				// Only the front object can see the page: move
				// it instead of copying.
				mtx_lock(&vm_page_queue_mtx);
				pmap_remove_all(fs.first_m);
				vm_page_free(fs.first_m);
				vm_page_rename(fs.m, fs.first_object, fs.first_index);
				mtx_unlock(&vm_page_queue_mtx);
				fs.first_m = fs.m;
				fs.m = nullptr;
				cnt.v_cow_optim++;
			} else {
				// Both pages are busy, so the copy can run without the front object's lock.
				pmap_copy_page(fs.m, fs.first_m);
				fs.first_m->valid = VM_PAGE_BITS_ALL;
				release_page(&fs);
			}
			vm_object_pip_wakeup(fs.object);
			VM_OBJECT_UNLOCK(fs.object);
			fs.object = fs.first_object;
			fs.pindex = fs.first_index;
			fs.m = fs.first_m;
			// After a move the front object is already locked; locking it again would deadlock.
			if (!first_locked)
				VM_OBJECT_LOCK(fs.object);
			cnt.v_cow_faults++;
		} else {
			// The page still belongs to a backing object. Mapping it read-only makes a later write
			// fault again and get its own copy.
			prot &= ~VM_PROT_WRITE;
		}
	}

	// Revalidate the lookup when the map was released for the pager.
	if (!fs.lookup_valid) {
		// Only a trylock, because an object lock is held here and the map comes before objects in
		// lock order.
		if (!vm_map_trylock_read(fs.map)) {
			release_page(&fs);
			unlock_and_deallocate(&fs);
			goto RetryFault;
		}
		fs.lookup_valid = true;
		if (fs.map->timestamp != map_generation) {
			vm_object *retry_object;
			vm_pindex_t retry_pindex;
			vm_prot_t retry_prot;
			result = vm_map_lookup_locked(&fs.map, vaddr, fault_type,
			    &fs.entry, &retry_object, &retry_pindex, &retry_prot, &wired);
			if (result != KERN_SUCCESS) {
				release_page(&fs);
				unlock_and_deallocate(&fs);
				if (result == KERN_FAILURE)
					goto RetryFault;
				return result;
			}
			// The address now leads to another object or offset, so the page in hand is the wrong
			// one.
			if (retry_object != fs.first_object ||
			    retry_pindex != fs.first_index) {
				release_page(&fs);
				unlock_and_deallocate(&fs);
				goto RetryFault;
			}
			// Protection may have been reduced meanwhile, so only rights granted by both lookups
			// survive.
			prot &= retry_prot;
		}
	}

	if (prot & VM_PROT_WRITE) {
		mtx_lock(&vm_page_queue_mtx);
		vm_page_flag_set(fs.m, PG_WRITEABLE);
		vm_object_set_writeable_dirty(fs.m->object);
		// PG_NOSYNC is set only on a clean page: one already dirty may hold data from an ordinary
		// mapping that still has to be synced.
		if (fs.entry->eflags & MAP_ENTRY_NOSYNC) {
			if (fs.m->dirty == 0)
				vm_page_flag_set(fs.m, PG_NOSYNC);
		} else
			vm_page_flag_clear(fs.m, PG_NOSYNC);
		mtx_unlock(&vm_page_queue_mtx);
		// The caller is about to modify the page, so it is dirtied in advance and its copy in
		// swap, now stale, is given up.
		if (fault_flags & VM_FAULT_DIRTY) {
			vm_page_dirty(fs.m);
			vm_pager_page_unswapped(fs.m);
		}
	}
	if (fs.m->valid != VM_PAGE_BITS_ALL) {
		printf("Warning: page %p partially invalid on fault\n",
		    static_cast<void *>(fs.m));
		vm_page_zero_invalid(fs.m, 1);
	}
	// The busy state alone protects the page while pmap_enter runs without the object lock.
	VM_OBJECT_UNLOCK(fs.object);

	pmap_enter(fs.map->pmap, trunc_page(vaddr), fs.m, prot, wired);
	if (!(fault_flags & VM_FAULT_WIRE_MASK) && !wired)
		vm_fault_prefault(fs.map->pmap, vaddr, fs.entry);

	VM_OBJECT_LOCK(fs.object);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_flag_set(fs.m, PG_REFERENCED);
	// Wiring faults adjust the wire count in the direction the entry now shows; other faults put
	// the page on the active queue. Either way this happens before the busy state ends, as the
	// page was taken off its queue earlier.
	if (fault_flags & VM_FAULT_WIRE_MASK) {
		if (wired)
			vm_page_wire(fs.m);
		else
			vm_page_unwire(fs.m, 1);
	} else
		vm_page_activate(fs.m);
	mtx_unlock(&vm_page_queue_mtx);
	vm_page_wakeup(fs.m);
	unlock_and_deallocate(&fs);
	// The fault counts as major only if a pager read succeeded during this call, even if a retry
	// followed it.
	vm_fault_count_rusage(hardfault != 0);
	return KERN_SUCCESS;
}

// Neighbour offsets tried by the prefault, nearest first.
static constexpr int prefault_pageorder[] = {
	-1 * PAGE_SIZE, 1 * PAGE_SIZE, -2 * PAGE_SIZE, 2 * PAGE_SIZE,
	-3 * PAGE_SIZE, 3 * PAGE_SIZE, -4 * PAGE_SIZE, 4 * PAGE_SIZE,
};
constexpr vm_offset_t PFBAK = 4 * PAGE_SIZE;
constexpr vm_offset_t PFFOR = 4 * PAGE_SIZE;

// Maps resident neighbours of a fault to save later faults; it starts no I/O. vm_fault calls it
// with the map lookup still held, which keeps the entry stable.
void
vm_fault_prefault(pmap *pmap, vm_offset_t addra, vm_map_entry *entry)
{
	// Limited to the address space of the current process, so kernel faults and faults on other
	// processes' maps skip it.
	if (pmap == nullptr || pmap != vm_curproc_pmap())
		return;
	vm_object *object = entry->object.vm_object;
	if (object == nullptr)
		return;
	vm_offset_t starta = addra - PFBAK;
	if (starta < entry->start)
		starta = entry->start;
	else if (starta > addra)
		starta = 0;

	vm_page *mpte = nullptr;
	for (int off : prefault_pageorder) {
		vm_offset_t addr = addra + static_cast<vm_offset_t>(off);
		if (addr > addra + PFFOR)
			addr = 0;
		if (addr < starta || addr >= entry->end)
			continue;
		if (!pmap_is_prefaultable(pmap, addr))
			continue;
		vm_pindex_t pindex = OFF_TO_IDX(entry->offset) +
		    atop(addr - entry->start);
		vm_object *lobject = object;
		VM_OBJECT_LOCK(lobject);
		vm_page *m;
		while ((m = vm_page_lookup(lobject, pindex)) == nullptr &&
		    lobject->type == OBJT_DEFAULT && lobject->backing_object != nullptr) {
			// An offset that is not a whole number of pages cannot be turned into a page index, so
			// the descent stops.
			if (lobject->backing_object_offset & PAGE_MASK)
				break;
			pindex += OFF_TO_IDX(lobject->backing_object_offset);
			vm_object *b = lobject->backing_object;
			VM_OBJECT_LOCK(b);
			// The backing object is locked before the upper one is released, as in vm_fault.
			VM_OBJECT_UNLOCK(lobject);
			lobject = b;
		}
		if (m == nullptr) {
			// Nothing resident here: the rest is unlikely to be.
			VM_OBJECT_UNLOCK(lobject);
			break;
		}
		// Pages that are busy or not fully valid are skipped rather than waited for.
		if (m->valid == VM_PAGE_BITS_ALL && m->busy == 0 &&
		    (m->flags & (PG_BUSY | PG_FAKE)) == 0) {
			mtx_lock(&vm_page_queue_mtx);
			// A page on the cache queue may be reclaimed at short notice and must not be mapped
			// there, so it moves to the inactive queue first.
			if (vm_page_queue_is_cache(m))
				vm_page_deactivate(m);
			mpte = pmap_enter_quick(pmap, addr, m, entry->protection, mpte);
			mtx_unlock(&vm_page_queue_mtx);
		}
		VM_OBJECT_UNLOCK(lobject);
	}
}

int
vm_fault_wire(vm_map *map, vm_offset_t start, vm_offset_t end, bool user_wire,
    bool fictitious)
{
	for (vm_offset_t va = start; va < end; va += PAGE_SIZE) {
		// User wiring asks only for read access, so read-only ranges can be wired; kernel wiring
		// demands write access at once.
		int rv = user_wire ?
		    vm_fault(map, va, VM_PROT_READ, VM_FAULT_USER_WIRE) :
		    vm_fault(map, va, VM_PROT_READ | VM_PROT_WRITE,
		    VM_FAULT_CHANGE_WIRING);
		if (rv != KERN_SUCCESS) {
			// Undoes just the pages already wired, [start, va), so a failure leaves no partial
			// wiring behind.
			if (va != start)
				vm_fault_unwire(map, start, va, fictitious);
			return rv;
		}
	}
	return KERN_SUCCESS;
}

void
vm_fault_unwire(vm_map *map, vm_offset_t start, vm_offset_t end, bool fictitious)
{
	pmap *pmap = vm_map_pmap(map);
	for (vm_offset_t va = start; va < end; va += PAGE_SIZE) {
		vm_paddr_t pa = pmap_extract(pmap, va);
		// Addresses without a mapping are skipped, so the range may contain holes.
		if (pa == 0)
			continue;
		pmap_change_wiring(pmap, va, false);
		// For fictitious pages only the mapping changes; their wire count is left alone.
		if (!fictitious) {
			mtx_lock(&vm_page_queue_mtx);
			vm_page_unwire(PHYS_TO_VM_PAGE(pa), 1);
			mtx_unlock(&vm_page_queue_mtx);
		}
	}
}

// Gives dst_entry a fresh object filled with copies of the source pages, so later writes on either
// side stay separate. The source pages must be resident, which wiring ensures; a missing one
// panics.
void
vm_fault_copy_entry(vm_map *dst_map, vm_map *, vm_map_entry *dst_entry,
    vm_map_entry *src_entry)
{
	vm_object *src_object = src_entry->object.vm_object;
	vm_pindex_t src_pindex = OFF_TO_IDX(src_entry->offset);
	vm_object *dst_object = vm_object_allocate(OBJT_DEFAULT,
	    atop(dst_entry->end - dst_entry->start));
	dst_entry->object.vm_object = dst_object;
	dst_entry->offset = 0;
	vm_prot_t prot = dst_entry->max_protection;

	for (vm_offset_t vaddr = dst_entry->start; vaddr < dst_entry->end;
	    vaddr += PAGE_SIZE) {
		vm_pindex_t idx = atop(vaddr - dst_entry->start);
		VM_OBJECT_LOCK(dst_object);
		vm_page *dst_m;
		// vm_wait sleeps, so the object lock is dropped around it and the allocation is tried
		// again.
		while ((dst_m = vm_page_alloc(dst_object, idx, VM_ALLOC_NORMAL)) == nullptr) {
			VM_OBJECT_UNLOCK(dst_object);
			vm_wait();
			VM_OBJECT_LOCK(dst_object);
		}
		// The new page stays busy until vm_page_wakeup below, so its object can be unlocked while
		// a source object is locked.
		VM_OBJECT_UNLOCK(dst_object);

		// A writeable wired entry holds all its pages itself; a
		// read-only one may still see them below.
		vm_object *object = src_object;
		vm_pindex_t pindex = src_pindex + idx;
		VM_OBJECT_LOCK(object);
		vm_page *src_m;
		while ((src_m = vm_page_lookup(object, pindex)) == nullptr &&
		    !(src_entry->protection & VM_PROT_WRITE) &&
		    object->backing_object != nullptr) {
			// The index shifts at each level just as in vm_fault, and a writeable source entry
			// does not take this path.
			pindex += OFF_TO_IDX(object->backing_object_offset);
			vm_object *b = object->backing_object;
			VM_OBJECT_LOCK(b);
			VM_OBJECT_UNLOCK(object);
			object = b;
		}
		if (src_m == nullptr)
			panic("vm_fault_copy_wired: page missing");
		pmap_copy_page(src_m, dst_m);
		VM_OBJECT_UNLOCK(object);
		dst_m->valid = VM_PAGE_BITS_ALL;

		pmap_enter(dst_map->pmap, vaddr, dst_m, prot, false);
		VM_OBJECT_LOCK(dst_object);
		mtx_lock(&vm_page_queue_mtx);
		if (prot & VM_PROT_WRITE)
			vm_page_flag_set(dst_m, PG_WRITEABLE);
		vm_page_activate(dst_m);
		mtx_unlock(&vm_page_queue_mtx);
		vm_page_wakeup(dst_m);
		VM_OBJECT_UNLOCK(dst_object);
	}
}

int
vm_fault_kernel(vm_offset_t va, int prot)
{
	// Before the kernel map exists, a kernel fault cannot be resolved and is reported as an
	// invalid address.
	if (kernel_map == nullptr)
		return KERN_INVALID_ADDRESS;
	return vm_fault(kernel_map, trunc_page(va), static_cast<vm_prot_t>(prot),
	    VM_FAULT_NORMAL);
}

int
vm_fault_user(thread *td, vm_offset_t va, int prot)
{
	vm_map *map = vm_thread_user_map(td);
	if (map == nullptr)
		return KERN_INVALID_ADDRESS;
	return vm_fault(map, trunc_page(va), static_cast<vm_prot_t>(prot),
	    VM_FAULT_NORMAL);
}

} // namespace kernel
