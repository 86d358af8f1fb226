// Cleaning an object's dirty pages through its pager, syncing a range of
// a shadow chain, and paging advice over a range.

#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

// Writes an object's dirty pages back in clusters of adjacent indexes and applies sync and paging
// advice down chains of backing objects. vm_object_sync walks to the last backing object, then
// hands the range to vm_object_page_clean and, to invalidate, to vm_object_page_remove.
// vm_object_page_clean picks dirty pages and vm_object_page_collect_flush gathers the neighbours
// and flushes them. PG_CLEANCHK marks pages still to be examined, and the object's generation
// shows whether the page list changed during a sleep. The weak functions have a null address when
// nothing defines them, so callers test them first.
[[gnu::weak]] void swap_pager_freespace(vm_object_t object, vm_pindex_t start,
    vm_size_t size);
// Clears the vnode's object-dirty flag under its interlock; the vnode layer
// is not linked in yet.
[[gnu::weak]] void vm_object_vnode_clear_objdirty(vnode *vp);

namespace {

// Bits of msync_flush_flags: HARDSEQ turns on the index-by-index pass before the list scan,
// SOFTSEQ makes the list scan jump to the page after each cluster.
constexpr int MSYNC_FLUSH_HARDSEQ = 0x01;
constexpr int MSYNC_FLUSH_SOFTSEQ = 0x02;
// Sizes the page arrays on the stack, so the cluster limit is clamped to it.
constexpr int CLUSTER_MAX = 32;

bool
cached(const vm_page *p)
{
	return p->queue != PQ_NONE && vm_page_queue_is_cache(p);
}

// A neighbour that may join a flush cluster; a cached or clean one loses
// PG_CLEANCHK and ends the run.
bool
cluster_candidate(vm_page_t tp, int pagerflags)
{
	if (tp == nullptr)
		return false;
	// These refusals leave PG_CLEANCHK alone, so a busy page is still visited by the list scan.
	if ((tp->flags & PG_BUSY) || tp->busy ||
	    ((pagerflags & VM_PAGER_IGNORE_CLEANCHK) == 0 && (tp->flags & PG_CLEANCHK) == 0))
		return false;
	if (cached(tp)) {
		vm_page_flag_clear(tp, PG_CLEANCHK);
		return false;
	}
	vm_page_test_dirty(tp);
	// Only valid parts count: valid 0x0f with dirty 0xf0 gives 0, so there is nothing to write.
	if ((tp->dirty & tp->valid) == 0) {
		vm_page_flag_clear(tp, PG_CLEANCHK);
		return false;
	}
	return true;
}

// Flushes p with the dirty neighbours around it (object and queues locked).
// Returns the pages from p on that were written, or 0 when it had to sleep
// and the object changed meanwhile.
int
vm_object_page_collect_flush(vm_object_t object, vm_page_t p, int curgeneration,
    int pagerflags)
{
	// PG_WANTED is set under the queue mutex, which msleep gives up only as it sleeps and holds
	// again on return. The object must be unlocked as well, so its pages may change meanwhile.
	while ((p->flags & PG_BUSY) || p->busy) {
		vm_page_flag_set(p, PG_WANTED | PG_REFERENCED);
		VM_OBJECT_UNLOCK(object);
		(void)msleep(p, &vm_page_queue_mtx, PVM, "vpcwai", 0);
		VM_OBJECT_LOCK(object);
		// A changed generation means p may have left the object, so it is not touched again; 0
		// tells the caller to look it up afresh.
		if (object->generation != curgeneration)
			return 0;
	}

	int limit = vm_pageout_page_count < CLUSTER_MAX ? vm_pageout_page_count : CLUSTER_MAX;
	vm_page_t maf[CLUSTER_MAX], mab[CLUSTER_MAX], ma[CLUSTER_MAX];
	vm_pindex_t pi = p->pindex;
	int maxf = 0;
	for (int i = 1; i < limit; i++) {
		vm_page_t tp = vm_page_lookup(object, pi + i);
		if (!cluster_candidate(tp, pagerflags))
			break;
		maf[i - 1] = tp;
		maxf++;
	}
	int maxb = 0;
	// Forward pages get first claim on the limit. With a limit of 16 and 5 pages forward, chkb is
	// 11, so at most 10 go in front: 10 + 1 + 5 = 16.
	int chkb = limit - maxf;
	// The test against pi keeps pi - i from going below page 0.
	for (int i = 1; i < chkb && static_cast<vm_pindex_t>(i) <= pi; i++) {
		vm_page_t tp = vm_page_lookup(object, pi - i);
		if (!cluster_candidate(tp, pagerflags))
			break;
		mab[i - 1] = tp;
		maxb++;
	}

	for (int i = 0; i < maxb; i++) {
		// mab holds the nearest page first, so it is reversed to put ma in rising index order.
		// With maxb 3, page pi-1 goes to ma[2], pi-3 to ma[0], and p to ma[3].
		int index = (maxb - i) - 1;
		ma[index] = mab[i];
		vm_page_flag_clear(ma[index], PG_CLEANCHK);
	}
	vm_page_flag_clear(p, PG_CLEANCHK);
	ma[maxb] = p;
	for (int i = 0; i < maxf; i++) {
		int index = (maxb + i) + 1;
		ma[index] = maf[i];
		vm_page_flag_clear(ma[index], PG_CLEANCHK);
	}
	int runlen = maxb + maxf + 1;

	(void)vm_pageout_flush(ma, runlen, pagerflags);
	// A page left dirty by the flush is write-protected and marked again, so that a later scan
	// finds it.
	for (int i = 0; i < runlen; i++) {
		if (ma[i]->valid & ma[i]->dirty) {
			pmap_page_protect(ma[i], VM_PROT_READ);
			vm_page_flag_set(ma[i], PG_CLEANCHK);
			// Still dirty: the run forward ends before it.
			if (i >= maxb + 1 && maxf > i - maxb - 1)
				maxf = i - maxb - 1;
		}
	}
	// At least 1, so it can't be taken for the 0 above. With maxb 2, maxf 4 and ma[5] still dirty,
	// maxf drops to 5 - 2 - 1 = 2 and the result is 3; the caller goes on at pi + 3, which is that
	// dirty page.
	return maxf + 1;
}

} // namespace

