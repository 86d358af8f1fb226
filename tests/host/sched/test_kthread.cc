/*
 * Checks how kernel threads are created, suspended and resumed, and where a run queue puts
 * preempted and yielding entries. The thread tests run the bodies by giving up the processor with
 * host_yield and then read what a body left in a variable. A thread created with RFSTOPPED runs
 * only once the test has put it on the run queue itself, under sched_lock.
 */
#include <gtest/gtest.h>

#include "sched_fixture.h"

namespace kernel {
namespace {

using KthreadTest = SchedTest;

int kthread_ran;

void
body(void *arg)
{
	kthread_ran += static_cast<int>(reinterpret_cast<intptr_t>(arg));
	kthread_exit(0);
}

TEST_F(KthreadTest, StartStoppedStaysOffTheRunQueue)
{
	kthread_ran = 0;
	proc *p;
	ASSERT_EQ(kthread_create(body, reinterpret_cast<void *>(5), &p, RFSTOPPED, 0,
	    "kt%d", 7), 0);
	EXPECT_STREQ(p->p_comm, "kt7");
	EXPECT_TRUE(p->p_flag & P_KTHREAD);
	EXPECT_TRUE(p->p_flag & P_SYSTEM);
	thread *td = p->p_threads.first();
	EXPECT_EQ(td->td_state, TDS_CAN_RUN);
	host_yield();
	EXPECT_EQ(kthread_ran, 0);
	// Read while the new process still exists, so that its exit shows as one less.
	int before = nprocs;
	mtx_lock_spin(&sched_lock);
	setrunqueue(td, SRQ_BORING);
	mtx_unlock_spin(&sched_lock);
	host_yield();
	EXPECT_EQ(kthread_ran, 5);
	EXPECT_EQ(nprocs, before - 1);
}

TEST_F(KthreadTest, SuspendTimesOutWithoutACheck)
{
	proc *p;
	ASSERT_EQ(kthread_create([](void *) {
		static int never;
		(void)tsleep(&never, PWAIT, "idle", 0);
	}, nullptr, &p, 0, 0, "nocheck"), 0);
	// The body sleeps without ever calling kthread_suspend_check, so nobody answers the request:
	// the wait of 3 runs out, and the request bit stays set until kthread_resume clears it.
	EXPECT_EQ(kthread_suspend(p, 3), EWOULDBLOCK);
	EXPECT_TRUE(SIGISMEMBER(p->p_siglist, KTHREAD_SUSPEND_SIG));
	EXPECT_EQ(kthread_resume(p), 0);
	EXPECT_FALSE(SIGISMEMBER(p->p_siglist, KTHREAD_SUSPEND_SIG));
	EXPECT_EQ(kthread_suspend(&proc0, 1), EINVAL);
	EXPECT_EQ(kthread_resume(&proc0), EINVAL);
}

TEST_F(KthreadTest, ResumeBeforeTheCheckLetsItPass)
{
	static int checked;
	checked = 0;
	proc *p;
	ASSERT_EQ(kthread_create([](void *) {
		kthread_suspend_check(curthread->td_proc);
		checked = 1;
		kthread_exit(0);
	}, nullptr, &p, RFSTOPPED, 0, "checker"), 0);
	mtx_lock(&p->p_mtx);
	// Set the request bit by hand, since kthread_suspend would wait for an answer from a thread
	// that is not running yet.
	SIGADDSET(p->p_siglist, KTHREAD_SUSPEND_SIG);
	mtx_unlock(&p->p_mtx);
	EXPECT_EQ(kthread_resume(p), 0);
	mtx_lock_spin(&sched_lock);
	setrunqueue(p->p_threads.first(), SRQ_BORING);
	mtx_unlock_spin(&sched_lock);
	host_yield();
	EXPECT_EQ(checked, 1);
}

TEST_F(KthreadTest, PreemptedThreadsReenterAtTheHeadYieldingAtTheTail)
{
	kse a = {}, b = {}, c = {};
	thread ta = {}, tb = {}, tc = {};
	ta.td_priority = tb.td_priority = tc.td_priority = 100;
	a.ke_thread = &ta;
	b.ke_thread = &tb;
	c.ke_thread = &tc;
	struct runq rq;
	runq_init(&rq);
	runq_add(&rq, &a, 0);
	runq_add(&rq, &b, SRQ_PREEMPTED);
	runq_add(&rq, &c, SRQ_YIELDING);
	// With equal priorities only the flags decide: b goes ahead of a, and c behind it, giving b,
	// a, c.
	EXPECT_EQ(runq_choose(&rq), &b);
	runq_remove(&rq, &b);
	EXPECT_EQ(runq_choose(&rq), &a);
	runq_remove(&rq, &a);
	runq_remove(&rq, &c);
	EXPECT_EQ(runq_check(&rq), 0);
}

} // namespace
} // namespace kernel
