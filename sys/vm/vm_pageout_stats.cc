// The statistics scan: between paging runs, while free, inactive and cached
// pages together fall short of what the daemon keeps in reserve, the active
// queue is aged so that the next run finds the little-used pages already at
// the front of the inactive queue. Each partial run looks at a share of the
// active queue; every full interval one run looks at all of it.

#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/vmmeter.h"
#include "vm/pmap.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"

namespace kernel {

int vm_pageout_stats_max;
int vm_pageout_stats_interval;
int vm_pageout_full_stats_interval;
int vm_pageout_stats_accum;
int vm_pageout_yield_page_stat;

SYSCTL_INT(_vm, OID_AUTO, pageout_stats_max, CTLFLAG_RW, &vm_pageout_stats_max, 0,
    "Max pageout stats scan length");
SYSCTL_INT(_vm, OID_AUTO, pageout_stats_interval, CTLFLAG_RW, &vm_pageout_stats_interval, 0,
    "Interval for partial stats scan");
SYSCTL_INT(_vm, OID_AUTO, pageout_full_stats_interval, CTLFLAG_RW,
    &vm_pageout_full_stats_interval, 0, "Interval for full stats scan");
SYSCTL_INT(_vm, OID_AUTO, yield_page_stat, CTLFLAG_RD, &vm_pageout_yield_page_stat, 0,
    "Yields in the pageout stats scan");

void
vm_pageout_stats_init()
{
	if (vm_pageout_stats_max == 0)
		vm_pageout_stats_max = int(cnt.v_free_target);
	if (vm_pageout_stats_interval == 0)
		vm_pageout_stats_interval = 5;
	if (vm_pageout_full_stats_interval == 0)
		vm_pageout_full_stats_interval = 4 * vm_pageout_stats_interval;
}

int
vm_pageout_page_stats()
{
	int shortage = int(cnt.v_inactive_target + cnt.v_cache_max + cnt.v_free_min) -
	    int(cnt.v_free_count + cnt.v_inactive_count + cnt.v_cache_count);
	if (shortage <= 0)
		return 0;
	int pcount = int(cnt.v_active_count);
	vm_pageout_stats_accum += vm_pageout_stats_interval;
	if (vm_pageout_stats_accum < vm_pageout_full_stats_interval) {
		if (cnt.v_page_count != 0)
			pcount = int(int64_t(pcount) * vm_pageout_stats_max /
			    int64_t(cnt.v_page_count));
	} else {
		vm_pageout_stats_accum = 0;
	}
	int examined = 0;
	vm_pagelist &pl = vm_page_queues[PQ_ACTIVE].pl;
	vm_page marker;
	vm_pageout_init_marker(&marker, PQ_ACTIVE);
	for (vm_page_t m = pl.first(), next; m != nullptr && pcount-- > 0; m = next) {
		next = vm_pagelist::next(m);
		if (pageout_yield(&vm_page_queue_mtx, m, &marker, &next,
			&vm_pageout_yield_page_stat) != 0)
			continue;
		if (m->flags & PG_MARKER)
			continue;
		vm_object_t object = m->object;
		if (object == nullptr)
			continue;
		if (!VM_OBJECT_TRYLOCK(object) &&
		    (!vm_pageout_fallback_object_lock(m, &next) || m->hold_count != 0)) {
			VM_OBJECT_UNLOCK(object);
			continue;
		}
		examined++;
		if ((m->flags & PG_BUSY) || m->busy != 0 || m->hold_count != 0) {
			vm_pageq_requeue(m);
			VM_OBJECT_UNLOCK(object);
			continue;
		}
		int a = (m->flags & PG_REFERENCED) ? 1 : 0;
		vm_page_flag_clear(m, PG_REFERENCED);
		a += pmap_ts_referenced(m);
		if (a > 0) {
			int act = m->activity + 3 + a;
			m->activity = uint8_t(act > 64 ? 64 : act);
			vm_pageq_requeue(m);
		} else if (m->activity == 0) {
			pmap_remove_all(m);
			vm_page_deactivate(m);
		} else {
			m->activity--;
			vm_pageq_requeue(m);
		}
		VM_OBJECT_UNLOCK(object);
	}
	return examined;
}

} // namespace kernel
