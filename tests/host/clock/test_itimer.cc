// The virtual and profiling interval timers, counted down by the clock.

#include <gtest/gtest.h>

#include "sys/clock.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/time.h"
#include "machine/frame.h"
#include "machine/host_sched.h"

namespace kernel {
namespace {

// Checks the interval timers at two levels: the arithmetic of itimerdecr() from a table, and
// hardclock_process(), which charges one tick to the current process according to the mode in the
// trap frame. timer() builds the values, interval first and remaining time second. The fixture
// works on the live process of curthread, so it saves the timers and flags and restores them
// afterwards. An expiry shows up as a pending bit in the process and an AST request on the thread.
itimerval
timer(int isec, int iusec, int vsec, int vusec)
{
	return itimerval{{isec, iusec}, {vsec, vusec}};
}

TEST(Itimerdecr, CountsDownBorrowsAndReloadsKeepingTheExcess)
{
	const struct {
		itimerval before;
		int usec;
		// The expected return value: 1 while time remains, 0 when this decrement used it up, even
		// if the interval reloaded the timer.
		int running;
		// On expiry the overshoot is taken from the next period: 400 us left minus 1000 is 600 too
		// far, so a 10000 us interval reloads as 9400.
		itimerval after;
	} cases[] = {
		{timer(0, 0, 0, 5000), 1000, 1, timer(0, 0, 0, 4000)},
		{timer(0, 0, 2, 500), 1000, 1, timer(0, 0, 1, 999500)},	// borrows a second
		{timer(0, 10000, 0, 1000), 1000, 0, timer(0, 10000, 0, 10000)},
		// Ran out 600 us into the decrement: the next period is shorter.
		{timer(0, 10000, 0, 400), 1000, 0, timer(0, 10000, 0, 9400)},
		{timer(1, 0, 0, 400), 1000, 0, timer(1, 0, 0, 999400)},
		{timer(0, 0, 0, 400), 1000, 0, timer(0, 0, 0, 0)},	// no interval: stops
		{timer(0, 0, 0, 1000), 1000, 0, timer(0, 0, 0, 0)},
	};
	for (auto &c : cases) {
		itimerval t = c.before;
		EXPECT_EQ(itimerdecr(&t, c.usec), c.running) << c.before.it_value.tv_usec;
		EXPECT_EQ(t.it_value.tv_sec, c.after.it_value.tv_sec) << c.before.it_value.tv_usec;
		EXPECT_EQ(t.it_value.tv_usec, c.after.it_value.tv_usec) << c.before.it_value.tv_usec;
		EXPECT_EQ(t.it_interval.tv_usec, c.before.it_interval.tv_usec);
	}
}

class HardclockProcess : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_kernel_init();
		td = curthread;
		p = td->td_proc;
		ASSERT_NE(p->p_stats, nullptr);
		saved_timers[0] = p->p_stats->p_timer[ITIMER_VIRTUAL];
		saved_timers[1] = p->p_stats->p_timer[ITIMER_PROF];
		saved_sflag = p->p_sflag;
		saved_flag = p->p_flag;
		// Cleared so that a pending bit seen later was set by the test's own ticks.
		p->p_sflag &= ~(PS_ALRMPEND | PS_PROFPEND);
		td->td_flags &= ~TDF_ASTPENDING;
		// The low two bits of the selector hold the privilege: 0x1b gives 3, 0x08 gives 0.
		user.tf_cs = 0x1b;	// privilege 3
		kern.tf_cs = 0x08;
		v86.tf_cs = 0x08;
		// The virtual-8086 flag. The selector alone would read as kernel mode, so this bit must
		// decide.
		v86.tf_eflags = 0x20000;
	}
	void TearDown() override
	{
		p->p_stats->p_timer[ITIMER_VIRTUAL] = saved_timers[0];
		p->p_stats->p_timer[ITIMER_PROF] = saved_timers[1];
		p->p_sflag = saved_sflag;
		p->p_flag = saved_flag;
		td->td_flags &= ~TDF_ASTPENDING;
	}
	// Returns a reference, so tests arm the live timer by assigning to it.
	itimerval &virt() { return p->p_stats->p_timer[ITIMER_VIRTUAL]; }
	itimerval &prof() { return p->p_stats->p_timer[ITIMER_PROF]; }

	thread *td;
	proc *p;
	itimerval saved_timers[2];
	int saved_sflag, saved_flag;
	trapframe user{}, kern{}, v86{};
};

TEST_F(HardclockProcess, VirtualTimerCountsUserTicksOnly)
{
	ASSERT_EQ(tick, 1000000 / hz);
	virt() = timer(0, 0, 0, 3 * tick);
	hardclock_process(&kern);
	// The kernel tick was not charged to the virtual timer; the two ticks that follow leave one of
	// three.
	EXPECT_EQ(virt().it_value.tv_usec, 3 * tick);
	hardclock_process(&user);
	hardclock_process(&v86);	// vm86 mode is user mode
	EXPECT_EQ(virt().it_value.tv_usec, tick);
	EXPECT_FALSE(p->p_sflag & PS_ALRMPEND);
	EXPECT_FALSE(td->td_flags & TDF_ASTPENDING);
	hardclock_process(&user);
	EXPECT_TRUE(p->p_sflag & PS_ALRMPEND);
	EXPECT_FALSE(p->p_sflag & PS_PROFPEND);
	EXPECT_TRUE(td->td_flags & TDF_ASTPENDING);
	EXPECT_FALSE(timevalisset(&virt().it_value));
}

TEST_F(HardclockProcess, ProfilingTimerCountsEveryTickAndReloads)
{
	prof() = timer(0, 2 * tick, 0, 2 * tick);
	hardclock_process(&kern);
	EXPECT_FALSE(p->p_sflag & PS_PROFPEND);
	hardclock_process(&user);
	EXPECT_TRUE(p->p_sflag & PS_PROFPEND);
	EXPECT_FALSE(p->p_sflag & PS_ALRMPEND);
	EXPECT_TRUE(td->td_flags & TDF_ASTPENDING);
	// Two ticks use up the value exactly, so there is no overshoot and the whole interval is
	// loaded.
	EXPECT_EQ(prof().it_value.tv_usec, 2 * tick);
}

TEST_F(HardclockProcess, StoppedTimersAndThreadLibraryProcessesAreLeftAlone)
{
	// Both timers are unset here; a zero value means stopped and must not count as an expiry.
	hardclock_process(&user);
	EXPECT_FALSE(timevalisset(&virt().it_value));
	EXPECT_FALSE(td->td_flags & TDF_ASTPENDING);
	// Each timer gets a single tick, which one user tick would use up if this flag did not exempt
	// the process.
	p->p_flag |= P_SA;
	virt() = timer(0, 0, 0, tick);
	prof() = timer(0, 0, 0, tick);
	hardclock_process(&user);
	EXPECT_EQ(virt().it_value.tv_usec, tick);
	EXPECT_EQ(prof().it_value.tv_usec, tick);
	EXPECT_EQ(p->p_sflag & (PS_ALRMPEND | PS_PROFPEND), 0);
}

} // namespace
} // namespace kernel
