// The pageout daemon's work: the paging targets, and one scan that moves
// pages from the active queue to the inactive one and frees or launders
// inactive pages until the free target is met. Dirty anonymous pages go to
// swap in clusters of their dirty inactive neighbours.

#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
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

// Whether m may be laundered or freed now.
bool
page_idle(vm_page_t m)
{
	return (m->flags & (PG_BUSY | PG_MARKER | PG_UNMANAGED | PG_SWAP_IO)) == 0 &&
	    m->busy == 0 && m->hold_count == 0 && m->wire_count == 0;
}

bool
launderable(vm_object_t object)
{
	if (object->flags & OBJ_DEAD)
		return false;
	if (object->type == OBJT_DEFAULT || object->type == OBJT_SWAP)
		return nswapdev > 0 && swap_pager_full != 2 &&
		    vm_pageout_swap_allowed(cnt.v_free_count + cnt.v_cache_count < cnt.v_free_min);
	return false;
}

// Writes m with the dirty inactive pages that follow it in its object
// (object and queues locked); the number written.
int
vm_pageout_clean(vm_page_t m)
{
	vm_object_t object = m->object;
	vm_page_t mc[32];
	int n = 0;
	mc[n++] = m;
	int most = vm_pageout_page_count < 32 ? vm_pageout_page_count : 32;
	for (vm_pindex_t pi = m->pindex + 1; n < most && pi < object->size; pi++) {
		vm_page_t p = vm_page_lookup(object, pi);
		if (p == nullptr || p->queue != PQ_INACTIVE || !page_idle(p))
			break;
		vm_page_test_dirty(p);
		if (p->dirty == 0)
			break;
		mc[n++] = p;
	}
	return vm_pageout_flush(mc, n, 0);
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

// One pass over the inactive queue; the pages freed or started.
int
scan_inactive(int shortage, int pass)
{
	int done = 0;
	int launder = pass > 0 ? 10000 : (vm_max_launder < 1 ? 1 : vm_max_launder);
	int maxscan = cnt.v_inactive_count;
	vm_pagelist &pl = vm_page_queues[PQ_INACTIVE].pl;
	vm_page marker;
	vm_pageout_init_marker(&marker, PQ_INACTIVE);
rescan:
	for (vm_page_t m = pl.first(), next; m != nullptr && maxscan-- > 0 && shortage > 0;
	     m = next) {
		cnt.v_pdpages++;
		if (m->queue != PQ_INACTIVE)
			goto rescan;
		next = vm_pagelist::next(m);
		if (pageout_yield(&vm_page_queue_mtx, m, &marker, &next,
			&vm_pageout_yield_inactive) != 0)
			continue;
		if (!page_idle(m))
			continue;
		vm_object_t object = m->object;
		if (!lock_page_object(m, &next))
			continue;
		if (m->busy != 0 || (m->flags & PG_BUSY) != 0) {
			VM_OBJECT_UNLOCK(object);
			continue;
		}
		if (object->ref_count != 0 &&
		    ((m->flags & PG_REFERENCED) || pmap_ts_referenced(m) != 0)) {
			vm_page_flag_clear(m, PG_REFERENCED);
			vm_page_activate(m);
			VM_OBJECT_UNLOCK(object);
			continue;
		}
		if (m->valid == 0) {
			pmap_remove_all(m);
			vm_page_free(m);
			cnt.v_dfree++;
			shortage--;
			done++;
			VM_OBJECT_UNLOCK(object);
			continue;
		}
		vm_page_test_dirty(m);
		if (m->dirty == 0) {
			vm_page_cache(m);
			shortage--;
			done++;
			VM_OBJECT_UNLOCK(object);
			continue;
		}
		if (pass == 0 && (m->flags & PG_SECOND_PASS) == 0) {
			// A first look gives a dirty page a second chance.
			vm_page_flag_set(m, PG_SECOND_PASS);
			vm_pageq_requeue(m);
			VM_OBJECT_UNLOCK(object);
			continue;
		}
		if (launder <= 0) {
			VM_OBJECT_UNLOCK(object);
			continue;
		}
		if (!launderable(object)) {
			vm_pageq_requeue(m);
			VM_OBJECT_UNLOCK(object);
			continue;
		}
		// The flush drops the queue lock: start over from the head.
		int written = vm_pageout_clean(m);
		VM_OBJECT_UNLOCK(object);
		done += written;
		shortage -= written;
		if (written == 0)
			continue;
		launder--;
		goto rescan;
	}
	return done;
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
vm_pageout_scan(int pass)
{
	int done = 0;
	EVENTHANDLER_INVOKE(vm_lowmem, 0);
	uma_reclaim();
	vm_pageout_pmap_collect();
	{
		mtx_guard g(&vm_page_queue_mtx);
		int target = vm_paging_target() + vm_pageout_deficit;
		vm_pageout_deficit = 0;
		if (target > 0)
			done = scan_inactive(target, pass);
		int shortage = vm_paging_target() + int(cnt.v_inactive_target) -
		    int(cnt.v_inactive_count);
		if (pass > 0 && shortage < int(cnt.v_active_count / 8))
			shortage = int(cnt.v_active_count / 8);
		if (shortage > 0)
			scan_active(shortage);
	}
	if (vm_paging_target() > 0 && low_mem_sig_enabled)
		signal_low_mem();
	if (vm_pageout_kill_wanted(pass))
		vm_pageout_kill_largest();
	return done;
}

} // namespace kernel