// Cleans pages start up to but not including end; an end of 0 means the object's size. The caller
// holds the object's mutex, which may be dropped and retaken while waiting for a busy page.
void
vm_object_page_clean(vm_object_t object, vm_pindex_t start, vm_pindex_t end, int flags)
{
	if (object->type != OBJT_VNODE || (object->flags & OBJ_MIGHTBEDIRTY) == 0)
		return;

	int pagerflags = (flags & (OBJPC_SYNC | OBJPC_INVAL)) ? VM_PAGER_PUT_SYNC :
	    VM_PAGER_CLUSTER_OK;
	if (flags & OBJPC_INVAL)
		pagerflags |= VM_PAGER_PUT_INVAL;
	vm_object_set_flag(object, OBJ_CLEANING);
	vm_pindex_t tstart = start;
	vm_pindex_t tend = end == 0 ? object->size : end;
	mtx_lock(&vm_page_queue_mtx);

	// First try the range page by page, which is cheap for small ranges
	// of large objects.
	if (msync_flush_flags & MSYNC_FLUSH_HARDSEQ) {
		// The pass gives up after this many skipped indexes in a row: 400 resident pages allow 50,
		// while 40 give 5, raised to 16. Each dirty page found restarts the count.
		int scanreset = object->resident_page_count / 8;
		if (scanreset < 16)
			scanreset = 16;
		// No page has been marked for this clean yet, so neighbours must be accepted without
		// PG_CLEANCHK.
		pagerflags |= VM_PAGER_IGNORE_CLEANCHK;
		int scanlimit = scanreset;
		vm_pindex_t tscan = tstart;
		while (tscan < tend) {
			int curgeneration = object->generation;
			vm_page_t p = vm_page_lookup(object, tscan);
			bool skip = p == nullptr || p->valid == 0 || cached(p);
			if (!skip) {
				vm_page_test_dirty(p);
				skip = (p->dirty & p->valid) == 0 ||
				    ((flags & OBJPC_NOSYNC) && (p->flags & PG_NOSYNC));
			}
			if (skip) {
				if (--scanlimit == 0)
					break;
				++tscan;
				continue;
			}
			scanlimit = scanreset;
			int n = vm_object_page_collect_flush(object, p, curgeneration, pagerflags);
			// tscan stays put, so the same index is looked up again under the new generation.
			if (n == 0)
				continue;
			tscan += n;
		}
		// A finished partial range is done. A whole-object clean goes on to the list scan, since
		// only that path can clear the object's dirty flags.
		if (tscan >= tend && (tstart != 0 || tend < object->size)) {
			mtx_unlock(&vm_page_queue_mtx);
			vm_object_clear_flag(object, OBJ_CLEANING);
			return;
		}
		pagerflags &= ~VM_PAGER_IGNORE_CLEANCHK;
	}

	// Mark every page to be examined and write-protect it, so that what
	// is written from now on is caught by the next clean.
	bool clearobjflags = true;
	for (vm_page_t p = object->page_list.first(); p != nullptr;
	    p = decltype(object->page_list)::next(p)) {
		if ((flags & OBJPC_NOSYNC) == 0 || (p->flags & PG_NOSYNC) == 0) {
			vm_page_flag_set(p, PG_CLEANCHK);
			pmap_page_protect(p, VM_PROT_READ);
		} else {
			// A page passed over here may stay dirty, so the object must keep its dirty flags.
			clearobjflags = false;
		}
	}
	// Pages outside a partial range may be dirty, hence the whole-object test. Clearing before the
	// writes, not after, keeps a flag that is set again during a flush.
	if (clearobjflags && tstart == 0 && tend == object->size) {
		vm_object_clear_flag(object, OBJ_WRITEABLE | OBJ_MIGHTBEDIRTY);
		if (object->handle != nullptr && vm_object_vnode_clear_objdirty != nullptr)
			vm_object_vnode_clear_objdirty(static_cast<vnode *>(object->handle));
	}

// Restarts from the head of the list; pages already dealt with have lost PG_CLEANCHK and are
// passed over.
rescan:
	int curgeneration = object->generation;
	for (vm_page_t p = object->page_list.first(), np; p != nullptr; p = np) {
		np = decltype(object->page_list)::next(p);
	again:
		vm_pindex_t pi = p->pindex;
		if ((p->flags & PG_CLEANCHK) == 0 || pi < tstart || pi >= tend ||
		    p->valid == 0 || cached(p)) {
			vm_page_flag_clear(p, PG_CLEANCHK);
			continue;
		}
		vm_page_test_dirty(p);
		if ((p->dirty & p->valid) == 0 ||
		    ((flags & OBJPC_NOSYNC) && (p->flags & PG_NOSYNC))) {
			vm_page_flag_clear(p, PG_CLEANCHK);
			continue;
		}
		int n = vm_object_page_collect_flush(object, p, curgeneration, pagerflags);
		// np was saved before the flush, so it can be followed only if the generation is
		// unchanged.
		if (n == 0 || object->generation != curgeneration)
			goto rescan;
		// Try the page right after the cluster next.
		if (msync_flush_flags & MSYNC_FLUSH_SOFTSEQ) {
			if ((p = vm_page_lookup(object, pi + n)) != nullptr)
				goto again;
		}
	}
	mtx_unlock(&vm_page_queue_mtx);
	vm_object_clear_flag(object, OBJ_CLEANING);
}

