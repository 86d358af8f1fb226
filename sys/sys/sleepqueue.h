#pragma once
// Sleep queues: the sleepers of one wait channel. Each thread owns one
// queue while it runs and donates it to the channel while it sleeps.
// Chain spin locks guard the queues; sched_lock the threads' states.

#include "sys/proc.h"
#include "sys/queue.h"

namespace kernel {

struct sleepqueue {
	tailq_head<thread, &thread::td_slpq> sq_blocked;
	list_entry<sleepqueue> sq_hash;
	list_head<sleepqueue, &sleepqueue::sq_hash> sq_free;
	void *sq_wchan;
};

enum : int { SLEEPQ_MSLEEP = 0x00, SLEEPQ_CONDVAR = 0x01, SLEEPQ_VLSX = 0x02,
	SLEEPQ_TYPE = 0xff, SLEEPQ_INTERRUPTIBLE = 0x100 };

void init_sleepqueues();
sleepqueue *sleepq_alloc();
void sleepq_free(sleepqueue *sq);
void sleepq_lock(void *wchan);
void sleepq_release(void *wchan);
sleepqueue *sleepq_lookup(void *wchan);
void sleepq_add(void *wchan, mtx *lock, const char *wmesg, int flags);
void sleepq_set_timeout(void *wchan, int timo);
void sleepq_wait(void *wchan);
[[nodiscard]] int sleepq_wait_sig(void *wchan);
[[nodiscard]] int sleepq_timedwait(void *wchan);
[[nodiscard]] int sleepq_timedwait_sig(void *wchan);
void sleepq_signal(void *wchan, int flags, int pri);
void sleepq_broadcast(void *wchan, int flags, int pri);
void sleepq_remove(thread *td, void *wchan);
void sleepq_abort(thread *td, int intrval);

// The next signal the sleeper must act on (0 for none); p_mtx and the
// action table's mutex held.
int cursig(thread *td);
int thread_suspend_check(int return_instead);

} // namespace kernel
