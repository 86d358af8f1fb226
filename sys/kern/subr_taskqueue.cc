// Task queues: creation, priority-ordered enqueueing with coalescing, the
// run loop, draining, and the queues every kernel has.

#include "sys/taskqueue.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

// Queues tasks by priority and runs them later, outside the queue's mutex. An enqueue inserts the
// task, or just raises its pending count, and the queue's callback wakes whoever serves it;
// taskqueue_run then takes tasks from the head. The queue mutex guards the list, the pending
// counts and tq_running, on which taskqueue_drain depends. taskqueue_free unlinks a queue, runs
// what is left and waits for its thread before releasing memory.
MALLOC_DEFINE(M_TASKQUEUE, "taskqueue", "Task Queues");

static stailq_head<taskqueue, &taskqueue::tq_link> taskqueue_queues;
static mtx taskqueue_queues_mutex;

void
init_taskqueue_list(void *)
{
	mtx_init(&taskqueue_queues_mutex, "taskqueue list", nullptr, MTX_DEF);
	taskqueue_queues.init();
}
// This must run before the first taskqueue_link, which takes the list mutex.
SYSINIT(taskqueue_list, SI_SUB_INTRINSIC, SI_ORDER_ANY, init_taskqueue_list, nullptr);

void
taskqueue_link(taskqueue *queue)
{
	mtx_guard g(&taskqueue_queues_mutex);
	taskqueue_queues.insert_tail(queue);
}

taskqueue *
taskqueue_create(const char *name, int mflags, taskqueue_enqueue_fn *enqueue,
    void *context, proc **pp)
{
	auto *queue = static_cast<taskqueue *>(
	    malloc(sizeof(taskqueue), M_TASKQUEUE, mflags | M_ZERO));
	if (queue == nullptr)
		return nullptr;
	queue->tq_queue.init();
	// The pointer itself is stored, so the string must outlive the queue.
	queue->tq_name = name;
	queue->tq_enqueue = enqueue;
	queue->tq_context = context;
	queue->tq_pproc = pp;
	mtx_init(&queue->tq_mutex, "taskqueue", nullptr, MTX_DEF);
	taskqueue_link(queue);
	return queue;
}

// Wakes the queue's thread and waits for it to leave its loop (queue mutex
// held; dropped while waiting).
static void
taskqueue_terminate(taskqueue *queue)
{
	if (queue->tq_pproc == nullptr)
		return;
	// Clearing the process pointer is the stop request that taskqueue_thread_loop tests.
	proc *p = *queue->tq_pproc;
	*queue->tq_pproc = nullptr;
	if (p == nullptr)
		return;
	wakeup_one(queue);
	// The process mutex is taken before the queue mutex is dropped. The exiting thread sends its
	// wakeup under the process mutex, so it cannot do so before this thread is asleep.
	mtx_lock(&p->p_mtx);
	mtx_unlock(&queue->tq_mutex);
	(void)msleep(p, &p->p_mtx, PWAIT, "taskqueue_destroy", 0);
	mtx_unlock(&p->p_mtx);
	mtx_lock(&queue->tq_mutex);
}

void
taskqueue_free(taskqueue *queue)
{
	// Unlinking comes first, so taskqueue_find can no longer hand out the queue.
	mtx_lock(&taskqueue_queues_mutex);
	taskqueue_queues.remove(queue);
	mtx_unlock(&taskqueue_queues_mutex);

	mtx_lock(&queue->tq_mutex);
	taskqueue_run(queue);
	taskqueue_terminate(queue);
	mtx_destroy(&queue->tq_mutex);
	free(queue, M_TASKQUEUE);
}

taskqueue *
taskqueue_find(const char *name)
{
	mtx_guard g(&taskqueue_queues_mutex);
	for (taskqueue *q = taskqueue_queues.first(); q; q = taskqueue_queues.next(q)) {
		if (strcmp(q->tq_name, name) == 0) {
			// A match is returned with its mutex held, and the caller must release it.
			mtx_lock(&q->tq_mutex);
			return q;
		}
	}
	return nullptr;
}

