// The uncache daemon: frees cached pages until the free count is back at
// the reserve, so allocations that may not take cached pages (interrupt
// time, the reserve itself) find free ones. Page allocation wakes it; it
// also runs on a timer.

#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"

namespace kernel {

SYSCTL_INT(_vm, OID_AUTO, vmuncache_interval, CTLFLAG_RW, &vm_uncache_interval, 0, "");
SYSCTL_INT(_vm, OID_AUTO, vmuncache_freepg, CTLFLAG_RD, &vm_uncache_freepg, 0, "");

int
vm_uncache_clamp_interval(int interval, int hz_)
{
	if (interval < 1)
		return 1;
	return interval > hz_ ? hz_ : interval;
}

// Frees one unheld cached page of this colour whose object is free to
// lock (queues locked); false when there is none.
bool
vm_uncache_one(int colour)
{
	vm_pagelist &pl = vm_page_queues[PQ_CACHE + colour].pl;
	for (vm_page_t m = pl.first(); m != nullptr; m = vm_pagelist::next(m)) {
		if (m->hold_count != 0 || (m->flags & PG_MARKER))
			continue;
		vm_object_t object = m->object;
		if (object == nullptr || !VM_OBJECT_TRYLOCK(object))
			continue;
		vm_page_free(m);
		VM_OBJECT_UNLOCK(object);
		cnt.v_dfree++;
		vm_uncache_freepg++;
		return true;
	}
	return false;
}

// One run (queues locked): colours are visited stepping by 5; a whole
// cycle without success ends the run even below the reserve.
int
vm_uncache_run(int *colourp)
{
	int freed = 0;
	int colour = *colourp;
	int stop = -1;
	while (cnt.v_free_count < cnt.v_free_reserved) {
		colour = (colour + 5) % PQ_L2_SIZE;
		if (vm_uncache_one(colour)) {
			freed++;
			*colourp = colour;
			stop = -1;
		} else if (stop < 0) {
			stop = colour;
		}
		if ((colour + 5) % PQ_L2_SIZE == stop)
			break;
	}
	return freed;
}

namespace {

void
vm_uncache(void *)
{
	int colour = 0;
	for (;;) {
		mtx_lock(&Giant);
		mtx_lock(&vm_page_queue_mtx);
		(void)vm_uncache_run(&colour);
		vm_uncache_needed = 0;
		vm_uncache_interval = vm_uncache_clamp_interval(vm_uncache_interval, hz);
		mtx_unlock(&Giant);
		(void)msleep(&vm_uncache_needed, &vm_page_queue_mtx, PVM, "psleep",
		    hz / vm_uncache_interval);
		mtx_unlock(&vm_page_queue_mtx);
	}
}

void
vm_uncache_start(void *)
{
	int error = kthread_create(vm_uncache, nullptr, &vmuncacheproc, 0, 0, "vmuncachedaemon");
	if (error)
		panic("vm_uncache_start: error %d\n", error);
}

} // namespace

SYSINIT(vmuncache, SI_SUB_KTHREAD_ROUTER, SI_ORDER_ANY, vm_uncache_start, nullptr);

} // namespace kernel
