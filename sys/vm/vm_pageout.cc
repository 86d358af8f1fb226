// The daemons' side of the page and object code, least form: the wake-ups
// and the flush of a run of dirty pages. The scans are not built yet; a
// wake-up only sets the flag the daemon sleeps on and wakes its channel.

#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/vmmeter.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"
#include "vm/vm_pager.h"

namespace kernel {

int vm_pageout_page_count = 16;
int vm_page_max_wired;

namespace {
constexpr int FLUSH_MAX = 32;
}
int vm_uncache_interval = 1;
int vm_uncache_freepg;
int vm_uncache_needed;
proc *vmuncacheproc;

void
vm_page_max_wired_init()
{
	if (vm_page_max_wired == 0)
		vm_page_max_wired = int(cnt.v_free_count + u_int(vm_phys_contig_count)) /
		    (lockable_mem_ratio > 0 ? lockable_mem_ratio : 1);
}

void
pagedaemon_wakeup()
{
	if (!vm_pages_needed && (curthread == nullptr || curthread->td_proc != pageproc)) {
		vm_pages_needed = 1;
		wakeup(&vm_pages_needed);
	}
}

void
vmuncachedaemon_wakeup()
{
	if (!vm_uncache_needed &&
	    (curthread == nullptr || curthread->td_proc != vmuncacheproc)) {
		vm_uncache_needed = 1;
		wakeup(&vm_uncache_needed);
	}
}

int
vm_pageout_flush(vm_page_t *mc, int count, int flags)
{
	vm_object_t object = mc[0]->object;
	int pageout_status[FLUSH_MAX];
	int numpagedout = 0;

	if (count > FLUSH_MAX)
		count = FLUSH_MAX;
	// Start I/O on every page and keep it from being written meanwhile.
	for (int i = 0; i < count; i++) {
		vm_page_io_start(mc[i]);
		pmap_page_protect(mc[i], VM_PROT_READ);
	}
	mtx_unlock(&vm_page_queue_mtx);
	vm_object_pip_add(object, static_cast<short>(count));
	vm_pager_put_pages(object, mc, count,
	    flags | (object == kernel_object ? VM_PAGER_PUT_SYNC : 0), pageout_status);
	mtx_lock(&vm_page_queue_mtx);

	for (int i = 0; i < count; i++) {
		vm_page_t mt = mc[i];
		switch (pageout_status[i]) {
		case VM_PAGER_OK:
		case VM_PAGER_PEND:
			numpagedout++;
			break;
		case VM_PAGER_BAD:
			// Beyond the object: the page needs no writing.
			pmap_clear_modify(mt);
			vm_page_clear_dirty(mt, 0, PAGE_SIZE);
			break;
		case VM_PAGER_ERROR:
		case VM_PAGER_FAIL:
			vm_page_activate(mt);
			break;
		default:
			break;
		}
		if (pageout_status[i] != VM_PAGER_PEND) {
			vm_object_pip_wakeup(object);
			vm_page_io_finish(mt);
			if (vm_page_count_severe())
				(void)vm_page_try_to_cache(mt);
		}
	}
	return numpagedout;
}

} // namespace kernel
