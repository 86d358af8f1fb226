// Operations over ranges of existing map entries: protection, inheritance,
// advice, wiring and unwiring, syncing and prefaulting.

#include "sys/mutex.h"
#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "vm/pmap.h"
#include "vm/vm_fault.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"

namespace kernel {

// The first entry of [start, ...): the one containing start, clipped at it,
// or the one after.
static vm_map_entry *
range_first_clipped(vm_map *map, vm_offset_t start)
{
	vm_map_entry *entry;
	// On a miss the lookup leaves the entry before start, so its successor is the first candidate.
	// That may be &map->header, which the callers' loops test for before use.
	if (vm_map_lookup_entry(map, start, &entry))
		vm_map_clip_start(map, entry, start);
	else
		entry = entry->next;
	return entry;
}

static inline bool
entry_is_device(const vm_map_entry *e)
{
	return !(e->eflags & MAP_ENTRY_IS_SUB_MAP) && e->object.vm_object != nullptr &&
	    e->object.vm_object->type == OBJT_DEVICE;
}

void
vm_map_pmap_enter(vm_map *map, vm_offset_t addr, vm_prot_t prot,
    vm_object *object, vm_pindex_t pindex, vm_size_t size, int flags)
{
	if ((prot & (VM_PROT_READ | VM_PROT_EXECUTE)) == 0 || object == nullptr)
		return;
	VM_OBJECT_LOCK(object);
	if (object->type == OBJT_DEVICE) {
		pmap_object_init_pt(map->pmap, addr, object, pindex, size);
		VM_OBJECT_UNLOCK(object);
		return;
	}
	vm_pindex_t psize = atop(size);
	// Page by page prefaulting is for vnode objects. MAP_PREFAULT_PARTIAL gives up when both the
	// range and the resident set exceed 96 pages, since the walk below starts at the object's
	// first page.
	if (object->type != OBJT_VNODE ||
	    ((flags & MAP_PREFAULT_PARTIAL) && psize > 96 &&
	    object->resident_page_count > 96) || pindex > object->size) {
		VM_OBJECT_UNLOCK(object);
		return;
	}
	// Clamps the window to the object: with pindex 10, object size 12 and a request of 4 pages,
	// psize becomes 2 and pages 10 and 11 qualify. With pindex equal to the size it becomes 0 and
	// nothing is entered.
	if (psize + pindex > object->size)
		psize = object->size - pindex;

	vm_page *mpte = nullptr;
	bool queues_locked = false;
	for (vm_page *p = object->page_list.first(); p != nullptr;
	    p = decltype(object->page_list)::next(p)) {
		if (p->pindex < pindex)
			continue;
		// Stopping here relies on page_list being ordered by pindex. The test above has ruled out
		// smaller indexes, so the subtraction cannot wrap.
		if (p->pindex - pindex >= psize)
			break;
		if ((flags & MAP_PREFAULT_MADVISE) &&
		    cnt.v_free_count < cnt.v_free_reserved)
			break;
		if (p->valid == VM_PAGE_BITS_ALL && (p->flags & (PG_BUSY | PG_FAKE)) == 0 &&
		    p->busy == 0) {
			if (!queues_locked) {
				mtx_lock(&vm_page_queue_mtx);
				queues_locked = true;
			}
			if (vm_page_queue_is_cache(p))
				vm_page_deactivate(p);
			mpte = pmap_enter_quick(map->pmap,
			    addr + ptoa(static_cast<vm_offset_t>(p->pindex - pindex)),
			    p, prot, mpte);
		}
	}
	if (queues_locked)
		mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(object);
}

int
vm_map_protect(vm_map *map, vm_offset_t start, vm_offset_t end,
    vm_prot_t new_prot, bool set_max)
{
	vm_map_lock(map);
	vm_map_range_clamp(map, &start, &end);
	vm_map_entry *entry;
	if (!vm_map_lookup_entry(map, start, &entry))
		entry = entry->next;
	// Check the whole range before changing anything, clipping included,
	// so a refusal leaves the map exactly as it was.
	for (vm_map_entry *cur = entry; cur != &map->header && cur->start < end;
	    cur = cur->next) {
		if (cur->eflags & MAP_ENTRY_IS_SUB_MAP) {
			vm_map_unlock(map);
			return KERN_INVALID_ARGUMENT;
		}
		// This holds for set_max too: new_prot must lie within the current maximum, so
		// max_protection can shrink here but never grow.
		if ((new_prot & cur->max_protection) != new_prot) {
			vm_map_unlock(map);
			return KERN_PROTECTION_FAILURE;
		}
	}
	if (entry != &map->header)
		vm_map_clip_start(map, entry, start);
	for (vm_map_entry *cur = entry; cur != &map->header && cur->start < end;
	    cur = cur->next) {
		vm_map_clip_end(map, cur, end);
		vm_prot_t old_prot = cur->protection;
		if (set_max) {
			cur->max_protection = new_prot;
			cur->protection = new_prot & old_prot;
		} else
			cur->protection = new_prot;
		if (cur->protection != old_prot) {
			// Write access to a copy-on-write entry is kept out of the pmap, so the first write
			// still faults and vm_map_lookup can give the entry its shadow object. Going from read
			// to read-write on such an entry therefore passes just read to pmap_protect.
			vm_prot_t mask = (cur->eflags & MAP_ENTRY_COW) ?
			    static_cast<vm_prot_t>(~VM_PROT_WRITE) :
			    static_cast<vm_prot_t>(VM_PROT_ALL);
			pmap_protect(map->pmap, cur->start, cur->end,
			    cur->protection & mask);
		}
		// Merges the entry with equal neighbours, undoing needless clipping. The loop goes on from
		// cur->next, so cur itself must survive the merge.
		vm_map_simplify_entry(map, cur);
	}
	vm_map_unlock(map);
	return KERN_SUCCESS;
}

int
vm_map_inherit(vm_map *map, vm_offset_t start, vm_offset_t end,
    vm_inherit_t new_inheritance)
{
	switch (new_inheritance) {
	case VM_INHERIT_NONE:
	case VM_INHERIT_COPY:
	case VM_INHERIT_SHARE:
		break;
	default:
		return KERN_INVALID_ARGUMENT;
	}
	vm_map_lock(map);
	vm_map_range_clamp(map, &start, &end);
	for (vm_map_entry *e = range_first_clipped(map, start);
	    e != &map->header && e->start < end; e = e->next) {
		vm_map_clip_end(map, e, end);
		e->inheritance = new_inheritance;
		vm_map_simplify_entry(map, e);
	}
	vm_map_unlock(map);
	return KERN_SUCCESS;
}

int
vm_map_madvise(vm_map *map, vm_offset_t start, vm_offset_t end, int behav)
{
	// Advice that edits entry flags also clips and merges entries and needs the exclusive lock;
	// advice that acts on the object's pages leaves the entries alone and takes the read lock.
	// modify_map records which lock is held and which loop runs.
	bool modify_map;
	switch (behav) {
	case MADV_NORMAL:
	case MADV_SEQUENTIAL:
	case MADV_RANDOM:
	case MADV_NOSYNC:
	case MADV_AUTOSYNC:
	case MADV_NOCORE:
	case MADV_CORE:
		modify_map = true;
		vm_map_lock(map);
		break;
	case MADV_WILLNEED:
	case MADV_DONTNEED:
	case MADV_FREE:
		modify_map = false;
		vm_map_lock_read(map);
		break;
	default:
		return KERN_INVALID_ARGUMENT;
	}
	vm_map_range_clamp(map, &start, &end);

	if (modify_map) {
		for (vm_map_entry *e = range_first_clipped(map, start);
		    e != &map->header && e->start < end; e = e->next) {
			if (e->eflags & MAP_ENTRY_IS_SUB_MAP)
				continue;
			vm_map_clip_end(map, e, end);
			switch (behav) {
			case MADV_NORMAL:
				e->eflags &= ~MAP_ENTRY_BEHAV_MASK;
				break;
			case MADV_SEQUENTIAL:
				e->eflags = (e->eflags & ~MAP_ENTRY_BEHAV_MASK) |
				    MAP_ENTRY_BEHAV_SEQUENTIAL;
				break;
			case MADV_RANDOM:
				e->eflags = (e->eflags & ~MAP_ENTRY_BEHAV_MASK) |
				    MAP_ENTRY_BEHAV_RANDOM;
				break;
			case MADV_NOSYNC:
				e->eflags |= MAP_ENTRY_NOSYNC;
				break;
			case MADV_AUTOSYNC:
				e->eflags &= ~MAP_ENTRY_NOSYNC;
				break;
			case MADV_NOCORE:
				e->eflags = (e->eflags & ~MAP_ENTRY_FORCECORE) |
				    MAP_ENTRY_NOCOREDUMP;
				break;
			case MADV_CORE:
				e->eflags = (e->eflags & ~MAP_ENTRY_NOCOREDUMP) |
				    MAP_ENTRY_FORCECORE;
				break;
			}
			vm_map_simplify_entry(map, e);
		}
		vm_map_unlock(map);
		return KERN_SUCCESS;
	}

	vm_map_entry *entry;
	if (!vm_map_lookup_entry(map, start, &entry))
		entry = entry->next;
	for (; entry != &map->header && entry->start < end; entry = entry->next) {
		if (entry->eflags & MAP_ENTRY_IS_SUB_MAP)
			continue;
		// Entries must not be clipped under the read lock, so the overlap is worked out in locals.
		// For an entry 0x1000-0x5000 at offset 0x2000 and advice on 0x2000-0x4000 with 4 KB pages,
		// pindex is 2 + 1 = 3 and count is 2.
		vm_offset_t use_start = entry->start;
		vm_offset_t use_end = entry->end;
		if (use_start < start)
			use_start = start;
		if (use_end > end)
			use_end = end;
		if (use_end <= use_start)
			continue;
		vm_pindex_t pindex = OFF_TO_IDX(entry->offset) +
		    atop(use_start - entry->start);
		int count = static_cast<int>(atop(use_end - use_start));
		if (count == 0 || entry->object.vm_object == nullptr)
			continue;
		vm_object_madvise(entry->object.vm_object, pindex, count, behav);
		if (behav == MADV_WILLNEED)
			vm_map_pmap_enter(map, use_start, entry->protection,
			    entry->object.vm_object, pindex, ptoa(count),
			    MAP_PREFAULT_MADVISE);
	}
	vm_map_unlock_read(map);
	return KERN_SUCCESS;
}

// Drops all wirings of the entry at once, whatever the count was, whereas vm_map_unwire takes off
// at most one per call.
void
vm_map_entry_unwire(vm_map *map, vm_map_entry *entry)
{
	vm_fault_unwire(map, entry->start, entry->end, entry_is_device(entry));
	entry->wired_count = 0;
}

// Finds the entry at the first address of a range again after the map
// changed while it was unlocked; null means "look it up at the end".
static vm_map_entry *
range_first_again(vm_map *map, vm_offset_t start, int flags)
{
	vm_map_entry *e;
	if (!vm_map_lookup_entry(map, start, &e) && (flags & VM_MAP_WIRE_HOLESOK))
		e = e->next;
	return e;
}

// Waits for an entry in transition. Returns the entry to go on with, or
// null when the address vanished and holes are not allowed.
static vm_map_entry *
wait_for_transition(vm_map *map, vm_map_entry *entry, vm_offset_t start,
    int flags, u_int *last_timestamp, vm_offset_t *saved_start,
    vm_map_entry **first_entry)
{
	*saved_start = start > entry->start ? start : entry->start;
	// Set before the lock is dropped, so that finish_transition sees it and has its caller issue
	// the wakeup.
	entry->eflags |= MAP_ENTRY_NEEDS_WAKEUP;
	(void)vm_map_unlock_and_wait(map, false);
	vm_map_lock(map);
	// Relocking alone advances the timestamp by one, so 7 becoming 8 means nobody else locked the
	// map exclusively and entry still stands. At 9 it may have been clipped, merged or removed, so
	// the address is looked up afresh.
	if (*last_timestamp + 1 != map->timestamp) {
		vm_map_entry *tmp;
		if (!vm_map_lookup_entry(map, *saved_start, &tmp)) {
			if (!(flags & VM_MAP_WIRE_HOLESOK))
				return nullptr;
			tmp = tmp->next;
		}
		if (entry == *first_entry)
			*first_entry = nullptr;
		entry = tmp;
	}
	*last_timestamp = map->timestamp;
	return entry;
}

// A hole counts only inside the range: with end 0x5000, an entry ending at 0x3000 followed by one
// at 0x4000 has a hole after it, while an entry reaching end has none, whatever follows.
static inline bool
hole_after(vm_map *map, const vm_map_entry *e, vm_offset_t end)
{
	return e->end < end && (e->next == &map->header || e->next->start > e->end);
}

// Ends the transition of every entry of [first, end); returns whether a
// waiter asked to be woken.
template <class Fn>
static bool
finish_transition(vm_map *map, vm_map_entry *first, vm_offset_t start,
    vm_offset_t end, int flags, Fn &&each)
{
	if (first == nullptr)
		first = range_first_again(map, start, flags);
	bool need_wakeup = false;
	for (vm_map_entry *e = first; e != &map->header && e->start < end;
	    e = e->next) {
		// The callback settles the wiring while the entry still has its own bounds; merging first
		// could mix it with a neighbour that is not finished yet.
		each(e);
		e->eflags &= ~MAP_ENTRY_IN_TRANSITION;
		if (e->eflags & MAP_ENTRY_NEEDS_WAKEUP) {
			e->eflags &= ~MAP_ENTRY_NEEDS_WAKEUP;
			need_wakeup = true;
		}
		vm_map_simplify_entry(map, e);
	}
	return need_wakeup;
}

// Where a wiring walk stands: the first entry of the range (null: look it
// up again), the map's timestamp when last seen, and the end of the range
// still to be finished.
struct wire_walk {
	vm_map_entry *first;
	u_int last_timestamp;
	vm_offset_t end;
};

// The walk wiring and unwiring share: under the map lock, every entry of
// [start, end) is waited for while in transition, clipped to the range
// and marked in transition; then step decides for it (KERN_SUCCESS goes
// on; an error stops the walk with walk.end cut where finishing stops)
// and, unless holes are allowed, a hole after it stops the walk. Every
// marked entry is then finished by finish(entry, result).
template <class Step, class Finish>
static int
wire_range(vm_map *map, vm_offset_t start, vm_offset_t end, int flags, Step &&step,
    Finish &&finish)
{
	int rv = KERN_SUCCESS;
	vm_map_lock(map);
	vm_map_range_clamp(map, &start, &end);
	vm_map_entry *first_entry;
	if (!vm_map_lookup_entry(map, start, &first_entry)) {
		if (!(flags & VM_MAP_WIRE_HOLESOK)) {
			vm_map_unlock(map);
			return KERN_INVALID_ADDRESS;
		}
		first_entry = first_entry->next;
	}
	wire_walk w{first_entry, map->timestamp, end};
	vm_map_entry *entry = first_entry;
	while (entry != &map->header && entry->start < w.end) {
		if (entry->eflags & MAP_ENTRY_IN_TRANSITION) {
			vm_offset_t saved_start;
			vm_map_entry *next = wait_for_transition(map, entry, start,
			    flags, &w.last_timestamp, &saved_start, &w.first);
			if (next == nullptr) {
				// Losing start itself means no entry has been marked yet, so there is nothing to
				// finish. Otherwise the range is cut at the lost address and the entries before it
				// are finished with the error.
				if (saved_start == start) {
					vm_map_unlock(map);
					return KERN_INVALID_ADDRESS;
				}
				w.end = saved_start;
				rv = KERN_INVALID_ADDRESS;
				break;
			}
			entry = next;
			continue;
		}
		vm_map_clip_start(map, entry, start);
		vm_map_clip_end(map, entry, w.end);
		entry->eflags |= MAP_ENTRY_IN_TRANSITION;
		rv = step(entry, w);
		if (rv != KERN_SUCCESS)
			break;
		if (!(flags & VM_MAP_WIRE_HOLESOK) && hole_after(map, entry, w.end)) {
			// Cuts the range after this entry, which is already marked, so finishing reaches it
			// but no entry beyond the hole.
			w.end = entry->end;
			rv = KERN_INVALID_ADDRESS;
			break;
		}
		entry = entry->next;
	}
	bool need_wakeup = finish_transition(map, w.first, start, w.end, flags,
	    [&](vm_map_entry *e) { finish(e, rv); });
	vm_map_unlock(map);
	if (need_wakeup)
		vm_map_wakeup(map);
	return rv;
}

int
vm_map_wire(vm_map *map, vm_offset_t start, vm_offset_t end, int flags)
{
	bool user_wire = (flags & VM_MAP_WIRE_USER) != 0;
	auto step = [&](vm_map_entry *&entry, wire_walk &w) -> int {
		if (entry->wired_count != 0) {
			// An entry already wired just gains a count and its pages are not faulted again. A
			// user wiring counts once, so repeating it changes nothing.
			if (!user_wire || !(entry->eflags & MAP_ENTRY_USER_WIRED))
				entry->wired_count++;
			return KERN_SUCCESS;
		}
		entry->wired_count++;
		vm_offset_t saved_start = entry->start;
		vm_offset_t saved_end = entry->end;
		bool fictitious = entry_is_device(entry);
		// The in-transition mark keeps the entry while unlocked.
		vm_map_unlock(map);
		int rv = vm_fault_wire(map, saved_start, saved_end, user_wire, fictitious);
		vm_map_lock(map);
		// More than one step means the map changed during the faults. The entry may by now be
		// several pieces, so the walk moves on to the piece that ends the saved range, marking the
		// pieces it passes as failed if the faults failed.
		if (w.last_timestamp + 1 != map->timestamp) {
			vm_map_entry *tmp;
			if (!vm_map_lookup_entry(map, saved_start, &tmp))
				panic("vm_map_wire: lookup failed");
			if (entry == w.first)
				w.first = tmp;
			entry = tmp;
			while (entry->end < saved_end) {
				if (rv != KERN_SUCCESS)
					entry->wired_count = -1;
				entry = entry->next;
			}
		}
		w.last_timestamp = map->timestamp;
		if (rv != KERN_SUCCESS) {
			// The value -1 tells finish that wiring this entry failed, so its count returns to 0
			// without a vm_fault_unwire call.
			entry->wired_count = -1;
			w.end = entry->end;
		}
		return rv;
	};
	auto finish = [&](vm_map_entry *e, int rv) {
		if (rv == KERN_SUCCESS) {
			if (user_wire)
				e->eflags |= MAP_ENTRY_USER_WIRED;
		} else if (e->wired_count == -1) {
			e->wired_count = 0;
		} else {
			// The user flag is set only once the whole range has succeeded, so here it still shows
			// the state before the call. The undo thus skips exactly the entries whose count step
			// left alone.
			if (!user_wire || !(e->eflags & MAP_ENTRY_USER_WIRED))
				e->wired_count--;
			if (e->wired_count == 0)
				vm_fault_unwire(map, e->start, e->end, entry_is_device(e));
		}
	};
	return wire_range(map, start, end, flags, step, finish);
}

int
vm_map_unwire(vm_map *map, vm_offset_t start, vm_offset_t end, int flags)
{
	bool user_unwire = (flags & VM_MAP_WIRE_USER) != 0;
	auto step = [&](vm_map_entry *&entry, wire_walk &w) -> int {
		// A system unwire needs a system wiring to remove. The user flag accounts for one count,
		// so a count of 1 with the flag, or 0 without it, is refused, while 2 with the flag
		// passes.
		if (!user_unwire && entry->wired_count ==
		    ((entry->eflags & MAP_ENTRY_USER_WIRED) ? 1 : 0)) {
			w.end = entry->end;
			return KERN_INVALID_ARGUMENT;
		}
		return KERN_SUCCESS;
	};
	auto finish = [&](vm_map_entry *e, int rv) {
		// step changed no count, so a refused call has nothing to undo and leaves the wirings as
		// they were.
		if (rv != KERN_SUCCESS)
			return;
		if (user_unwire) {
			// A user unwire passes over entries without a user wiring instead of failing.
			if (!(e->eflags & MAP_ENTRY_USER_WIRED))
				return;
			e->eflags &= ~MAP_ENTRY_USER_WIRED;
		}
		if (e->wired_count > 0 && --e->wired_count == 0)
			vm_fault_unwire(map, e->start, e->end, entry_is_device(e));
	};
	return wire_range(map, start, end, flags, step, finish);
}

int
vm_map_sync(vm_map *map, vm_offset_t start, vm_offset_t end, bool syncio,
    bool invalidate)
{
	vm_map_lock_read(map);
	vm_map_range_clamp(map, &start, &end);
	vm_map_entry *entry;
	if (!vm_map_lookup_entry(map, start, &entry)) {
		vm_map_unlock_read(map);
		return KERN_INVALID_ADDRESS;
	}
	// An empty range stands for the whole entry that contains start.
	if (start == end) {
		start = entry->start;
		end = entry->end;
	}
	// This pass changes nothing and covers the full range first, so a user-wired entry or a hole
	// is reported before any page is unmapped or synced.
	for (vm_map_entry *cur = entry; cur != &map->header && cur->start < end;
	    cur = cur->next) {
		if (invalidate && (cur->eflags & MAP_ENTRY_USER_WIRED)) {
			vm_map_unlock_read(map);
			return KERN_INVALID_ARGUMENT;
		}
		if (end > cur->end && (cur->next == &map->header ||
		    cur->end != cur->next->start)) {
			vm_map_unlock_read(map);
			return KERN_INVALID_ADDRESS;
		}
	}
	if (invalidate) {
		if (!debug_mpsafevm)
			mtx_lock(&Giant);
		pmap_remove(map->pmap, start, end);
		if (!debug_mpsafevm)
			mtx_unlock(&Giant);
	}
	for (vm_map_entry *cur = entry; cur != &map->header && cur->start < end;
	    cur = cur->next) {
		// start moves along with the loop, so size runs from there to the end of cur or of the
		// range: for 0x2000-0x6000 over plain entries ending at 0x4000 and 0x6000 it is 0x2000
		// twice.
		vm_size_t size = (end <= cur->end ? end : cur->end) - start;
		vm_object *object;
		vm_ooffset_t offset;
		if (cur->eflags & MAP_ENTRY_IS_SUB_MAP) {
			// A submap shares its parent's addresses.
			vm_map *smap = cur->object.sub_map;
			vm_map_entry *tentry;
			vm_map_lock_read(smap);
			// One level of submap is followed; an address with no entry there, or with a further
			// submap, gives a null object and is not synced.
			if (vm_map_lookup_entry(smap, start, &tentry) &&
			    !(tentry->eflags & MAP_ENTRY_IS_SUB_MAP)) {
				if (tentry->end - start < size)
					size = tentry->end - start;
				object = tentry->object.vm_object;
				offset = tentry->offset + (start - tentry->start);
			} else
				object = nullptr;
			vm_map_unlock_read(smap);
		} else {
			object = cur->object.vm_object;
			offset = cur->offset + (start - cur->start);
		}
		if (object != nullptr)
			vm_object_sync(object, offset, size, syncio, invalidate);
		start += size;
	}
	vm_map_unlock_read(map);
	return KERN_SUCCESS;
}

} // namespace kernel
