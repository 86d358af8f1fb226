/*
 * Tests a recursive shared/exclusive lock in which a waiting writer holds back later readers. The
 * reader and writer threads log to events once they have the lock, so the log shows who was let in
 * first. The test thread holds the lock meanwhile and lets them queue with host_yield.
 */
#include <gtest/gtest.h>
#include <vector>

#include "sched_fixture.h"
#include "sys/vlsx.h"

namespace kernel {
namespace {

using VlsxTest = SchedTest;

vlsx vl;
std::vector<char> events;

void
reader(void *)
{
	vlsx_slock(&vl);
	events.push_back('s');
	vlsx_sunlock(&vl);
	kthread_exit(0);
}

void
writer(void *)
{
	vlsx_xlock(&vl);
	events.push_back('x');
	vlsx_xunlock(&vl);
	kthread_exit(0);
}

TEST_F(VlsxTest, ReadersWaitBehindAWaitingWriterUnlessBypassed)
{
	vlsx_init(&vl);
	events.clear();
	vlsx_slock(&vl);
	start(writer, nullptr, 100);
	host_yield();
	EXPECT_EQ(vl.vlsx_excl_waiters, 1);
	start(reader, nullptr, 100);
	host_yield();
	EXPECT_EQ(vl.vlsx_shared_waiters, 1);
	EXPECT_TRUE(events.empty());
	// With the bypass byte a shared request passes the waiting writer.
	curthread->td_vlsx_bypass = 1;
	vlsx_slock(&vl);
	curthread->td_vlsx_bypass = 0;
	EXPECT_EQ(vl.vlsx_shared_count, 2);
	// Both shared holds belong to the test thread, so the writer gets in only after the second
	// release, and the reader after it.
	vlsx_sunlock(&vl);
	vlsx_sunlock(&vl);
	host_yield();
	EXPECT_EQ(events, (std::vector<char>{'x', 's'}));
}

TEST_F(VlsxTest, TheHolderRecursesAndReleasesAsOften)
{
	vlsx_init(&vl);
	vlsx_xlock(&vl);
	vlsx_xlock(&vl);
	EXPECT_EQ(vl.vlsx_excl_count, 2);
	vlsx_xunlock(&vl);
	EXPECT_EQ(vl.vlsx_excl_holder, curthread);
	vlsx_xunlock(&vl);
	EXPECT_EQ(vl.vlsx_excl_holder, nullptr);
	EXPECT_EQ(vl.vlsx_excl_count, 0);
}

} // namespace
} // namespace kernel