// Takes the object's mutex itself and accepts null. Going down, it locks the backing object before
// releasing the one in front.
void
vm_object_sync(vm_object_t object, vm_ooffset_t offset, vm_size_t size, bool syncio,
    bool invalidate)
{
	if (object == nullptr)
		return;
	VM_OBJECT_LOCK(object);
	vm_object_t backing_object;
	while ((backing_object = object->backing_object) != nullptr) {
		VM_OBJECT_LOCK(backing_object);
		offset += object->backing_object_offset;
		VM_OBJECT_UNLOCK(object);
		object = backing_object;
		// Clips the range to the smaller object. With 4 KB pages, offset 8192 and size 16384
		// against a 4-page object become size 8192.
		if (object->size < OFF_TO_IDX(offset + size))
			size = static_cast<vm_size_t>(IDX_TO_OFF(object->size) - offset);
	}
	// Rounds outward to whole pages: offset 5000 and size 100 give first 1 and last 2, so page 1
	// alone.
	vm_pindex_t first = OFF_TO_IDX(offset);
	vm_pindex_t last = OFF_TO_IDX(offset + size + PAGE_MASK);
	if (object->type == OBJT_VNODE && (object->flags & OBJ_MIGHTBEDIRTY) != 0) {
		int flags = (syncio || invalidate) ? OBJPC_SYNC : 0;
		if (invalidate)
			flags |= OBJPC_INVAL;
		vm_object_page_clean(object, first, last, flags);
	}
	if ((object->type == OBJT_VNODE || object->type == OBJT_DEVICE) && invalidate) {
		// Without purge only clean pages are removed, so data that was not written back is kept.
		bool purge = old_msync || object->type == OBJT_DEVICE;
		vm_object_page_remove(object, first, last, !purge);
	}
	VM_OBJECT_UNLOCK(object);
}

