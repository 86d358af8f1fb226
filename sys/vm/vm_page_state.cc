// The state of one page: busying and waking, holds and wirings, moves
// between the active, inactive and cache queues, copy-on-write loans, and
// grabbing the page at an index of an object.

#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"

namespace kernel {

// Set by the socket layer when a loaned page is overwritten whole.
[[gnu::weak]] extern int so_zerocp_fullpage;

void vm_page_flag_set(vm_page_t m, uint16_t bits) { m->flags |= bits; }
void vm_page_flag_clear(vm_page_t m, uint16_t bits) { m->flags &= ~bits; }

void
vm_page_busy(vm_page_t m)
{
	KASSERT((m->flags & PG_BUSY) == 0, ("vm_page_busy: page already busy"));
	vm_page_flag_set(m, PG_BUSY);
}

void
vm_page_flash(vm_page_t m)
{
	if (m->flags & PG_WANTED) {
		vm_page_flag_clear(m, PG_WANTED);
		wakeup(m);
	}
}

void
vm_page_wakeup(vm_page_t m)
{
	vm_page_flag_clear(m, PG_BUSY);
	vm_page_flash(m);
}

void
vm_page_io_start(vm_page_t m)
{
	m->busy++;
}

void
vm_page_io_finish(vm_page_t m)
{
	KASSERT(m->busy > 0, ("vm_page_io_finish: page not soft-busy"));
	if (--m->busy == 0)
		vm_page_flash(m);
}

int
vm_page_sleep_if_busy(vm_page_t m, int io_busy_too, const char *wmesg)
{
	if ((m->flags & PG_BUSY) || (io_busy_too && m->busy)) {
		vm_page_flag_set(m, PG_WANTED | PG_REFERENCED);
		vm_object_t object = m->object;
		VM_OBJECT_UNLOCK(object);
		(void)msleep(m, &vm_page_queue_mtx, PDROP | PVM, wmesg, 0);
		VM_OBJECT_LOCK(object);
		return 1;
	}
	return 0;
}

void
vm_page_hold(vm_page_t m)
{
	m->hold_count++;
}

void
vm_page_unhold(vm_page_t m)
{
	KASSERT(m->hold_count > 0, ("vm_page_unhold: hold count zero"));
	--m->hold_count;
	if (m->hold_count == 0 && m->queue == PQ_HOLD)
		vm_page_free_toq(m);
}

void
vm_page_wire(vm_page_t m)
{
	if (m->flags & PG_FAKE)
		return;
	if (m->wire_count == 0) {
		if ((m->flags & PG_UNMANAGED) == 0)
			vm_pageq_remove(m);
		atomic_add_int(&cnt.v_wire_count, 1);
	}
	m->wire_count++;
}

void
vm_page_unwire(vm_page_t m, int activate)
{
	if (m->flags & PG_FAKE)
		return;
	if (m->wire_count == 0)
		panic("vm_page_unwire: invalid wire count: %d", m->wire_count);
	if (--m->wire_count != 0)
		return;
	atomic_subtract_int(&cnt.v_wire_count, 1);
	if (m->flags & PG_UNMANAGED)
		return;
	if (activate) {
		vm_pageq_enqueue(PQ_ACTIVE, m);
	} else {
		vm_page_flag_clear(m, PG_SECOND_PASS);
		vm_pageq_enqueue(PQ_INACTIVE, m);
	}
}

void
vm_page_activate(vm_page_t m)
{
	if (m->queue == PQ_ACTIVE) {
		if (m->activity < ACT_INIT)
			m->activity = ACT_INIT;
		return;
	}
	if (m->queue != PQ_NONE && vm_page_queue_is_cache(m))
		cnt.v_reactivated++;
	vm_pageq_remove(m);
	if (m->wire_count == 0 && (m->flags & PG_UNMANAGED) == 0) {
		if (m->activity < ACT_INIT)
			m->activity = ACT_INIT;
		vm_pageq_enqueue(PQ_ACTIVE, m);
	}
}

namespace {

// Deactivation at the head (athead) or tail of the inactive queue.
void
_vm_page_deactivate(vm_page_t m, bool athead)
{
	if (m->queue == PQ_INACTIVE)
		return;
	if (m->wire_count != 0 || (m->flags & PG_UNMANAGED))
		return;
	if (m->queue != PQ_NONE && vm_page_queue_is_cache(m))
		cnt.v_reactivated++;
	vm_page_flag_clear(m, PG_SECOND_PASS);
	vm_pageq_remove(m);
	if (athead) {
		vpgqueues *pq = &vm_page_queues[PQ_INACTIVE];
		m->queue = PQ_INACTIVE;
		pq->pl.insert_head(m);
		pq->lcnt++;
		++*pq->cnt;
	} else {
		vm_pageq_enqueue(PQ_INACTIVE, m);
	}
}

} // namespace

void
vm_page_deactivate(vm_page_t m)
{
	_vm_page_deactivate(m, false);
}

void
vm_page_dontneed(vm_page_t m)
{
	static int dnweight;
	int dnw = dnweight++;

	// Only one call in 32 leaves the page alone (mainly to age it), and an
	// inactive or cached page is already where the advice would put it.
	if ((dnw & 0x01f0) == 0 || m->queue == PQ_INACTIVE ||
	    (m->queue != PQ_NONE && vm_page_queue_is_cache(m))) {
		if (m->activity >= ACT_INIT)
			--m->activity;
		return;
	}
	if (m->dirty == 0 && pmap_is_modified(m))
		vm_page_dirty(m);
	bool head = m->dirty == 0 && (dnw & 0x0070) != 0;
	_vm_page_deactivate(m, head);
}

void
vm_page_cache(vm_page_t m)
{
	if ((m->flags & (PG_BUSY | PG_UNMANAGED)) || m->busy || m->hold_count ||
	    m->wire_count) {
		printf("vm_page_cache: attempting to cache busy page\n");
		return;
	}
	if (m->queue != PQ_NONE && vm_page_queue_is_cache(m))
		return;
	// Remove every mapping first: that may make the page dirty.
	pmap_remove_all(m);
	if (m->dirty != 0)
		panic("vm_page_cache: caching a dirty page, pindex: %ld",
		    static_cast<long>(m->pindex));
	vm_pageq_remove_nowakeup(m);
	vm_pageq_enqueue(PQ_CACHE + m->pc, m);
	vm_page_free_wakeup();
}

int
vm_page_try_to_cache(vm_page_t m)
{
	if (m->dirty || m->hold_count || m->busy || m->wire_count ||
	    (m->flags & (PG_BUSY | PG_UNMANAGED)))
		return 0;
	pmap_remove_all(m);
	if (m->dirty)
		return 0;
	vm_page_cache(m);
	return 1;
}

int
vm_page_try_to_free(vm_page_t m)
{
	if (m->dirty || m->hold_count || m->busy || m->wire_count ||
	    (m->flags & (PG_BUSY | PG_UNMANAGED)))
		return 0;
	pmap_remove_all(m);
	if (m->dirty)
		return 0;
	vm_page_busy(m);
	vm_page_free(m);
	return 1;
}

void
vm_page_unmanage(vm_page_t m)
{
	if ((m->flags & PG_UNMANAGED) == 0) {
		if (m->wire_count == 0)
			vm_pageq_remove(m);
	}
	vm_page_flag_set(m, PG_UNMANAGED);
}

vm_page_t
vm_page_grab(vm_object_t object, vm_pindex_t pindex, int allocflags)
{
	vm_page_t m;
retrylookup:
	if ((m = vm_page_lookup(object, pindex)) != nullptr) {
		mtx_lock(&vm_page_queue_mtx);
		if (m->busy || (m->flags & PG_BUSY)) {
			vm_page_flag_set(m, PG_WANTED | PG_REFERENCED);
			VM_OBJECT_UNLOCK(object);
			(void)msleep(m, &vm_page_queue_mtx, PDROP | PVM, "pgrbwt", 0);
			VM_OBJECT_LOCK(object);
			if ((allocflags & VM_ALLOC_RETRY) == 0)
				return nullptr;
			goto retrylookup;
		}
		if (allocflags & VM_ALLOC_WIRED)
			vm_page_wire(m);
		if ((allocflags & VM_ALLOC_NOBUSY) == 0)
			vm_page_busy(m);
		mtx_unlock(&vm_page_queue_mtx);
		return m;
	}
	m = vm_page_alloc(object, pindex, allocflags & ~VM_ALLOC_RETRY);
	if (m == nullptr) {
		VM_OBJECT_UNLOCK(object);
		vm_wait();
		VM_OBJECT_LOCK(object);
		if ((allocflags & VM_ALLOC_RETRY) == 0)
			return nullptr;
		goto retrylookup;
	}
	if ((allocflags & VM_ALLOC_ZERO) && (m->flags & PG_ZERO) == 0)
		pmap_zero_page(m);
	return m;
}

void
vm_page_cowsetup(vm_page_t m)
{
	m->cow++;
	pmap_page_protect(m, VM_PROT_READ);
}

void
vm_page_cowclear(vm_page_t m)
{
	if (m->cow != 0)
		m->cow--;
}

void
vm_page_cowfault(vm_page_t m)
{
	vm_object_t object = m->object;
	vm_pindex_t pindex = m->pindex;
	vm_page_t mnew;

	for (;;) {
		pmap_remove_all(m);
		vm_page_remove(m);
		mnew = vm_page_alloc(object, pindex, VM_ALLOC_NORMAL);
		if (mnew != nullptr)
			break;
		vm_page_insert(m, object, pindex);
		mtx_unlock(&vm_page_queue_mtx);
		VM_OBJECT_UNLOCK(object);
		vm_wait();
		VM_OBJECT_LOCK(object);
		mtx_lock(&vm_page_queue_mtx);
	}
	if (m->cow == 0) {
		// The loan ended while we slept: the old page is ours again.
		vm_page_free(mnew);
		vm_page_insert(m, object, pindex);
		return;
	}
	if (&so_zerocp_fullpage == nullptr || !so_zerocp_fullpage)
		pmap_copy_page(m, mnew);
	mnew->valid = VM_PAGE_BITS_ALL;
	vm_page_dirty(mnew);
	mnew->wire_count = static_cast<uint16_t>(m->wire_count - m->cow);
	m->wire_count = static_cast<uint16_t>(m->cow);
	vm_page_wakeup(mnew);
}

} // namespace kernel
