// The pageout daemon: sizes the paging targets and the swap pager when it
// starts, then sleeps until memory runs short and scans the page queues
// until the free target is met again.

#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "vm/swap_pager.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"

namespace kernel {

namespace {

void
vm_pageout(void *)
{
	vm_pageout_set_targets();
	vm_pageout_stats_init();
	pageout_hogticks = hz / 10 > 0 ? hz / 10 : 1;
	vm_page_max_wired_init();
	swap_pager_swap_init();
	int pass = 0;
	for (;;) {
		mtx_lock(&vm_page_queue_mtx);
		if (vm_pages_needed && !vm_paging_needed()) {
			// The last scan met the target: let the waiters run.
			vm_pages_needed = 0;
			wakeup(&cnt.v_free_count);
		}
		if (vm_pages_needed) {
			// Still short after a scan: pause briefly, then try harder.
			pass++;
			(void)msleep(&vm_pages_needed, &vm_page_queue_mtx, PVM, "psleep", hz / 20 + 1);
		} else {
			pass = pass > 1 ? 1 : 0;
			int error = msleep(&vm_pages_needed, &vm_page_queue_mtx, PVM, "psleep",
			    vm_pageout_stats_interval * hz);
			if (error != 0 && !vm_pages_needed) {
				// A quiet interval: age the active queue, sleep again.
				pass = 0;
				(void)vm_pageout_page_stats();
				mtx_unlock(&vm_page_queue_mtx);
				continue;
			}
		}
		if (vm_pages_needed)
			cnt.v_pdwakeups++;
		mtx_unlock(&vm_page_queue_mtx);
		if (vm_pages_needed || vm_paging_needed())
			(void)vm_pageout_scan(pass);
		if (vm_pageout_pages_needed) {
			vm_pageout_pages_needed = 0;
			wakeup(&vm_pageout_pages_needed);
		}
	}
}

void
vm_pageout_start(void *)
{
	int error = kthread_create(vm_pageout, nullptr, &pageproc, 0, 0, "pagedaemon");
	if (error)
		panic("vm_pageout_start: error %d\n", error);
}

} // namespace

SYSINIT(pagedaemon, SI_SUB_KTHREAD_PAGE, SI_ORDER_FIRST, vm_pageout_start, nullptr);

} // namespace kernel
