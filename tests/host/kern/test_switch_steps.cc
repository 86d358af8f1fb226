// Steps of the switch and wake-up paths that act on a process's state:
// the CPU-time limit a switch notices, and the wake-up of a thread whose
// process is not resident.

#include <gtest/gtest.h>

#include <string>

#include "../sched/sched_fixture.h"
#include "sys/kdb.h"
#include "sys/resource.h"
#include "sys/systm.h"
#include "machine/md_shutdown.h"
#include "machine/setjmp.h"
#include "vm/vm_extern.h"

namespace kernel {

namespace {

using SwitchSteps = SchedTest;

// A switch flags the limit for the way back to user mode once the run
// time has reached it, and never for an unlimited process.
TEST_F(SwitchSteps, SwitchFlagsAReachedCpuLimit)
{
	proc *p = thread0.td_proc;
	int64_t saved = p->p_cpulimit;
	struct {
		const char *what;
		bool unlimited;
		int64_t ahead;	// seconds past the run time so far
		bool flagged;
	} cases[] = {
		{"unlimited", true, 0, false},
		{"reached", false, 0, true},
		{"still ahead", false, 1000, false},
	};
	for (auto &c : cases) {
		mtx_lock_spin(&sched_lock);
		p->p_sflag &= ~PS_XCPU;
		thread0.td_flags &= ~TDF_ASTPENDING;
		p->p_cpulimit = c.unlimited ? int64_t(RLIM_INFINITY) :
		    int64_t(p->p_rux.rux_runtime.sec) + c.ahead;
		mi_switch(SW_VOL, nullptr);
		bool xcpu = p->p_sflag & PS_XCPU;
		bool ast = thread0.td_flags & TDF_ASTPENDING;
		p->p_sflag &= ~PS_XCPU;
		thread0.td_flags &= ~TDF_ASTPENDING;
		p->p_cpulimit = saved;
		mtx_unlock_spin(&sched_lock);
		EXPECT_EQ(xcpu, c.flagged) << c.what;
		EXPECT_EQ(ast, c.flagged) << c.what;
	}
}

// A switch asked for while the debugger runs goes back into the debugger
// with sched_lock released, and panics when there is no debugger to go
// back to; it never switches.
TEST_F(SwitchSteps, SwitchWhileTheDebuggerRunsReentersIt)
{
	struct {
		const char *what;
		bool debugger_waits;
	} cases[] = {{"debugger waiting", true}, {"no debugger to go back to", false}};
	for (auto &c : cases) {
		_jmp_buf jb;
		_jmp_buf *prev = kdb_jmpbuf(c.debugger_waits ? &jb : nullptr);
		volatile bool reentered = false, returned = false, panicked = false;
		std::string message;
		kdb_active = 1;
		if (setjmp(&jb) == 0) {
			try {
				mtx_lock_spin(&sched_lock);
				mi_switch(SW_VOL, nullptr);
				returned = true;
				mtx_unlock_spin(&sched_lock);
			} catch (const host_panic &hp) {
				panicked = true;
				message = hp.message;
			}
		} else
			reentered = true;
		kdb_active = 0;
		(void)kdb_jmpbuf(prev);
		bool held = mtx_owned(&sched_lock);
		if (held)
			mtx_unlock_spin(&sched_lock);
		if (panicked)
			host_reset_panic();
		EXPECT_FALSE(returned) << c.what;
		EXPECT_FALSE(held) << c.what;
		EXPECT_EQ(bool(reentered), c.debugger_waits) << c.what;
		EXPECT_EQ(bool(panicked), !c.debugger_waits) << c.what;
		if (!c.debugger_waits)
			EXPECT_EQ(message, "mi_switch: did not reenter debugger") << c.what;
	}
}

int woken_ran;

void
woken_body(void *)
{
	woken_ran++;
	kthread_exit(0);
}

// A thread of a resident process goes on the run queue; one of a process
// swapped out asks the swapper for it instead, unless it is coming in.
TEST_F(SwitchSteps, SetrunnableOfAProcessNotResidentAsksTheSwapper)
{
	struct {
		const char *what;
		int sflag;
		bool queued, requested, kicked;
	} cases[] = {
		{"resident", PS_INMEM, true, false, false},
		{"swapped out", 0, false, true, true},
		{"being swapped in", PS_SWAPPINGIN, false, false, false},
	};
	woken_ran = 0;
	for (auto &c : cases) {
		proc *p;
		ASSERT_EQ(kthread_create(woken_body, nullptr, &p, RFSTOPPED, 0, "woken"), 0);
		thread *td = p->p_threads.first();
		proc0_rescan = 0;
		mtx_lock_spin(&sched_lock);
		ASSERT_EQ(td->td_state, TDS_CAN_RUN) << c.what;
		p->p_sflag = c.sflag;
		setrunnable(td);
		bool queued = TD_ON_RUNQ(td);
		bool requested = p->p_sflag & PS_SWAPINREQ;
		bool kicked = proc0_rescan != 0;
		// Let it run and end like any other.
		p->p_sflag = PS_INMEM;
		if (!queued)
			setrunqueue(td, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
		proc0_rescan = 0;
		EXPECT_EQ(queued, c.queued) << c.what;
		EXPECT_EQ(requested, c.requested) << c.what;
		EXPECT_EQ(kicked, c.kicked) << c.what;
	}
	host_run_threads();
	EXPECT_EQ(woken_ran, 3);
}

} // namespace
} // namespace kernel