// Each index is followed down the backing chain to the first resident page. The top object stays
// locked throughout, except during a sleep, along with the object being searched.
void
vm_object_madvise(vm_object_t object, vm_pindex_t pindex, int count, int advise)
{
	if (object == nullptr)
		return;
	vm_pindex_t end = pindex + count;
	VM_OBJECT_LOCK(object);
	for (; pindex < end; pindex++) {
	relookup:
		vm_object_t tobject = object;
		vm_pindex_t tpindex = pindex;
		for (;;) {
			// MADV_FREE throws contents away, so it stops at any level that is not anonymous or
			// lacks OBJ_ONEMAPPING. Other advice may reach any level.
			if (advise == MADV_FREE &&
			    ((tobject->type != OBJT_DEFAULT && tobject->type != OBJT_SWAP) ||
			     (tobject->flags & OBJ_ONEMAPPING) == 0))
				break;
			vm_page_t m = vm_page_lookup(tobject, tpindex);
			if (m == nullptr) {
				if (advise == MADV_FREE && tobject->type == OBJT_SWAP &&
				    swap_pager_freespace != nullptr)
					swap_pager_freespace(tobject, tpindex, 1);
				vm_object_t backing_object = tobject->backing_object;
				if (backing_object == nullptr)
					break;
				VM_OBJECT_LOCK(backing_object);
				// An offset of 3 pages turns index 2 here into index 5 in the backing object.
				tpindex += OFF_TO_IDX(tobject->backing_object_offset);
				if (tobject != object)
					VM_OBJECT_UNLOCK(tobject);
				tobject = backing_object;
				continue;
			}
			mtx_lock(&vm_page_queue_mtx);
			// Held, wired, unmanaged or partly valid pages are left as they are.
			if (m->hold_count || m->wire_count || (m->flags & PG_UNMANAGED) ||
			    m->valid != VM_PAGE_BITS_ALL) {
				mtx_unlock(&vm_page_queue_mtx);
				break;
			}
			if ((m->flags & PG_BUSY) || m->busy) {
				vm_page_flag_set(m, PG_WANTED | PG_REFERENCED);
				if (object != tobject)
					VM_OBJECT_UNLOCK(object);
				// Both objects are unlocked before sleeping, and PDROP leaves the queue mutex
				// released, so the object can be locked first again. The chain may have changed,
				// so the search restarts from the top.
				VM_OBJECT_UNLOCK(tobject);
				(void)msleep(m, &vm_page_queue_mtx, PDROP | PVM, "madvpo", 0);
				VM_OBJECT_LOCK(object);
				goto relookup;
			}
			if (advise == MADV_WILLNEED) {
				vm_page_activate(m);
			} else if (advise == MADV_DONTNEED) {
				vm_page_dontneed(m);
			} else if (advise == MADV_FREE) {
				// The contents are no longer wanted: nothing needs
				// writing, and the page can go soon.
				pmap_clear_modify(m);
				m->dirty = 0;
				m->activity = 0;
				vm_page_dontneed(m);
			}
			mtx_unlock(&vm_page_queue_mtx);
			// The swap copy is dropped too, as the contents are no longer wanted.
			if (advise == MADV_FREE && tobject->type == OBJT_SWAP &&
			    swap_pager_freespace != nullptr)
				swap_pager_freespace(tobject, tpindex, 1);
			break;
		}
		if (tobject != object)
			VM_OBJECT_UNLOCK(tobject);
	}
	VM_OBJECT_UNLOCK(object);
}

} // namespace kernel
