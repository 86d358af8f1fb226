// Giving mapping entries back when the physical-map layer runs short of
// them: every page that is not pinned down loses its mappings, which the
// next fault rebuilds. The warning suggests the tunable that would have
// avoided it, at most once per vm.pmap_msg_interval seconds.

#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vm/pmap.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"

namespace kernel {

int vm_pageout_pmap_msg_interval = 180;
int vm_pageout_pmap_collections;
int32_t vm_pageout_pmap_msg_last;
int vm_pageout_yield_pmap;	// yields of the collection, not exported

SYSCTL_INT(_vm, OID_AUTO, pmap_msg_interval, CTLFLAG_RW, &vm_pageout_pmap_msg_interval, 0,
    "Seconds between pv entry collection warnings");

bool
vm_pageout_pmap_msg_due(int count, int32_t now)
{
	if (vm_pageout_pmap_msg_interval < 0)
		vm_pageout_pmap_msg_interval = 180;
	if (vm_pageout_pmap_msg_interval == 0)
		return false;
	return count == 1 || now - vm_pageout_pmap_msg_last >= vm_pageout_pmap_msg_interval;
}

void
vm_pageout_pmap_collect()
{
	if (pmap_pagedaemon_waken == 0)
		return;
	vm_pageout_pmap_collections++;
	int32_t now = time_uptime;
	if (vm_pageout_pmap_msg_due(vm_pageout_pmap_collections, now)) {
		kern_log(LOG_WARNING,
		    "pmap_collect (0x%x): collecting pv entries -- suggest increasing "
		    "vm.pmap.shpgperproc\n",
		    vm_pageout_pmap_collections);
		vm_pageout_pmap_msg_last = now;
	}
	mtx_lock(&vm_page_queue_mtx);
	for (long i = 0; i < vm_page_array_size; i++) {
		vm_page_t m = &vm_page_array[i];
		if (m->wire_count != 0 || m->hold_count != 0 || m->busy != 0 ||
		    (m->flags & (PG_BUSY | PG_UNMANAGED)) != 0)
			continue;
		pmap_remove_all(m);
		(void)pageout_yield(&vm_page_queue_mtx, nullptr, nullptr, nullptr,
		    &vm_pageout_yield_pmap);
	}
	mtx_unlock(&vm_page_queue_mtx);
	pmap_pagedaemon_waken = 0;
}

} // namespace kernel