// Queue mutex held. A pending task only counts; a new one goes after every
// task of greater or equal priority.
static void
taskqueue_insert_locked(taskqueue *queue, task *t)
{
	auto &q = queue->tq_queue;
	task *last = q.last();
	// The tail test avoids a walk in the common case. Adding priority 5 to 9, 5, 1 stops the walk
	// at 1 and inserts after the 5, so equal priorities run in arrival order.
	if (last == nullptr || last->ta_priority >= t->ta_priority) {
		q.insert_tail(t);
	} else {
		task *prev = nullptr;
		for (task *ins = q.first(); ins; prev = ins, ins = q.next(ins))
			if (ins->ta_priority < t->ta_priority)
				break;
		if (prev == nullptr)
			q.insert_head(t);
		else
			q.insert_after(prev, t);
	}
	t->ta_pending = 1;
	if (queue->tq_enqueue != nullptr)
		queue->tq_enqueue(queue->tq_context);
}

int
taskqueue_enqueue(taskqueue *queue, task *t)
{
	mtx_guard g(&queue->tq_mutex);
	if (t->ta_pending) {
		t->ta_pending++;
		return 0;
	}
	taskqueue_insert_locked(queue, t);
	return 0;
}

// The same steps under a spin mutex, for queues whose tq_mutex was initialised with MTX_SPIN.
int
taskqueue_enqueue_fast(taskqueue *queue, task *t)
{
	mtx_spin_guard g(&queue->tq_mutex);
	if (t->ta_pending) {
		t->ta_pending++;
		return 0;
	}
	taskqueue_insert_locked(queue, t);
	return 0;
}

void
taskqueue_run(taskqueue *queue)
{
	// Callers may arrive with or without the mutex, and it is left as it was found.
	bool owned = mtx_owned(&queue->tq_mutex);
	if (!owned)
		mtx_lock(&queue->tq_mutex);
	while (!queue->tq_queue.empty()) {
		task *t = queue->tq_queue.first();
		queue->tq_queue.remove_head();
		int pending = t->ta_pending;
		// Clearing the count before the call lets the task be queued again while its function
		// runs. Three enqueues before a run become one call with pending = 3.
		t->ta_pending = 0;
		queue->tq_running = t;
		mtx_unlock(&queue->tq_mutex);
		t->ta_func(t->ta_context, pending);
		mtx_lock(&queue->tq_mutex);
		queue->tq_running = nullptr;
		// After its function returns, t serves as an address alone: this is the channel
		// taskqueue_drain sleeps on.
		wakeup(t);
	}
	if (!owned)
		mtx_unlock(&queue->tq_mutex);
}

void
taskqueue_run_fast(taskqueue *queue)
{
	mtx_lock_spin(&queue->tq_mutex);
	while (!queue->tq_queue.empty()) {
		task *t = queue->tq_queue.first();
		queue->tq_queue.remove_head();
		int pending = t->ta_pending;
		t->ta_pending = 0;
		mtx_unlock_spin(&queue->tq_mutex);
		t->ta_func(t->ta_context, pending);
		mtx_lock_spin(&queue->tq_mutex);
	}
	mtx_unlock_spin(&queue->tq_mutex);
}

void
taskqueue_drain(taskqueue *queue, task *t)
{
	mtx_guard g(&queue->tq_mutex);
	// The loop tests again after each wakeup, since the task may have been requeued. A task must
	// not drain itself: tq_running stays set until its function returns.
	while (t->ta_pending != 0 || queue->tq_running == t)
		(void)msleep(t, &queue->tq_mutex, PWAIT, "-", 0);
}

void
taskqueue_thread_loop(void *arg)
{
	auto *tqp = static_cast<taskqueue **>(arg);
	taskqueue *queue = *tqp;
	mtx_lock(&queue->tq_mutex);
	do {
		// Running before the first sleep picks up tasks queued before this thread started.
		taskqueue_run(queue);
		// A stop request that came while tasks ran has already sent
		// its wakeup; sleeping now would never end.
		if (*queue->tq_pproc == nullptr)
			break;
		(void)msleep(queue, &queue->tq_mutex, PWAIT, "-", 0);
	} while (*queue->tq_pproc != nullptr);
	// The queue must not be touched after this point, as taskqueue_free may release it once woken.
	mtx_unlock(&queue->tq_mutex);
	// taskqueue_free waits on our process under its mutex.
	proc *p = curthread->td_proc;
	mtx_lock(&p->p_mtx);
	wakeup(p);
	mtx_unlock(&p->p_mtx);
	kthread_exit(0);
}

void
taskqueue_thread_enqueue(void *context)
{
	// The context is the address of the queue variable, because the variable is still unset when
	// taskqueue_create receives it.
	taskqueue *queue = *static_cast<taskqueue **>(context);
	wakeup_one(queue);
}

} // namespace kernel
