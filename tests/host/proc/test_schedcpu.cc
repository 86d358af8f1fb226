/*
 * Checks the decay of CPU share, usage estimate and priority done by schedcpu(), and the sysctl
 * that sets the scheduling quantum. A decay case sets the load, links a process record held on the
 * stack, fills in the fields of interest, runs one pass and compares the results with integer
 * arithmetic worked out by hand. The load is a global, so the fixture saves it on construction and
 * puts it back in TearDown().
 */
#include <gtest/gtest.h>

#include "proc_fixture.h"

namespace kernel {
namespace {

// A synthetic process with one group and one thread per case, decayed
// by one schedcpu() pass.
class SchedcpuTest : public ProcTest {
protected:
	struct fake {
		proc p;
		ksegrp kg;
		kg_sched_rec kgs;
		thread td;
		kse ke;
	};

	void TearDown() override
	{
		averunnable[0] = saved_load;
		curthread->td_flags &= ~TDF_NEEDRESCHED;
		ProcTest::TearDown();
	}

	static void link(fake &f)
	{
		// Cleared first, because the pointers set next lead into the record itself; for the same
		// reason a linked fake must not be copied or moved.
		f = fake{};
		f.kg.kg_sched = &f.kgs;
		f.td.td_sched = &f.ke;
		f.ke.ke_thread = &f.td;
		proc_linkup(&f.p, &f.kg, &f.td);
		f.kg.kg_pri_class = PRI_TIMESHARE;
		f.td.td_state = TDS_CAN_RUN;
		f.td.td_priority = f.td.td_base_pri = PUSER;
		f.p.p_pid = 4000;
		f.p.p_state = PRS_NORMAL;
	}

	static void run_schedcpu(fake &f)
	{
		sx_xlock(&allproc_lock);
		allproc.insert_tail(&f.p);
		sx_xunlock(&allproc_lock);
		schedcpu();
		sx_xlock(&allproc_lock);
		// The record is on the caller's stack, so it has to leave allproc before the caller
		// returns.
		allproc.remove(&f.p);
		sx_xunlock(&allproc_lock);
	}

	u_int saved_load = averunnable[0];
};

TEST_F(SchedcpuTest, QueuedThreadDecaysShareAndEstimate)
{
	averunnable[0] = 2048;	// load 1.0: loadfac 4096
	fake f;
	link(f);
	f.ke.ke_state = KES_ONRUNQ;
	f.ke.ke_pctcpu = 2048;
	f.ke.ke_cpticks = hz;	// ran the whole second
	f.td.td_flags = TDF_DIDRUN;
	f.kg.kg_estcpu = 200;
	run_schedcpu(f);
	// The old share falls from 2048 to 1948 and the full second of ticks adds 100, so the share
	// stays at 2048.
	EXPECT_EQ(f.ke.ke_pctcpu, 1948u + 100u);
	EXPECT_EQ(f.ke.ke_cpticks, 0);
	EXPECT_FALSE(f.td.td_flags & TDF_DIDRUN);
	EXPECT_EQ(f.kg.kg_slptime, 0u);
	EXPECT_EQ(f.kg.kg_estcpu, 4096u * 200 / (4096 + 2048));	// 133
	// 133 / 8 is 16 in whole numbers, so both priorities come to 196.
	EXPECT_EQ(f.kg.kg_user_pri, 180 + 133 / 8);
	EXPECT_EQ(f.td.td_priority, 180 + 133 / 8);
	EXPECT_EQ(f.p.p_swtime, 1u);
}

TEST_F(SchedcpuTest, SleepersStopDecayingAfterTwoSeconds)
{
	averunnable[0] = 2048;
	struct {
		u_int slptime_before;
		u_int slptime_after;
		u_int estcpu_after;
	} cases[] = {
		{0, 1, 133},	// asleep one second: still decays
		{1, 2, 200},	// two seconds: left alone until it wakes
		{5, 6, 200},
	};
	for (auto &c : cases) {
		fake f;
		link(f);
		f.td.td_state = TDS_INHIBITED;
		f.kg.kg_slptime = c.slptime_before;
		f.kg.kg_estcpu = 200;
		run_schedcpu(f);
		EXPECT_EQ(f.kg.kg_slptime, c.slptime_after) << c.slptime_before;
		EXPECT_EQ(f.kg.kg_estcpu, c.estcpu_after) << c.slptime_before;
	}
}

TEST_F(SchedcpuTest, AWakingSleeperCatchesUpOnDecay)
{
	averunnable[0] = 2048;	// loadfac 4096: more than 20480 seconds is long
	struct {
		u_int slept;
		u_int estcpu_after;
	} cases[] = {
		{20481, 0},	// restarts with no estimate
		{3, 110},	// one decay for the sleep (250 -> 166), one for this second
	};
	for (auto &c : cases) {
		fake f;
		link(f);
		f.td.td_flags = TDF_DIDRUN;	// woke and ran since
		f.kg.kg_slptime = c.slept;
		f.kg.kg_estcpu = 250;
		run_schedcpu(f);
		EXPECT_EQ(f.kg.kg_slptime, 0u);
		// At this load a decay keeps two thirds, rounded down: 250 gives 166, and 166 gives 110.
		EXPECT_EQ(f.kg.kg_estcpu, c.estcpu_after) << c.slept;
	}
}

TEST_F(SchedcpuTest, PrioritiesOutsideTimesharingAreLeftAlone)
{
	averunnable[0] = 2048;
	fake f;
	link(f);
	f.ke.ke_state = KES_ONRUNQ;
	f.td.td_priority = f.td.td_base_pri = PRIBIO;
	f.kg.kg_estcpu = 200;
	f.p.p_nice = 20;
	run_schedcpu(f);
	EXPECT_EQ(f.td.td_priority, PRIBIO);
	// The group's user priority is still recomputed, to 180 + 16 + 20 = 216; only the thread keeps
	// its own.
	EXPECT_EQ(f.kg.kg_user_pri, 180 + 133 / 8 + 20);
}

TEST_F(SchedcpuTest, QuantumSysctlIsInMicrosecondsOfWholeTicks)
{
	int saved = sched_quantum;
	EXPECT_EQ(sysctl_get("kern.sched.quantum"), sched_quantum * tick);
	EXPECT_EQ(sysctl_set("kern.sched.quantum", tick - 1), EINVAL);
	EXPECT_EQ(sched_quantum, saved);
	// Three and a half ticks round down to three, and hogticks becomes twice that.
	EXPECT_EQ(sysctl_set("kern.sched.quantum", 3 * tick + tick / 2), 0);
	EXPECT_EQ(sched_quantum, 3);
	EXPECT_EQ(hogticks, 6);
	EXPECT_EQ(sysctl_get("kern.sched.quantum"), 3 * tick);
	EXPECT_EQ(sysctl_set("kern.sched.quantum", saved * tick), 0);
	EXPECT_EQ(sched_quantum, saved);
}

} // namespace
} // namespace kernel
