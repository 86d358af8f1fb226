#pragma once
// Task queues: named queues of deferred work. A task is owned by its caller
// (usually embedded in a driver's record); enqueueing a task that is already
// pending only counts, so bursts of events coalesce into one call.

#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct proc;
using task_fn_t = void(void *context, int pending);

struct task {
	stailq_entry<task> ta_link;	// queue link, under the queue's mutex
	uint16_t ta_pending;	// 0 idle, else enqueues since it last ran
	uint16_t ta_priority;	// larger runs first
	task_fn_t *ta_func;
	void *ta_context;
};
static_assert(sizeof(task) == 16);
static_assert(offsetof(task, ta_pending) == 4);
static_assert(offsetof(task, ta_priority) == 6);
static_assert(offsetof(task, ta_func) == 8);
static_assert(offsetof(task, ta_context) == 12);

inline void
TASK_INIT(task *t, int priority, task_fn_t *func, void *context)
{
	t->ta_pending = 0;
	t->ta_priority = uint16_t(priority);
	t->ta_func = func;
	t->ta_context = context;
}

// Called with the queue's mutex held whenever a task is newly queued: it
// must not sleep.
using taskqueue_enqueue_fn = void(void *context);

struct taskqueue {
	stailq_entry<taskqueue> tq_link;	// on taskqueue_queues
	stailq_head<task, &task::ta_link> tq_queue;
	const char *tq_name;
	taskqueue_enqueue_fn *tq_enqueue;
	void *tq_context;
	task *tq_running;	// task whose function runs now
	mtx tq_mutex;		// guards the list, pending counts, tq_running
	proc **tq_pproc;	// the queue's thread runs while *tq_pproc != null
};
static_assert(offsetof(taskqueue, tq_queue) == 4);
static_assert(offsetof(taskqueue, tq_name) == 12);
static_assert(offsetof(taskqueue, tq_running) == 24);
static_assert(offsetof(taskqueue, tq_mutex) == 28);
static_assert(offsetof(taskqueue, tq_pproc) == 64);

MALLOC_DECLARE(M_TASKQUEUE);

// Null when the allocation fails (M_NOWAIT callers).
taskqueue *taskqueue_create(const char *name, int mflags,
    taskqueue_enqueue_fn *enqueue, void *context, proc **pp);
void taskqueue_free(taskqueue *queue);
int taskqueue_enqueue(taskqueue *queue, task *task);
// May be called with or without the queue's mutex; returns in the same state.
void taskqueue_run(taskqueue *queue);
void taskqueue_drain(taskqueue *queue, task *task);
// Returned with its mutex held.
taskqueue *taskqueue_find(const char *name);
// For queues whose mutex is a spin mutex (safe from interrupt handlers).
int taskqueue_enqueue_fast(taskqueue *queue, task *task);
void taskqueue_run_fast(taskqueue *queue);
void taskqueue_thread_loop(void *arg);	// arg: taskqueue **
void taskqueue_thread_enqueue(void *context);	// context: taskqueue **
void init_taskqueue_list(void *);
// Appends a queue made by hand to the global list.
void taskqueue_link(taskqueue *queue);

extern taskqueue *taskqueue_swi;
extern taskqueue *taskqueue_swi_giant;
extern taskqueue *taskqueue_thread;
extern taskqueue *taskqueue_fast;

} // namespace kernel
