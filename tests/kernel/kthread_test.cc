// Self-test of kernel threads on the real image: sleep and wakeup, a
// time-out, mutex contention with priority lending, a ping-pong of 10^4
// switches with figures, and thread exit.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/md_var.h"

namespace kernel {

namespace {

mtx st_mtx;
int done_count;
int woke_result = -100, timeout_result = -100;
int lent_seen = -1, after_unlock = -1, own_after_unlock = -2;
bool high_got_it;
int pp_chan[2];
int pp_count;
constexpr int PP_SWITCHES = 10000;

void
finish_one()
{
	done_count++;
	wakeup(&done_count);
}

void
sleeper(void *)
{
	woke_result = tsleep(&woke_result, PWAIT, "stsleep", 0);
	finish_one();
	kthread_exit(0);
}

void
timed_sleeper(void *)
{
	timeout_result = tsleep(&timeout_result, PWAIT, "sttimo", 5);
	finish_one();
	kthread_exit(0);
}

void
high_locker(void *)
{
	mtx_lock(&st_mtx);
	high_got_it = true;
	mtx_unlock(&st_mtx);
	finish_one();
	kthread_exit(0);
}

void
low_locker(void *)
{
	mtx_lock(&st_mtx);
	proc *p;
	if (kthread_create(high_locker, nullptr, &p, RFSTOPPED, 0, "sthigh"))
		panic("selftest: kthread_create");
	thread *high = p->p_threads.first();
	mtx_lock_spin(&sched_lock);
	sched_prio(high, PRIBIO);
	setrunqueue(high, SRQ_BORING);
	mtx_unlock_spin(&sched_lock);
	// The more urgent thread runs, blocks on the mutex and lends us its
	// priority.
	selftest_yield();
	lent_seen = curthread->td_priority;
	mtx_unlock(&st_mtx);
	after_unlock = curthread->td_priority;
	// Its own priority, which the statistics clock moves as it runs.
	own_after_unlock = curthread->td_ksegrp->kg_user_pri;
	finish_one();
	kthread_exit(0);
}

void
pinger(void *arg)
{
	int me = reinterpret_cast<intptr_t>(arg);
	mtx_lock(&st_mtx);
	while (pp_count < PP_SWITCHES) {
		if ((pp_count & 1) == me) {
			pp_count++;
			wakeup(&pp_chan[1 - me]);
		} else {
			(void)msleep(&pp_chan[me], &st_mtx, PWAIT, "stping", 0);
		}
	}
	wakeup(&pp_chan[1 - me]);
	mtx_unlock(&st_mtx);
	finish_one();
	kthread_exit(0);
}

void
wait_for(int n)
{
	while (done_count < n)
		(void)tsleep(&done_count, PVM, "stwait", 0);
}

thread *
start(void (*fn)(void *), void *arg, const char *name, int pri)
{
	proc *p;
	if (kthread_create(fn, arg, &p, RFSTOPPED, 0, "%s", name))
		panic("selftest: kthread_create");
	thread *td = p->p_threads.first();
	mtx_lock_spin(&sched_lock);
	sched_prio(td, pri);
	setrunqueue(td, SRQ_BORING);
	mtx_unlock_spin(&sched_lock);
	return td;
}

uint64_t
ns(uint64_t cycles, uint64_t count)
{
	return tsc_freq ? cycles * 1000000000ull / tsc_freq / count : 0;
}

void
kthread_selftest(void *)
{
	if (!selftest_enabled("kthread"))
		return;
	mtx_init(&st_mtx, "selftest", nullptr, MTX_DEF);
	int procs_before = nprocs;

	thread *sleeping = start(sleeper, nullptr, "stsleep", PWAIT);
	start(timed_sleeper, nullptr, "sttimo", PWAIT);
	// Let the sleeper reach its sleep (a wakeup before it would be lost),
	// then wake it.
	while (sleeping->td_wchan != &woke_result)
		(void)tsleep(&pp_count, PVM, "stlet", 1);
	wakeup(&woke_result);
	wait_for(2);
	printf("selftest: kthread wakeup %d\n", woke_result);
	printf("selftest: kthread timeout %d\n", timeout_result);

	start(low_locker, nullptr, "stlow", PRI_MAX_TIMESHARE);
	wait_for(4);
	if (after_unlock == own_after_unlock)
		printf("selftest: kthread lend %d -> %d -> own high %d\n", PRI_MAX_TIMESHARE,
		    lent_seen, high_got_it);
	else
		printf("selftest: kthread lend %d -> %d -> %d (own %d) high %d\n",
		    PRI_MAX_TIMESHARE, lent_seen, after_unlock, own_after_unlock, high_got_it);

	uint64_t t0 = rdtsc();
	start(pinger, reinterpret_cast<void *>(0), "stping0", PWAIT);
	start(pinger, reinterpret_cast<void *>(1), "stping1", PWAIT);
	wait_for(6);
	uint64_t t1 = rdtsc();
	printf("selftest: kthread pingpong %d\n", pp_count);

	// Let the last exiting thread be reaped by a switch.
	(void)tsleep(&pp_count, PVM, "streap", 2);
	printf("selftest: kthread exited %d\n", procs_before - nprocs + 6);

	// Figures, not assertions.
	constexpr int N = 100000;
	uint64_t m0 = rdtsc();
	for (int i = 0; i < N; i++) {
		mtx_lock(&st_mtx);
		mtx_unlock(&st_mtx);
	}
	uint64_t m1 = rdtsc();
	printf("selftest: bench mtx_lock/unlock %ju ns\n", static_cast<uintmax_t>(ns(m1 - m0, N)));
	printf("selftest: bench context switch %ju ns\n",
	    static_cast<uintmax_t>(ns(t1 - t0, PP_SWITCHES)));
}
SYSINIT(kthread_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, kthread_selftest, nullptr);

} // namespace

} // namespace kernel
