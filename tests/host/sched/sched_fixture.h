#pragma once
// A one-processor kernel in the test process: thread 0 is the test, kernel
// threads are real stacks switched by the host machine layer.

#include <gtest/gtest.h>
#include <vector>

#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"

namespace kernel {

class SchedTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_kernel_init();
		cninit();
		host_console_clear();
		set_prio(&thread0, PRI_MAX_TIMESHARE);
	}
	void TearDown() override { host_run_threads(); }

	static void set_prio(thread *td, int pri)
	{
		mtx_lock_spin(&sched_lock);
		sched_prio(td, pri);
		mtx_unlock_spin(&sched_lock);
	}

	// A stopped kernel thread at the given priority, made runnable.
	static thread *start(void (*fn)(void *), void *arg, int pri)
	{
		proc *p;
		EXPECT_EQ(kthread_create(fn, arg, &p, RFSTOPPED, 0, "test"), 0);
		thread *td = p->p_threads.first();
		mtx_lock_spin(&sched_lock);
		sched_prio(td, pri);
		setrunqueue(td, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
		return td;
	}
};

} // namespace kernel
