/*
 * Checks how thread and group records are allocated, recycled and reaped, and what a process's
 * single-threading state means for its threads. Freed thread records keep their id, so a case can
 * recognise reuse by the id coming back. Stashed records wait for a reap, which thread_alloc()
 * also performs before it allocates. The exit case takes three kernel processes from creation
 * through running and zombie to the reap that removes them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "proc_fixture.h"

namespace kernel {
namespace {

using ThreadZoneTest = ProcTest;

TEST_F(ThreadZoneTest, NewThreadsAreInactiveWithAFreshId)
{
	thread *td = thread_alloc();
	EXPECT_EQ(td->td_state, TDS_INACTIVE);
	EXPECT_EQ(td->td_oncpu, 255);
	EXPECT_EQ(td->td_critnest, 1u);
	EXPECT_GE(td->td_tid, 100000);
	// The scheduler record lies directly behind the thread record, so its address is td + 1.
	EXPECT_EQ(reinterpret_cast<void *>(td->td_sched), static_cast<void *>(td + 1));
	EXPECT_EQ(td->td_sched->ke_thread, td);
	EXPECT_NE(td->td_kstack, 0u);
	EXPECT_NE(td->td_sleepqueue, nullptr);
	EXPECT_NE(td->td_turnstile, nullptr);
	thread *td2 = thread_alloc();
	EXPECT_NE(td2->td_tid, td->td_tid);
	// Ids go back with the record and are handed out again.
	int tid = td->td_tid;
	thread_free(td);
	thread *td3 = thread_alloc();
	EXPECT_EQ(td3->td_tid, tid);
	thread_free(td2);
	thread_free(td3);
}

TEST_F(ThreadZoneTest, GroupsStartZeroed)
{
	ksegrp *kg = ksegrp_alloc();
	// Dirties the group before freeing it, so that a recycled record would show these values if
	// they were not cleared.
	kg->kg_estcpu = 77;
	kg->kg_numthreads = 3;
	ksegrp_free(kg);
	ksegrp *kg2 = ksegrp_alloc();
	EXPECT_EQ(kg2->kg_estcpu, 0u);
	EXPECT_EQ(kg2->kg_numthreads, 0);
	EXPECT_EQ(reinterpret_cast<void *>(kg2->kg_sched), static_cast<void *>(kg2 + 1));
	ksegrp_free(kg2);
}

TEST_F(ThreadZoneTest, StashedRecordsAreFreedByTheNextReap)
{
	thread *td = thread_alloc();
	ksegrp *kg = ksegrp_alloc();
	int tid = td->td_tid;
	td->td_ksegrp = nullptr;	// unlinked, as a dead thread is
	thread_stash(td);
	ksegrp_stash(kg);
	thread *other = thread_alloc();		// reaps first
	// Getting the stashed thread's id back shows that the reap came before the new record was
	// taken.
	EXPECT_EQ(other->td_tid, tid);
	thread_free(other);
}

int exited;

void
short_life(void *)
{
	exited++;
	kthread_exit(0);
}

// Kernel processes are found by pid while they live, as zombies once they
// exit, and are gone once the dead threads are reaped.
TEST_F(ThreadZoneTest, ExitedKernelProcessesAreCollected)
{
	exited = 0;
	int before = nprocs;
	std::vector<pid_t> pids;
	for (int i = 0; i < 3; i++) {
		proc *p;
		// Created stopped, so no process can run and exit before the checks below have looked at
		// it; the loop that follows queues the threads.
		ASSERT_EQ(kthread_create(short_life, nullptr, &p, RFSTOPPED, 0, "short%d", i), 0);
		pids.push_back(p->p_pid);
	}
	EXPECT_EQ(nprocs, before + 3);
	for (pid_t pid : pids) {
		proc *p = pfind(pid);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(p->p_pptr, &proc0);
		EXPECT_EQ(p->p_pgrp, proc0.p_pgrp);
		thread *td = p->p_threads.first();
		// pfind() returns the process locked, so its first thread is read under that lock, which
		// is released before the spin lock is taken.
		mtx_unlock(&p->p_mtx);
		mtx_lock_spin(&sched_lock);
		setrunqueue(td, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
	}
	host_run_threads();
	EXPECT_EQ(exited, 3);
	// A zombie no longer counts in nprocs, although zpfind() still finds it until the reap.
	EXPECT_EQ(nprocs, before);
	for (pid_t pid : pids) {
		EXPECT_EQ(pfind(pid), nullptr);
		proc *z = zpfind(pid);
		ASSERT_NE(z, nullptr);
		EXPECT_EQ(z->p_state, PRS_ZOMBIE);
		mtx_unlock(&z->p_mtx);
	}
	thread_reap();
	for (pid_t pid : pids)
		EXPECT_EQ(zpfind(pid), nullptr);
	// Reaped records leave process 0's children and group.
	for (proc *c = proc0.p_children.first(); c != nullptr; c = proc0.p_children.next(c))
		for (pid_t pid : pids)
			EXPECT_NE(c->p_pid, pid);
}

TEST_F(ThreadZoneTest, VirtualCpuReadsTheCpuCountUntilSet)
{
	EXPECT_EQ(sysctl_get("kern.threads.virtual_cpu"), mp_ncpus);
	EXPECT_EQ(sysctl_set("kern.threads.virtual_cpu", -1), EINVAL);
	// The refused -1 was not stored; the value is still zero, which the sysctl reports as the CPU
	// count.
	EXPECT_EQ(virtual_cpu, 0);
	EXPECT_EQ(sysctl_set("kern.threads.virtual_cpu", 4), 0);
	EXPECT_EQ(sysctl_get("kern.threads.virtual_cpu"), 4);
	EXPECT_EQ(sysctl_set("kern.threads.virtual_cpu", 0), 0);
	EXPECT_EQ(sysctl_get("kern.threads.max_threads_per_proc"), 1500);
	EXPECT_EQ(sysctl_get("kern.threads.max_groups_per_proc"), 1500);
}

TEST_F(ThreadZoneTest, SingleThreadingAProcessWithoutThreads)
{
	proc *p = curthread->td_proc;
	mtx_lock(&p->p_mtx);
	EXPECT_EQ(thread_single(SINGLE_EXIT), 0);
	EXPECT_FALSE(p->p_flag & (P_STOPPED_SINGLE | P_SINGLE_EXIT));
	EXPECT_EQ(thread_suspend_check(1), 0);
	// Another thread single-threading a threaded process: back off.
	thread other = {};
	p->p_flag |= P_HADTHREADS;
	p->p_singlethread = &other;
	EXPECT_EQ(thread_single(SINGLE_NO_EXIT), 1);
	// Both fields go back before the unlock: p is the running thread's own process, and other is a
	// local that dies with this test.
	p->p_singlethread = nullptr;
	p->p_flag &= ~P_HADTHREADS;
	mtx_unlock(&p->p_mtx);
}

TEST_F(ThreadZoneTest, SleepCheckOfThreadedProcesses)
{
	proc p = {};
	thread td = {}, single = {};
	td.td_proc = &p;
	// Without P_HADTHREADS the single-threading thread is ignored. With it, other threads get
	// EINTR when the process is to exit and ERESTART when they are to stop at the boundary, while
	// the single-threading thread itself may sleep. TDF_INTERRUPT yields the code left in
	// td_intrval.
	struct {
		int pflag;
		thread *singler;
		int tdflag;
		int result;
	} cases[] = {
		{0, &single, 0, 0},
		{P_HADTHREADS, nullptr, 0, 0},
		{P_HADTHREADS | P_SINGLE_EXIT, &single, 0, EINTR},
		{P_HADTHREADS | P_SINGLE_BOUNDARY, &single, 0, ERESTART},
		{P_HADTHREADS | P_SINGLE_EXIT, &td, 0, 0},
		{P_HADTHREADS, nullptr, TDF_INTERRUPT, EWOULDBLOCK},
	};
	for (auto &c : cases) {
		p.p_flag = c.pflag;
		p.p_singlethread = c.singler;
		td.td_flags = c.tdflag;
		td.td_intrval = EWOULDBLOCK;
		EXPECT_EQ(thread_sleep_check(&td), c.result) << c.pflag;
	}
}

} // namespace
} // namespace kernel
