// Keeping a scan's place in a page queue while it lets go of the queue
// lock: a marker page sits right after the page being looked at, so the
// scan can go on from there and tell whether the page moved meanwhile.
// Used when an object lock must be waited for, and when a scan has run
// long enough that other threads should get the processor.

#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"

namespace kernel {

int pageout_hogticks;
int vm_pageout_yield_inactive;
int vm_pageout_yield_active;

SYSCTL_INT(_vm, OID_AUTO, pageout_hogticks, CTLFLAG_RW, &pageout_hogticks, 0,
    "Ticks of running after which a pageout scan yields");
SYSCTL_INT(_vm, OID_AUTO, yield_inactive, CTLFLAG_RD, &vm_pageout_yield_inactive, 0,
    "Yields in the inactive scan");
SYSCTL_INT(_vm, OID_AUTO, yield_active, CTLFLAG_RD, &vm_pageout_yield_active, 0,
    "Yields in the active scan");

void
vm_pageout_init_marker(vm_page_t marker, int queue)
{
	*marker = vm_page{};
	marker->flags = PG_BUSY | PG_FAKE | PG_MARKER;
	marker->queue = uint16_t(queue);
	marker->wire_count = 1;
}

namespace {

void
place_marker(vm_page_t m, vm_page_t marker)
{
	marker->queue = m->queue;
	vm_page_queues[m->queue].pl.insert_after(m, marker);
}

// Sets *next to the page after the marker and takes the marker out; true
// when m is still right before it in its old queue and object.
bool
take_marker(vm_page_t m, vm_page_t marker, vm_page_t *next, int queue, vm_object_t object)
{
	vpgqueues &pq = vm_page_queues[queue];
	bool unchanged = m->queue == queue && m->object == object &&
	    pq.pl.next(m) == marker;
	*next = pq.pl.next(marker);
	pq.pl.remove(marker);
	return unchanged;
}

} // namespace

bool
vm_pageout_fallback_object_lock(vm_page_t m, vm_page_t *next)
{
	KASSERT(mtx_owned(&vm_page_queue_mtx), ("page queues not locked"));
	vm_page marker;
	vm_pageout_init_marker(&marker, m->queue);
	int queue = m->queue;
	vm_object_t object = m->object;
	place_marker(m, &marker);
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_LOCK(object);
	mtx_lock(&vm_page_queue_mtx);
	return take_marker(m, &marker, next, queue, object);
}

int
pageout_yield(mtx *lock, vm_page_t m, vm_page_t marker, vm_page_t *next, int *counter)
{
	if (pageout_hogticks <= 0)
		pageout_hogticks = hz / 10 > 0 ? hz / 10 : 1;
	if (ticks - PCPU_GET(switchticks) < pageout_hogticks)
		return 0;
	if (counter != nullptr)
		(*counter)++;
	if (m == nullptr) {
		mtx_unlock(lock);
		uio_yield();
		mtx_lock(lock);
		return 0;
	}
	KASSERT(marker != nullptr && next != nullptr, ("marker != NULL && next != NULL"));
	int queue = m->queue;
	vm_object_t object = m->object;
	place_marker(m, marker);
	mtx_unlock(lock);
	uio_yield();
	mtx_lock(lock);
	return take_marker(m, marker, next, queue, object) ? 0 : 1;
}

} // namespace kernel
