// The pageout daemon's work: the paging targets, and one scan that moves
// pages from the active queue to the inactive one and frees or launders
// inactive pages until the free target is met. Dirty pages go to their
// pager (anonymous memory to swap, file pages to their vnode) in clusters
// of their dirty inactive neighbours.

#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/lockmgr.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/vnode_syncer.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "vm/swap_pager.h"
#include "vm/uma.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"
#include "vm/vm_pager.h"

namespace kernel {

int vm_pageout_deficit_seen;
int vm_pageout_algorithm;
int vm_max_launder = 32;
int defer_swap_pageouts;
int disable_swap_pageouts = 1;
int vm_pageout_lock_miss;
int vm_swap_enabled;
int vm_swap_idle_enabled;

SYSCTL_INT(_vm, OID_AUTO, pageout_algorithm, CTLFLAG_RW, &vm_pageout_algorithm, 0,
    "LRU page mgmt");
SYSCTL_INT(_vm, OID_AUTO, max_launder, CTLFLAG_RW, &vm_max_launder, 0,
    "Limit dirty flushes in pageout");
SYSCTL_INT(_vm, OID_AUTO, defer_swapspace_pageouts, CTLFLAG_RW, &defer_swap_pageouts, 0,
    "Give preference to dirty pages in mem");
SYSCTL_INT(_vm, OID_AUTO, disable_swapspace_pageouts, CTLFLAG_RW, &disable_swap_pageouts, 0,
    "Disallow swapout of dirty pages");
SYSCTL_INT(_vm, OID_AUTO, pageout_lock_miss, CTLFLAG_RD, &vm_pageout_lock_miss, 0,
    "vget() lock misses during pageout");
SYSCTL_INT(_vm, OID_AUTO, swap_enabled, CTLFLAG_RD, &vm_swap_enabled, 0, "");
SYSCTL_INT(_vm, OID_AUTO, swap_idle_enabled, CTLFLAG_RD, &vm_swap_idle_enabled, 0, "");

bool
vm_pageout_swap_allowed(bool below_min)
{
	if (!defer_swap_pageouts && !disable_swap_pageouts)
		return true;
	return defer_swap_pageouts && !disable_swap_pageouts && below_min;
}

void
vm_pageout_set_targets()
{
	u_int n = cnt.v_page_count;
	u_int f = cnt.v_free_count;
	int cluster = n < 2000 ? 8 : vm_pageout_page_count;
	vm_pageout_page_count = cluster;
	cnt.v_interrupt_free_min = 2;
	cnt.v_free_min = n > 1024 ? 4 + (n - 1024) / 200 : 4;
	cnt.v_pageout_free_min = 32 + cnt.v_interrupt_free_min;
	cnt.v_free_reserved = u_int(cluster) + cnt.v_pageout_free_min + n / 768 + 32;
	cnt.v_free_severe = cnt.v_free_min / 2 + cnt.v_free_reserved;
	cnt.v_free_min += cnt.v_free_reserved;
	cnt.v_free_target = f > 6144 ? 4 * cnt.v_free_min + cnt.v_free_reserved
				      : 2 * cnt.v_free_min + cnt.v_free_reserved;
	if (f > 2048) {
		cnt.v_cache_min = cnt.v_free_target;
		cnt.v_cache_max = 2 * cnt.v_cache_min;
		cnt.v_inactive_target = 3 * cnt.v_free_target / 2;
	} else {
		cnt.v_cache_min = cnt.v_cache_max = 0;
		cnt.v_inactive_target = f / 4;
	}
	if (cnt.v_inactive_target > f / 3)
		cnt.v_inactive_target = f / 3;
}

int
vm_paging_target()
{
	return int(cnt.v_free_target + cnt.v_cache_min) -
	    int(cnt.v_free_count + cnt.v_cache_count);
}

bool
vm_paging_needed()
{
	return cnt.v_free_count + cnt.v_cache_count <
	    cnt.v_free_reserved + cnt.v_cache_min;
}

namespace {

// Whether p can join a cluster being cleaned (object locked): resident,
// idle, dirty and inactive.
bool
cluster_member(vm_page_t p)
{
	if (p == nullptr || p->queue - p->pc == PQ_CACHE ||
	    (p->flags & (PG_BUSY | PG_UNMANAGED | PG_SWAP_IO)) != 0 || p->busy != 0)
		return false;
	vm_page_test_dirty(p);
	return p->dirty != 0 && p->queue == PQ_INACTIVE && p->wire_count == 0 &&
	    p->hold_count == 0;
}

// Whether dirty pages of object may be written now. Anonymous memory
// needs a swap device with room and the operator's leave.
bool
launderable(vm_object_t object)
{
	if (object->flags & OBJ_DEAD)
		return false;
	if (object->type == OBJT_DEFAULT || object->type == OBJT_SWAP)
		return nswapdev > 0 && swap_pager_full != 2 &&
		    vm_pageout_swap_allowed(cnt.v_free_count + cnt.v_cache_count < cnt.v_free_min);
	return true;
}

// Locks m's object, waiting if it must; false (nothing locked) when m
// moved or was held meanwhile. *next follows m's place either way.
bool
lock_page_object(vm_page_t m, vm_page_t *next)
{
	vm_object_t object = m->object;
	if (VM_OBJECT_TRYLOCK(object))
		return true;
	if (vm_pageout_fallback_object_lock(m, next) && m->hold_count == 0)
		return true;
	VM_OBJECT_UNLOCK(object);
	return false;
}

// The inactive scan's running totals.
struct scan_state {
	int shortage;		// pages still to free
	int addl;		// pages that could not be looked at now
	int launder;		// clusters that may still be written
	int vnodes_skipped;	// vnodes with dirty pages left for later
	int done;		// pages freed, cached or sent to their pager
};

// Writes the dirty page m (object and queues locked, m just before marker)
// with its cluster; a vnode's object first gets its mount's write count
// and the vnode's lock, both without waiting long. Leaves the object and
// the queues locked as they were.
void
launder_page(vm_page_t m, vm_page_t marker, scan_state &st)
{
	vm_object_t object = m->object;
	vnode *vp = nullptr;
	mount *mp = nullptr;
	bool locked = false;
	if (object->type == OBJT_VNODE) {
		vp = static_cast<vnode *>(object->handle);
		if (vp->v_type == VREG && vn_start_write(vp, &mp, V_NOWAIT) != 0) {
			mp = nullptr;
			vm_pageout_lock_miss++;
			if (object->flags & OBJ_MIGHTBEDIRTY)
				st.vnodes_skipped++;
			return;
		}
		// The interlock keeps the vnode, and so the object, from going
		// away between the object's unlock and the vnode's lock.
		mtx_unlock(&vm_page_queue_mtx);
		mtx_lock(&vp->v_interlock);
		VM_OBJECT_UNLOCK(object);
		locked = vget(vp, LK_EXCLUSIVE | LK_INTERLOCK | LK_TIMELOCK, curthread) == 0;
		VM_OBJECT_LOCK(object);
		mtx_lock(&vm_page_queue_mtx);
		if (!locked) {
			vm_pageout_lock_miss++;
			if (object->flags & OBJ_MIGHTBEDIRTY)
				st.vnodes_skipped++;
			goto done;
		}
		// While nothing was locked the page may have moved on.
		if (m->queue != PQ_INACTIVE || m->object != object || object->handle != vp ||
		    vm_pagelist::next(m) != marker) {
			if (object->flags & OBJ_MIGHTBEDIRTY)
				st.vnodes_skipped++;
			goto done;
		}
		if (m->busy != 0 || (m->flags & PG_BUSY) != 0)
			goto done;
		if (m->hold_count != 0) {
			vm_pageq_requeue(m);
			if (object->flags & OBJ_MIGHTBEDIRTY)
				st.vnodes_skipped++;
			goto done;
		}
	}
	if (int written = vm_pageout_clean(m); written != 0) {
		st.shortage--;
		st.launder--;
		st.done += written;
	}
done:
	if (locked || mp != nullptr) {
		mtx_unlock(&vm_page_queue_mtx);
		VM_OBJECT_UNLOCK(object);
		if (locked)
			vput(vp);
		if (mp != nullptr)
			vn_finished_write(mp);
		VM_OBJECT_LOCK(object);
		mtx_lock(&vm_page_queue_mtx);
	}
}

// One pass over the inactive queue (queues locked).
void
scan_inactive(scan_state &st, int deficit, int pass)
{
	vm_pagelist &pl = vm_page_queues[PQ_INACTIVE].pl;
	vm_page marker;
	vm_pageout_init_marker(&marker, PQ_INACTIVE);
rescan:
	st.addl = deficit;
	int maxscan = cnt.v_inactive_count;
	for (vm_page_t m = pl.first(), next; m != nullptr && maxscan-- > 0 && st.shortage > 0;
	     m = next) {
		cnt.v_pdpages++;
		if (m->queue != PQ_INACTIVE)
			goto rescan;
		next = vm_pagelist::next(m);
		if (pageout_yield(&vm_page_queue_mtx, m, &marker, &next,
			&vm_pageout_yield_inactive) != 0)
			continue;
		if (m->flags & PG_MARKER)
			continue;
		if (m->hold_count != 0) {
			vm_pageq_requeue(m);
			st.addl++;
			continue;
		}
		vm_object_t object = m->object;
		if (!lock_page_object(m, &next)) {
			st.addl++;
			continue;
		}
		if (m->busy != 0 || (m->flags & (PG_BUSY | PG_SWAP_IO)) != 0 ||
		    m->wire_count != 0) {
			VM_OBJECT_UNLOCK(object);
			st.addl++;
			continue;
		}
		if (object->ref_count == 0) {
			vm_page_flag_clear(m, PG_REFERENCED);
			pmap_clear_reference(m);
		} else if ((m->flags & PG_REFERENCED) == 0) {
			int r = pmap_ts_referenced(m);
			if (r != 0) {
				vm_page_activate(m);
				m->activity = uint8_t(m->activity + r + 3 > 64 ? 64 : m->activity + r + 3);
				VM_OBJECT_UNLOCK(object);
				continue;
			}
		}
		if (m->flags & PG_REFERENCED) {
			vm_page_flag_clear(m, PG_REFERENCED);
			int r = pmap_ts_referenced(m);
			vm_page_activate(m);
			m->activity = uint8_t(m->activity + r + 4 > 64 ? 64 : m->activity + r + 4);
			VM_OBJECT_UNLOCK(object);
			continue;
		}
		if (m->dirty == 0 && !pmap_is_modified(m)) {
			// Nobody may dirty the page unseen once it is cached.
			if (m->flags & PG_WRITEABLE)
				pmap_remove_all(m);
		} else {
			vm_page_dirty(m);
		}
		if (m->valid == 0) {
			pmap_remove_all(m);
			vm_page_free(m);
			cnt.v_dfree++;
			st.shortage--;
			st.done++;
		} else if (m->dirty == 0) {
			vm_page_cache(m);
			st.shortage--;
			st.done++;
		} else if (pass == 0 && (m->flags & PG_SECOND_PASS) == 0) {
			// A first look gives a dirty page a second chance.
			vm_page_flag_set(m, PG_SECOND_PASS);
			vm_pageq_requeue(m);
		} else if (st.launder > 0) {
			if (!launderable(object)) {
				vm_pageq_requeue(m);
				VM_OBJECT_UNLOCK(object);
				continue;
			}
			// The marker keeps the place while the locks are let go.
			pl.insert_after(m, &marker);
			launder_page(m, &marker, st);
			VM_OBJECT_UNLOCK(object);
			next = vm_pagelist::next(&marker);
			pl.remove(&marker);
			continue;
		}
		VM_OBJECT_UNLOCK(object);
	}
}

// Ages the active queue and deactivates the pages nobody touched.
void
scan_active(int shortage)
{
	int maxscan = cnt.v_active_count;
	vm_pagelist &pl = vm_page_queues[PQ_ACTIVE].pl;
	vm_page marker;
	vm_pageout_init_marker(&marker, PQ_ACTIVE);
	for (vm_page_t m = pl.first(), next; m != nullptr && maxscan-- > 0 && shortage > 0;
	     m = next) {
		next = vm_pagelist::next(m);
		if (pageout_yield(&vm_page_queue_mtx, m, &marker, &next,
			&vm_pageout_yield_active) != 0)
			continue;
		if (m->flags & PG_MARKER)
			continue;
		vm_object_t object = m->object;
		if (!lock_page_object(m, &next))
			continue;
		if ((m->flags & PG_BUSY) || m->busy || m->hold_count) {
			vm_pageq_requeue(m);
			VM_OBJECT_UNLOCK(object);
			continue;
		}
		cnt.v_pdpages++;
		int a = 0;
		if (object->ref_count != 0) {
			a = (m->flags & PG_REFERENCED) ? 1 : 0;
			a += pmap_ts_referenced(m);
		}
		vm_page_flag_clear(m, PG_REFERENCED);
		if (a > 0) {
			int act = m->activity + 3 + a;
			m->activity = uint8_t(act > 64 ? 64 : act);
			vm_pageq_requeue(m);
		} else {
			if (m->activity > 0)
				m->activity--;
			if (vm_pageout_algorithm || m->activity == 0 || object->ref_count == 0) {
				shortage--;
				if (object->ref_count == 0) {
					pmap_remove_all(m);
					vm_page_test_dirty(m);
					if (m->dirty == 0)
						vm_page_cache(m);
					else
						vm_page_deactivate(m);
				} else {
					vm_page_deactivate(m);
				}
			} else {
				vm_pageq_requeue(m);
			}
		}
		VM_OBJECT_UNLOCK(object);
	}
}

} // namespace

int
vm_pageout_clean(vm_page_t m)
{
	vm_object_t object = m->object;
	if (m->hold_count != 0 || m->busy != 0 || (m->flags & (PG_BUSY | PG_UNMANAGED)) != 0)
		return 0;
	int cluster = vm_pageout_page_count;
	if (cluster > VM_PAGEOUT_CLUSTER_MAX)
		cluster = VM_PAGEOUT_CLUSTER_MAX;
	vm_page_t mc[2 * VM_PAGEOUT_CLUSTER_MAX];
	vm_pindex_t pindex = m->pindex;
	int page_base = cluster;
	int count = 1;
	mc[page_base] = m;
	vm_pindex_t ib = 1, is = 1;
	for (;;) {
		// Backwards, ending a run on a cluster boundary.
		while (ib != 0 && count < cluster) {
			if (ib > pindex) {
				ib = 0;
				break;
			}
			vm_page_t p = vm_page_lookup(object, pindex - ib);
			if (!cluster_member(p)) {
				ib = 0;
				break;
			}
			mc[--page_base] = p;
			count++;
			ib++;
			if ((pindex - (ib - 1)) % vm_pindex_t(cluster) == 0)
				break;
		}
		while (count < cluster && pindex + is < object->size) {
			vm_page_t p = vm_page_lookup(object, pindex + is);
			if (!cluster_member(p))
				break;
			mc[page_base + count] = p;
			count++;
			is++;
		}
		if (ib == 0 || count >= cluster)
			break;
	}
	return vm_pageout_flush(&mc[page_base], count, 0);
}

int
vm_pageout_scan(int pass)
{
	EVENTHANDLER_INVOKE(vm_lowmem, 0);
	uma_reclaim();
	vm_pageout_pmap_collect();
	scan_state st{};
	{
		mtx_guard g(&vm_page_queue_mtx);
		int deficit = vm_pageout_deficit;
		vm_pageout_deficit = 0;
		st.shortage = vm_paging_target() + deficit;
		st.launder = pass > 0 ? 10000 : (vm_max_launder < 1 ? 1 : vm_max_launder);
		if (st.shortage > 0)
			scan_inactive(st, deficit, pass);
		int shortage = vm_paging_target() + int(cnt.v_inactive_target) -
		    int(cnt.v_inactive_count) + st.addl;
		if (shortage > 0)
			scan_active(shortage);
	}
	if (vm_paging_target() > 0) {
		if (st.vnodes_skipped != 0 &&
		    cnt.v_free_count + cnt.v_cache_count < cnt.v_free_min)
			(void)speedup_syncer();
		if (low_mem_sig_enabled)
			signal_low_mem();
	}
	if (vm_pageout_kill_wanted(pass))
		vm_pageout_kill_largest();
	return st.done;
}

} // namespace kernel
