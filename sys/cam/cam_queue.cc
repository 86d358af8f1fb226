// The priority heap and the device and CCB queues built on it.

#include "cam/cam_queue.h"
#include "cam/cam_ccb.h"
#include "sys/systm.h"

namespace kernel {

// Keeps pointers to priority headers in a binary min-heap and builds the device and CCB queues out
// of it. A queued element carries its own slot number in index, kept right by each swap, so it can
// be removed or re-prioritised without a search. Inserting never grows the array, so a queue has
// to be sized by its init or resize call first. The init functions fill a record the caller
// provides, while the alloc functions also allocate the record. Allocation here does not sleep and
// can fail.
MALLOC_DEFINE(M_CAMQ, "CAM queue", "CAM queue buffers");
MALLOC_DEFINE(M_CAMDEVQ, "CAM dev queue", "CAM device queue buffers");
MALLOC_DEFINE(M_CAMCCBQ, "CAM ccb queue", "CAM ccb queue buffers");

namespace {

// Differences, not comparisons, so generations order across wrap-around.
bool
precedes(const cam_pinfo *a, const cam_pinfo *b)
{
	if (a->priority != b->priority)
		return static_cast<int32_t>(a->priority - b->priority) < 0;
	// Equal priorities fall back to age. With generations 0xffffffff and 0 the signed difference
	// is -1, so the older entry still goes first after the counter wraps.
	return static_cast<int32_t>(a->generation - b->generation) < 0;
}

void
swap_slots(cam_pinfo **a, int i, int j)
{
	cam_pinfo *t = a[i];
	a[i] = a[j];
	a[j] = t;
	a[i]->index = i;
	a[j]->index = j;
}

void
heap_up(cam_pinfo **a, int i)
{
	while (i > 1) {
		int parent = i >> 1;
		if (precedes(a[parent], a[i]))
			break;
		swap_slots(a, i, parent);
		i = parent;
	}
}

void
heap_down(cam_pinfo **a, int i, int n)
{
	// The children of slot i are 2i and 2i+1. With n = 4 and i = 2 the only child is 4, and the
	// child < n test prevents a read of slot 5.
	for (int child = 2 * i; child <= n; child = 2 * i) {
		if (child < n && precedes(a[child + 1], a[child]))
			child++;
		if (!precedes(a[child], a[i]))
			break;
		swap_slots(a, i, child);
		i = child;
	}
}

cam_pinfo **
array_alloc(int size)
{
	auto *a = static_cast<cam_pinfo **>(malloc(size * sizeof(cam_pinfo *), M_CAMQ, M_NOWAIT));
	// Moving the base back one slot makes slot 1 the first real element, so a parent is simply i
	// >> 1. Slot 0 must not be touched, and array_free adds the slot back before freeing.
	return a == nullptr ? nullptr : a - 1;
}

void
array_free(camq *q)
{
	if (q->queue_array != nullptr)
		free(q->queue_array + 1, M_CAMQ);
	q->queue_array = nullptr;
}

} // namespace

camq *
camq_alloc(int size)
{
	auto *q = static_cast<camq *>(malloc(sizeof(camq), M_CAMQ, M_NOWAIT));
	if (q != nullptr && camq_init(q, size) != 0) {
		free(q, M_CAMQ);
		q = nullptr;
	}
	return q;
}

int
camq_init(camq *q, int size)
{
	*q = camq{};
	q->array_size = size;
	if (size != 0) {
		q->queue_array = array_alloc(size);
		if (q->queue_array == nullptr) {
			printf("camq_init: - cannot malloc array!\n");
			return 1;
		}
	}
	return 0;
}

void
camq_fini(camq *q)
{
	array_free(q);
}

void
camq_free(camq *q)
{
	if (q == nullptr)
		return;
	camq_fini(q);
	free(q, M_CAMQ);
}

uint32_t
camq_resize(camq *q, int size)
{
	cam_pinfo **a = nullptr;
	if (size != 0) {
		// The old array goes only after this succeeds, so a failed allocation leaves the queue as
		// it was.
		a = array_alloc(size);
		if (a == nullptr)
			return CAM_RESRC_UNAVAIL;
		for (int i = 1; i <= q->entries && i <= size; i++)
			a[i] = q->queue_array[i];
	}
	array_free(q);
	q->queue_array = a;
	q->array_size = size;
	return CAM_REQ_CMP;
}

void
camq_insert(camq *q, cam_pinfo *element)
{
	KASSERT(q->entries < q->array_size, ("camq_insert: queue full"));
	q->entries++;
	q->queue_array[q->entries] = element;
	element->index = q->entries;
	heap_up(q->queue_array, q->entries);
}

cam_pinfo *
camq_remove(camq *q, int index)
{
	if (index <= 0 || index > q->entries)
		return nullptr;
	cam_pinfo *removed = q->queue_array[index];
	if (index != q->entries) {
		q->queue_array[index] = q->queue_array[q->entries];
		q->queue_array[index]->index = index;
		heap_down(q->queue_array, index, q->entries - 1);
	}
	q->entries--;
	removed->index = CAM_UNQUEUED_INDEX;
	return removed;
}

void
camq_change_priority(camq *q, int index, uint32_t priority)
{
	cam_pinfo *e = q->queue_array[index];
	// The direction has to be worked out before the old priority is overwritten. Smaller is more
	// urgent, so 5 to 9 sinks the element and 9 to 5 raises it.
	bool down = static_cast<int32_t>(priority - e->priority) > 0;
	e->priority = priority;
	if (down)
		heap_down(q->queue_array, index, q->entries);
	else
		heap_up(q->queue_array, index);
}

cam_devq *
cam_devq_alloc(int devices, int openings)
{
	auto *devq = static_cast<cam_devq *>(malloc(sizeof(cam_devq), M_CAMDEVQ, M_NOWAIT));
	if (devq == nullptr) {
		printf("cam_devq_alloc: - cannot malloc!\n");
		return nullptr;
	}
	if (cam_devq_init(devq, devices, openings) != 0) {
		free(devq, M_CAMDEVQ);
		return nullptr;
	}
	return devq;
}

int
cam_devq_init(cam_devq *devq, int devices, int openings)
{
	*devq = cam_devq{};
	if (camq_init(&devq->alloc_queue, devices) != 0)
		return 1;
	if (camq_init(&devq->send_queue, devices) != 0) {
		camq_fini(&devq->alloc_queue);
		return 1;
	}
	devq->alloc_openings = openings;
	devq->send_openings = openings;
	return 0;
}

void
cam_devq_free(cam_devq *devq)
{
	if (devq == nullptr)
		return;
	camq_fini(&devq->alloc_queue);
	camq_fini(&devq->send_queue);
	free(devq, M_CAMDEVQ);
}

uint32_t
cam_devq_resize(cam_devq *devq, int devices)
{
	uint32_t r = camq_resize(&devq->alloc_queue, devices);
	if (r == CAM_REQ_CMP)
		r = camq_resize(&devq->send_queue, devices);
	return r;
}

cam_ccbq *
cam_ccbq_alloc(int openings)
{
	auto *q = static_cast<cam_ccbq *>(malloc(sizeof(cam_ccbq), M_CAMCCBQ, M_NOWAIT));
	if (q == nullptr) {
		printf("cam_ccbq_alloc: - cannot malloc!\n");
		return nullptr;
	}
	if (cam_ccbq_init(q, openings) != 0) {
		free(q, M_CAMCCBQ);
		return nullptr;
	}
	return q;
}

int
cam_ccbq_init(cam_ccbq *ccbq, int openings)
{
	*ccbq = cam_ccbq{};
	if (camq_init(&ccbq->queue, openings) != 0)
		return 1;
	ccbq->devq_openings = openings;
	ccbq->dev_openings = openings;
	ccbq->active_first = nullptr;
	// An empty list's tail points at its own head word, so an initialised cam_ccbq must not be
	// copied or moved in memory.
	ccbq->active_last = &ccbq->active_first;
	return 0;
}

void
cam_ccbq_fini(cam_ccbq *ccbq)
{
	camq_fini(&ccbq->queue);
}

void
cam_ccbq_free(cam_ccbq *ccbq)
{
	if (ccbq == nullptr)
		return;
	cam_ccbq_fini(ccbq);
	free(ccbq, M_CAMCCBQ);
}

uint32_t
cam_ccbq_resize(cam_ccbq *ccbq, int size)
{
	// The present total is free plus active openings: with 3 free, 1 active and a size of 10, both
	// opening counts rise by 6.
	int delta = size - (ccbq->dev_openings + ccbq->dev_active);
	int room = size - ccbq->queue.entries - ccbq->held - ccbq->dev_active;
	if (room >= 0) {
		uint32_t r = camq_resize(&ccbq->queue, size);
		if (r != CAM_REQ_CMP)
			return r;
	}
	ccbq->devq_openings += delta;
	ccbq->dev_openings += delta;
	return CAM_REQ_CMP;
}

} // namespace kernel
