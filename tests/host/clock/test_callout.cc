// Callouts on the timing wheel, driven tick by tick.

#include <gtest/gtest.h>
#include <vector>

#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/systm.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

// Arms callouts and moves time by hand: run() calls callout_tick() once per tick, and most fixture
// tests then compare the fired log with the expected order. record() logs its argument, and tag()
// packs a small integer into that pointer, so the log shows which arming ran. The fixture empties
// the log before each test.
std::vector<int> fired;

void
record(void *arg)
{
	fired.push_back(int(reinterpret_cast<intptr_t>(arg)));
}

void *
tag(int n)
{
	return reinterpret_cast<void *>(intptr_t(n));
}

class Callout : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_kernel_init();
		fired.clear();
	}
	static void run(int n)
	{
		for (int i = 0; i < n; i++)
			callout_tick();
	}
};

TEST(CallwheelSize, SmallestPowerOfTwoNotBelowThePool)
{
	// The size must be a power of two because a bucket is picked by masking the time; an empty
	// pool still gets one bucket.
	const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {1000, 1024},
		{1024, 1024}, {1025, 2048}};
	for (auto [n, size] : cases)
		EXPECT_EQ(callwheel_size_for(n), size) << n;
}

TEST_F(Callout, FiresAfterItsTicksAndANonPositiveCountMeansNextTick)
{
	callout a, b, c;
	callout_init(&a, CALLOUT_MPSAFE);
	callout_init(&b, CALLOUT_MPSAFE);
	callout_init(&c, CALLOUT_MPSAFE);
	EXPECT_EQ(callout_reset(&a, 3, record, tag(1)), 0);
	EXPECT_EQ(callout_reset(&b, 0, record, tag(2)), 0);
	// Counts of 0 and -4 are both treated as 1, so b and c share a tick and run in the order they
	// were armed.
	EXPECT_EQ(callout_reset(&c, -4, record, tag(3)), 0);
	EXPECT_TRUE(callout_pending(&a));
	run(1);
	EXPECT_EQ(fired, (std::vector<int>{2, 3}));
	run(1);
	EXPECT_EQ(fired.size(), 2u);
	run(1);
	EXPECT_EQ(fired, (std::vector<int>{2, 3, 1}));
	// Ran: no longer pending, still active until stopped.
	EXPECT_FALSE(callout_pending(&a));
	EXPECT_TRUE(callout_active(&a));
	// Returns 0 because nothing pending was cancelled, yet it still clears the active mark.
	EXPECT_EQ(callout_stop(&a), 0);
	EXPECT_FALSE(callout_active(&a));
}

TEST_F(Callout, ResetOfAPendingCalloutMovesItAndStopPreventsTheCall)
{
	callout a;
	callout_init(&a, CALLOUT_MPSAFE);
	EXPECT_EQ(callout_reset(&a, 2, record, tag(1)), 0);
	// Returns 1 because a pending arming was replaced. Function, argument and time are all new:
	// nothing runs at tick 2, and tag 2 runs at tick 5.
	EXPECT_EQ(callout_reset(&a, 5, record, tag(2)), 1);
	run(4);
	EXPECT_TRUE(fired.empty());
	run(1);
	EXPECT_EQ(fired, (std::vector<int>{2}));
	EXPECT_EQ(callout_reset(&a, 2, record, tag(3)), 0);
	EXPECT_EQ(callout_stop(&a), 1);
	EXPECT_FALSE(callout_pending(&a));
	run(3);
	EXPECT_EQ(fired.size(), 1u);
	EXPECT_EQ(callout_stop(&a), 0);
}

TEST_F(Callout, SameBucketDifferentTurnsRunOnTheirOwnTick)
{
	callout a, b;
	callout_init(&a, CALLOUT_MPSAFE);
	callout_init(&b, CALLOUT_MPSAFE);
	(void)callout_reset(&b, 1 + callwheelsize, record, tag(2));
	(void)callout_reset(&a, 1, record, tag(1));
	// The times differ by exactly one turn, so the masked bits agree. With 8 buckets, times 1 and
	// 9 would both give bucket 1, and only the full c_time tells them apart.
	EXPECT_EQ(a.c_time & callwheelmask, b.c_time & callwheelmask);
	run(1);
	EXPECT_EQ(fired, (std::vector<int>{1}));
	// Brings the total to callwheelsize ticks, one short of b's time.
	run(callwheelsize - 1);
	EXPECT_EQ(fired.size(), 1u);
	run(1);
	EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

callout rearmed;
int rearm_left;

void
rearm(void *)
{
	fired.push_back(int(ticks));
	// Decremented before the test, so a start value of 3 gives three calls and two rearmings.
	if (--rearm_left > 0)
		(void)callout_reset(&rearmed, 2, rearm, nullptr);
}

TEST_F(Callout, AFunctionMayRearmItself)
{
	callout_init(&rearmed, CALLOUT_MPSAFE);
	rearm_left = 3;
	int start = ticks;
	(void)callout_reset(&rearmed, 2, rearm, nullptr);
	run(10);
	// Each rearming counts from the tick its function runs in. The four ticks left of the ten show
	// that no fourth call follows.
	EXPECT_EQ(fired, (std::vector<int>{start + 2, start + 4, start + 6}));
	EXPECT_FALSE(callout_pending(&rearmed));
}

mtx callout_mtx;
// Global because a lambda without captures is needed to convert to a plain function pointer.
bool held_during_call;

TEST_F(Callout, RunsUnderItsMutex)
{
	mtx_init(&callout_mtx, "test callout", nullptr, MTX_DEF);
	callout a;
	callout_init_mtx(&a, &callout_mtx, 0);
	(void)callout_reset(&a, 1, [](void *) { held_during_call = mtx_owned(&callout_mtx); }, nullptr);
	run(1);
	EXPECT_TRUE(held_during_call);
	EXPECT_FALSE(mtx_owned(&callout_mtx));
	mtx_destroy(&callout_mtx);
}

TEST_F(Callout, TimeoutsComeFromThePoolAndUntimeoutChecksTheOwner)
{
	callout_handle h = timeout(record, tag(7), 2);
	ASSERT_NE(h.record, nullptr);
	EXPECT_TRUE(h.record->c_flags & CALLOUT_LOCAL_ALLOC);
	run(2);
	EXPECT_EQ(fired, (std::vector<int>{7}));
	// The record went back to the pool and now serves another timeout:
	// the stale handle must not stop it.
	callout_handle h2 = timeout(record, tag(8), 2);
	EXPECT_EQ(h2.record, h.record);
	// The record now holds tag 8, so the function and argument given here no longer match it and
	// nothing is stopped.
	untimeout(record, tag(7), h);
	run(2);
	EXPECT_EQ(fired, (std::vector<int>{7, 8}));
	callout_handle h3 = timeout(record, tag(9), 2);
	untimeout(record, tag(9), h3);
	run(3);
	EXPECT_EQ(fired.size(), 2u);
	callout_handle none;
	callout_handle_init(&none);
	// An initialised handle names no record, and untimeout() must accept it and do nothing.
	untimeout(record, tag(9), none);
}

} // namespace
