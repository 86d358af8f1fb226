// Callouts whose call softclock has already dequeued: stop, reset and drain
// while the call waits for its mutex, and softclock's pause on long buckets.

#include <gtest/gtest.h>
#include <vector>

#include "sched_fixture.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "machine/cpufunc.h"

namespace kernel {
namespace {

mtx callout_mtx;
callout running;
int calls;

void
count_call(void *)
{
	calls++;
}

// Stands in for the clock: one tick, whose softclock run blocks on the
// callout's mutex while the test thread holds it.
void
clock_thread(void *)
{
	callout_tick();
	kthread_exit(0);
}

class CalloutRun : public SchedTest {
protected:
	// Holds the callout's mutex and lets the clock dequeue the call,
	// which then waits for that mutex.
	static void dequeue_under_held_mutex();
};

void
CalloutRun::dequeue_under_held_mutex()
{
	mtx_init(&callout_mtx, "callout test", nullptr, MTX_DEF);
	callout_init_mtx(&running, &callout_mtx, 0);
	calls = 0;
	mtx_lock(&callout_mtx);
	(void)callout_reset(&running, 1, count_call, nullptr);
	start(clock_thread, nullptr, 100);
	host_yield();
	ASSERT_FALSE(callout_pending(&running));
	ASSERT_NE(callout_mtx.mtx_lock & MTX_CONTESTED, 0u);
}

TEST_F(CalloutRun, StopByTheMutexOwnerCancelsTheDequeuedCall)
{
	dequeue_under_held_mutex();
	EXPECT_EQ(callout_stop(&running), 1);
	// Once cancelled, a second stop has nothing left to prevent.
	EXPECT_EQ(callout_stop(&running), 0);
	mtx_unlock(&callout_mtx);
	host_yield();
	EXPECT_EQ(calls, 0);
	EXPECT_FALSE(callout_active(&running));
	mtx_destroy(&callout_mtx);
}

TEST_F(CalloutRun, StopWithoutTheMutexCannotCancelTheCall)
{
	dequeue_under_held_mutex();
	mtx_unlock(&callout_mtx);
	// The clock thread is blocked no longer but has not run yet.
	EXPECT_EQ(callout_stop(&running), 0);
	host_yield();
	EXPECT_EQ(calls, 1);
	mtx_destroy(&callout_mtx);
}

TEST_F(CalloutRun, ResetCancelsTheDequeuedCallAndReschedules)
{
	dequeue_under_held_mutex();
	EXPECT_EQ(callout_reset(&running, 2, count_call, nullptr), 1);
	EXPECT_TRUE(callout_pending(&running));
	mtx_unlock(&callout_mtx);
	host_yield();
	EXPECT_EQ(calls, 0);
	callout_tick();
	EXPECT_EQ(calls, 0);
	callout_tick();
	EXPECT_EQ(calls, 1);
	mtx_destroy(&callout_mtx);
}

int drain_result = -1;
int drain_priority = -1;

void
drainer(void *)
{
	drain_result = callout_drain(&running);
	drain_priority = curthread->td_priority;
	kthread_exit(0);
}

TEST_F(CalloutRun, ADrainerWinsOverAResetAndKeepsItsPriority)
{
	dequeue_under_held_mutex();
	drain_result = drain_priority = -1;
	start(drainer, nullptr, 90);
	host_yield();
	ASSERT_EQ(drain_result, -1);	// waiting for the call to finish
	// The reset cancels the waiting call but, with a drainer waiting,
	// does not schedule it again.
	EXPECT_EQ(callout_reset(&running, 1, count_call, nullptr), 1);
	EXPECT_FALSE(callout_pending(&running));
	mtx_unlock(&callout_mtx);
	host_yield();
	EXPECT_EQ(calls, 0);
	EXPECT_EQ(drain_result, 0);
	// The wake-up is a plain broadcast: the drainer is not raised.
	EXPECT_EQ(drain_priority, 90);
	mtx_destroy(&callout_mtx);
}

// softclock lets interrupts in after 100 passed-over records; an interrupt
// there may stop records still ahead of the walk.
callout later_turn[150];
callout due_first, due_second;
std::vector<int> ran;
int windows_in_walk;

void
note(void *arg)
{
	ran.push_back(int(reinterpret_cast<intptr_t>(arg)));
}

void
interrupt_in_walk()
{
	// Only softclock's own windows have the wheel caught up with ticks.
	if (softticks != ticks || !ran.empty() || windows_in_walk++ != 0)
		return;
	// Before the pause this is the window in front of the first call,
	// too late to stop it.
	(void)callout_stop(&later_turn[100]);	// the walk's next record
	(void)callout_stop(&due_first);
}

TEST_F(CalloutRun, SoftclockPausesAfterAHundredPassedOverRecords)
{
	ran.clear();
	windows_in_walk = 0;
	for (callout &c : later_turn) {
		callout_init(&c, CALLOUT_MPSAFE);
		(void)callout_reset(&c, 1 + callwheelsize, note, reinterpret_cast<void *>(-1));
	}
	callout_init(&due_first, CALLOUT_MPSAFE);
	callout_init(&due_second, CALLOUT_MPSAFE);
	(void)callout_reset(&due_first, 1, note, reinterpret_cast<void *>(1));
	(void)callout_reset(&due_second, 1, note, reinterpret_cast<void *>(2));
	host_set_interrupt_hook(interrupt_in_walk);
	callout_tick();
	host_set_interrupt_hook(nullptr);
	EXPECT_GE(windows_in_walk, 1);
	EXPECT_EQ(ran, (std::vector<int>{2}));
	EXPECT_FALSE(callout_pending(&later_turn[100]));
	int still = 0;
	for (callout &c : later_turn)
		still += callout_pending(&c) ? 1 : 0;
	EXPECT_EQ(still, 149);
	for (callout &c : later_turn)
		(void)callout_stop(&c);
}

// Time-outs that fall due while every thread sleeps run in a thread that
// may wait for their locks, never in the idle thread, which has no
// turnstile to wait on.
thread *giant_call_thread;
bool giant_call_could_block;

void
note_giant_call(void *)
{
	giant_call_thread = curthread;
	giant_call_could_block = curthread->td_turnstile != nullptr;
}

TEST_F(CalloutRun, TimeoutsDueWhileAllSleepRunWhereTheyMayBlock)
{
	callout c;
	callout_init(&c, 0);	// a Giant call
	giant_call_thread = nullptr;
	giant_call_could_block = false;
	(void)callout_reset(&c, 1, note_giant_call, nullptr);
	static int chan;
	(void)tsleep(&chan, PRI_MAX_TIMESHARE, "idlecall", 3);
	ASSERT_NE(giant_call_thread, nullptr);
	EXPECT_NE(giant_call_thread, PCPU_GET(idlethread));
	EXPECT_NE(giant_call_thread, &thread0);
	EXPECT_TRUE(giant_call_could_block);
}

} // namespace
} // namespace kernel
