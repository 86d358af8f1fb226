/*
 * Drives lockmgr locks from the test thread alone through exclusive, shared, draining and timed
 * requests. As no second thread takes part, a hold that is not the test thread's own is made by
 * passing a null thread. Refusals show as EBUSY, EWOULDBLOCK or a panic caught as host_panic.
 * Holds are counted, so a case must release as often as it was granted the lock.
 */
#include <gtest/gtest.h>

#include "sched_fixture.h"
#include "sys/lockmgr.h"
#include "machine/md_shutdown.h"

namespace kernel {
namespace {

using LockmgrTest = SchedTest;

TEST_F(LockmgrTest, ExclusiveByTheHolder)
{
	lock lk;
	lockinit(&lk, PVFS, "lktest", 0, 0);
	thread *td = curthread;
	ASSERT_EQ(lockmgr(&lk, LK_EXCLUSIVE, nullptr, td), 0);
	// LK_NOWAIT turns the holder's second request into EBUSY, and LK_CANRECURSE grants it, raising
	// the count to 2. With neither flag the same request panics.
	EXPECT_EQ(lockmgr(&lk, LK_EXCLUSIVE | LK_NOWAIT, nullptr, td), EBUSY);
	EXPECT_EQ(lockmgr(&lk, LK_EXCLUSIVE | LK_CANRECURSE, nullptr, td), 0);
	EXPECT_EQ(lockcount(&lk), 2);
	try {
		(void)lockmgr(&lk, LK_EXCLUSIVE, nullptr, td);
		FAIL() << "locking against myself must panic";
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "lockmgr: locking against myself");
	}
	host_reset_panic();
	// The panic left the interlock held.
	mtx_unlock(lk.lk_interlock);
	EXPECT_EQ(lockstatus(&lk, td), LK_EXCLUSIVE);
	EXPECT_EQ(lockstatus(&lk, &proc0 == td->td_proc ? nullptr : td), LK_EXCLUSIVE);
	EXPECT_EQ(lockmgr(&lk, LK_RELEASE, nullptr, td), 0);
	EXPECT_EQ(lockmgr(&lk, LK_RELEASE, nullptr, td), 0);
	EXPECT_EQ(lockstatus(&lk, td), 0);
}

TEST_F(LockmgrTest, SharedRequestByTheExclusiveHolderDowngrades)
{
	lock lk;
	lockinit(&lk, PVFS, "lktest", 0, 0);
	thread *td = curthread;
	ASSERT_EQ(lockmgr(&lk, LK_EXCLUSIVE, nullptr, td), 0);
	ASSERT_EQ(lockmgr(&lk, LK_EXCLUSIVE | LK_CANRECURSE, nullptr, td), 0);
	// The two exclusive holds become shared ones and the request adds its own, 2 + 1 = 3, so three
	// releases follow.
	ASSERT_EQ(lockmgr(&lk, LK_SHARED, nullptr, td), 0);
	EXPECT_EQ(lk.lk_sharecount, 3);
	EXPECT_EQ(lk.lk_exclusivecount, 0);
	EXPECT_EQ(lk.lk_lockholder, LK_NOPROC);
	EXPECT_EQ(lockstatus(&lk, td), LK_SHARED);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(lockmgr(&lk, LK_RELEASE, nullptr, td), 0);
	EXPECT_EQ(lockcount(&lk), 0);
}

TEST_F(LockmgrTest, DrainPollsAndCompletesHeld)
{
	lock lk;
	lockinit(&lk, PVFS, "lktest", 0, 0);
	ASSERT_EQ(lockmgr(&lk, LK_SHARED, nullptr, nullptr), 0);
	// A single shared hold keeps the drain from completing. Once that is gone the drain succeeds
	// and itself holds the lock exclusively, hence the release at the end.
	EXPECT_EQ(lockmgr(&lk, LK_DRAIN | LK_NOWAIT, nullptr, curthread), EBUSY);
	EXPECT_EQ(lockmgr(&lk, LK_RELEASE, nullptr, nullptr), 0);
	ASSERT_EQ(lockmgr(&lk, LK_DRAIN, nullptr, curthread), 0);
	EXPECT_TRUE(lk.lk_flags & LK_DRAINING);
	EXPECT_TRUE(lk.lk_flags & LK_HAVE_EXCL);
	// A null thread sees any exclusive hold as its own.
	EXPECT_EQ(lockstatus(&lk, nullptr), LK_EXCLUSIVE);
	EXPECT_EQ(lockstatus(&lk, &thread0 == curthread ? reinterpret_cast<thread *>(8) : nullptr),
	    LK_EXCLOTHER);
	EXPECT_EQ(lockmgr(&lk, LK_RELEASE, nullptr, curthread), 0);
}

TEST_F(LockmgrTest, TimedSharedRequestBehindAWriter)
{
	lock lk;
	lockinit(&lk, PVFS, "lktest", 2, LK_TIMELOCK);
	ASSERT_EQ(lockmgr(&lk, LK_EXCLUSIVE, nullptr, nullptr), 0);	// held for nobody
	// The timeout of 2 given to lockinit with LK_TIMELOCK bounds this wait, so it ends in
	// EWOULDBLOCK; with LK_NOWAIT the answer is EBUSY.
	EXPECT_EQ(lockmgr(&lk, LK_SHARED, nullptr, curthread), EWOULDBLOCK);
	EXPECT_EQ(lockmgr(&lk, LK_SHARED | LK_NOWAIT, nullptr, curthread), EBUSY);
	// A hold taken for no thread can be released by curthread.
	EXPECT_EQ(lockmgr(&lk, LK_RELEASE, nullptr, curthread), 0);
	EXPECT_EQ(lockstatus(&lk, nullptr), 0);
}

} // namespace
} // namespace kernel
