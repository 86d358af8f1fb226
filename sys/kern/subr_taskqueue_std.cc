// The standard task queues: "swi", "swi_giant", "thread" and "fast".
//
// The three software-interrupt queues are served by one kernel thread,
// "task queue", until software-interrupt handlers exist: each enqueue
// callback marks its queue and wakes that thread, which runs the marked
// queues (the Giant queue under Giant).

#include "sys/taskqueue.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/sleepqueue.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "machine/atomic.h"

namespace kernel {

// Defines four global queues and the threads behind them. Enqueueing on "swi", "swi_giant" or
// "fast" sets a bit in taskqueue_swi_pending, and taskqueue_swi_loop collects the bits and runs
// the matching queues. The "thread" queue has a thread of its own, running taskqueue_thread_loop.
// The SYSINIT functions create the queues at boot.
taskqueue *taskqueue_swi;
taskqueue *taskqueue_swi_giant;
taskqueue *taskqueue_thread;
taskqueue *taskqueue_fast;

// Software-interrupt cookies: the serving thread's process.
void *taskqueue_ih;
void *taskqueue_giant_ih;
void *taskqueue_fast_ih;

// The "thread" queue keeps this variable's address, and taskqueue_terminate clears it to stop the
// thread.
static proc *taskqueue_thread_proc;
static proc *taskqueue_swi_proc;

enum : u_int { SWI_TQ = 0x1, SWI_TQ_GIANT = 0x2, SWI_TQ_FAST = 0x4 };
// The word is both the set of marked queues and the channel the serving thread sleeps on.
static volatile u_int taskqueue_swi_pending;

static void
swi_sched_standin(u_int which)
{
	// The bit is set before the wakeup; the other way round, the thread could wake, find nothing
	// and sleep again.
	atomic_set_int(&taskqueue_swi_pending, which);
	wakeup_one(const_cast<u_int *>(&taskqueue_swi_pending));
}

static void taskqueue_swi_enqueue(void *) { swi_sched_standin(SWI_TQ); }
static void taskqueue_swi_giant_enqueue(void *) { swi_sched_standin(SWI_TQ_GIANT); }
static void taskqueue_fast_schedule(void *) { swi_sched_standin(SWI_TQ_FAST); }

static void taskqueue_swi_run(void *) { taskqueue_run(taskqueue_swi); }
static void
taskqueue_swi_giant_run(void *)
{
	// Giant is taken before the queue mutex and stays held while tasks run, since taskqueue_run
	// drops just its own mutex.
	mtx_lock(&Giant);
	taskqueue_run(taskqueue_swi_giant);
	mtx_unlock(&Giant);
}
static void taskqueue_fast_run(void *) { taskqueue_run_fast(taskqueue_fast); }

static void
taskqueue_swi_loop(void *)
{
	auto *chan = const_cast<u_int *>(&taskqueue_swi_pending);
	for (;;) {
		// The sleep-queue chain lock closes the gap between the test
		// and the sleep against the wakeup of a concurrent enqueue.
		sleepq_lock(chan);
		if (taskqueue_swi_pending == 0) {
			sleepq_add(chan, nullptr, "-", SLEEPQ_MSLEEP);
			sleepq_wait(chan);
		} else {
			sleepq_release(chan);
		}
		u_int which;
		// Read and clear must act as one step. If the word reads 0x1 and an enqueue makes it 0x5,
		// the swap fails and the next try takes 0x5. A bit set after the swap waits for the next
		// pass.
		do {
			which = taskqueue_swi_pending;
		} while (!atomic_cmpset_int(&taskqueue_swi_pending, which, 0));
		// The thread starts with the first queue to be defined, so the other queue pointers may
		// still be null.
		if ((which & SWI_TQ_FAST) && taskqueue_fast != nullptr)
			taskqueue_fast_run(nullptr);
		if ((which & SWI_TQ) && taskqueue_swi != nullptr)
			taskqueue_swi_run(nullptr);
		if ((which & SWI_TQ_GIANT) && taskqueue_swi_giant != nullptr)
			taskqueue_swi_giant_run(nullptr);
	}
}

static void
taskqueue_swi_standin_start()
{
	// The three software-interrupt definitions share one SYSINIT order, so each calls this and the
	// first one to run starts the thread.
	if (taskqueue_swi_proc != nullptr)
		return;
	if (kthread_create(taskqueue_swi_loop, nullptr, &taskqueue_swi_proc, 0, 0,
	    "task queue") != 0)
		panic("taskqueue: cannot start the software-interrupt thread");
}

static void
taskqueue_define_swi(void *)
{
	taskqueue_swi = taskqueue_create("swi", M_NOWAIT, taskqueue_swi_enqueue,
	    nullptr, nullptr);
	taskqueue_swi_standin_start();
	taskqueue_ih = taskqueue_swi_proc;
}
SYSINIT(taskqueue_swi, SI_SUB_CONFIGURE, SI_ORDER_SECOND, taskqueue_define_swi, nullptr);

static void
taskqueue_define_swi_giant(void *)
{
	taskqueue_swi_giant = taskqueue_create("swi_giant", M_NOWAIT,
	    taskqueue_swi_giant_enqueue, nullptr, nullptr);
	taskqueue_swi_standin_start();
	taskqueue_giant_ih = taskqueue_swi_proc;
}
SYSINIT(taskqueue_swi_giant, SI_SUB_CONFIGURE, SI_ORDER_SECOND,
    taskqueue_define_swi_giant, nullptr);

static void
taskqueue_define_thread(void *)
{
	// The queue variable's address is passed to both the callback and the thread. It is assigned
	// before kthread_create, so the thread finds a valid queue when it reads it.
	taskqueue_thread = taskqueue_create("thread", M_NOWAIT,
	    taskqueue_thread_enqueue, &taskqueue_thread, &taskqueue_thread_proc);
	if (taskqueue_thread == nullptr)
		return;
	if (kthread_create(taskqueue_thread_loop, &taskqueue_thread,
	    &taskqueue_thread_proc, 0, 0, "thread taskq") != 0)
		panic("taskqueue: cannot start \"thread taskq\"");
}
SYSINIT(taskqueue_thread, SI_SUB_CONFIGURE, SI_ORDER_SECOND, taskqueue_define_thread,
    nullptr);

static void
taskqueue_define_fast(void *)
{
	// Built by hand because taskqueue_create makes an MTX_DEF mutex, while taskqueue_enqueue_fast
	// and taskqueue_run_fast need a spin mutex. M_ZERO leaves tq_pproc null, which tells
	// taskqueue_terminate there is no thread to stop.
	auto *queue = static_cast<taskqueue *>(
	    malloc(sizeof(taskqueue), M_TASKQUEUE, M_NOWAIT | M_ZERO));
	if (queue == nullptr) {
		printf("%s: Unable to allocate fast task queue!\n", "taskqueue_define_fast");
		return;
	}
	queue->tq_queue.init();
	queue->tq_name = "fast";
	queue->tq_enqueue = taskqueue_fast_schedule;
	mtx_init(&queue->tq_mutex, "taskqueue_fast", nullptr, MTX_SPIN);
	taskqueue_link(queue);
	// The global is set once the queue is fully initialised, as the serving thread may already be
	// running and tests this pointer.
	taskqueue_fast = queue;
	taskqueue_swi_standin_start();
	taskqueue_fast_ih = taskqueue_swi_proc;
}
SYSINIT(taskqueue_fast, SI_SUB_CONFIGURE, SI_ORDER_SECOND, taskqueue_define_fast, nullptr);

} // namespace kernel
