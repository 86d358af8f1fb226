/*
 * Checks the decisions taken when memory runs out by setting the global counters and calling the
 * decision functions directly. They cover whether a process should be killed, which processes are
 * spared, when a low-memory notice is due, and how the uncache run is paced and stopped. The
 * fixture copies the globals when it is constructed and puts them back in TearDown, so a test may
 * overwrite them freely.
 */
#include <gtest/gtest.h>

#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/vmmeter.h"
#include "vm/swap_pager.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"

namespace kernel {

namespace {

// Saves and restores the counters and settings the decisions read.
class PageoutLastResort : public ::testing::Test {
protected:
	vmmeter saved_cnt = cnt;
	int saved_avail = swap_pager_avail;
	int saved_full = swap_pager_full;
	int saved_kill = vm_pageout_kill_bigprocs;
	int saved_interval = low_mem_sig_interval;
	int saved_count = low_mem_sig_count;
	int32_t saved_last = low_mem_sig_last;
	void TearDown() override
	{
		cnt = saved_cnt;
		swap_pager_avail = saved_avail;
		swap_pager_full = saved_full;
		vm_pageout_kill_bigprocs = saved_kill;
		low_mem_sig_interval = saved_interval;
		low_mem_sig_count = saved_count;
		low_mem_sig_last = saved_last;
	}
	// Free plus cached pages at `have`, against a minimum of 100 and a
	// paging target of 300.
	void memory(u_int have)
	{
		cnt.v_free_min = 100;
		cnt.v_free_target = 300;
		cnt.v_cache_min = 0;
		cnt.v_free_count = have;
		cnt.v_cache_count = 0;
	}
};

struct kill_case {
	const char *what;
	int enabled;
	int pass;
	u_int have;
	int swap_avail;
	int swap_full;
	bool kill;
};

TEST_F(PageoutLastResort, KillOnlyWhenEnabledAfterTheFirstPassAndOutOfSwap)
{
	// Two separate conditions lead to a kill. Swap below 64 pages counts only with memory under
	// the minimum of 100, so 63 and 50 kill but 63 and 150 do not. A full swap counts while memory
	// is under the target of 300, so 250 pages kill even with 500 swap pages available.
	const kill_case cases[] = {
		{"off by default, whatever the swap state", 0, 3, 10, 0, 2, false},
		{"never on the first pass", 1, 0, 10, 0, 2, false},
		{"little swap and below minimum", 1, 1, 50, 63, 0, true},
		{"little swap but above minimum", 1, 1, 150, 63, 0, false},
		{"64 swap pages left is enough", 1, 1, 50, 64, 0, false},
		{"swap full with pages still wanted", 1, 2, 250, 500, 1, true},
		{"swap full but the target is met", 1, 2, 400, 500, 1, false},
		{"plenty of swap, pages wanted", 1, 2, 50, 5000, 0, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		vm_pageout_kill_bigprocs = c.enabled;
		memory(c.have);
		swap_pager_avail = c.swap_avail;
		swap_pager_full = c.swap_full;
		EXPECT_EQ(vm_pageout_kill_wanted(c.pass), c.kill);
	}
}

struct exempt_case {
	const char *what;
	pid_t pid;
	int flags;
	bool swap_left;
	bool exempt;
};

TEST_F(PageoutLastResort, SystemProtectedInitAndLowPidsAreSpared)
{
	// The system and protected flags and pid 1 spare a process whatever the swap state; a pid
	// below 48 does so only while swap is left.
	const exempt_case cases[] = {
		{"a plain user process", 300, 0, true, false},
		{"a system process", 300, P_SYSTEM, true, true},
		{"a protected process", 300, P_PROTECTED, false, true},
		{"init", 1, 0, false, true},
		{"a low pid while swap is left", 47, 0, true, true},
		{"a low pid once no swap is free", 47, 0, false, false},
		{"pid 48 is no longer low", 48, 0, true, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		proc p = {};
		p.p_pid = c.pid;
		p.p_flag = c.flags;
		EXPECT_EQ(vm_pageout_kill_exempt(&p, c.swap_left), c.exempt);
	}
}

TEST_F(PageoutLastResort, LowMemoryNoticeIsRateLimited)
{
	// A nonzero count makes the interval apply. From 1000 with an interval of 5, 1004 is too early
	// and 1005 is due.
	low_mem_sig_count = 3;
	low_mem_sig_last = 1000;
	low_mem_sig_interval = 5;
	EXPECT_FALSE(signal_low_mem_due(1004));
	EXPECT_TRUE(signal_low_mem_due(1005));
	// An interval of 0 still allows only one notice a second.
	low_mem_sig_interval = 0;
	EXPECT_FALSE(signal_low_mem_due(1000));
	// The check does not move low_mem_sig_last: after the yes at 1005, time is still measured from
	// 1000. The interval of 0 is written back as 1.
	EXPECT_TRUE(signal_low_mem_due(1001));
	EXPECT_EQ(low_mem_sig_interval, 1);
	// The first notice is always due.
	low_mem_sig_count = 0;
	EXPECT_TRUE(signal_low_mem_due(1000));
}

TEST(Uncache, IntervalIsClampedToOneThroughHz)
{
	EXPECT_EQ(vm_uncache_clamp_interval(0, 100), 1);
	EXPECT_EQ(vm_uncache_clamp_interval(-3, 100), 1);
	EXPECT_EQ(vm_uncache_clamp_interval(7, 100), 7);
	EXPECT_EQ(vm_uncache_clamp_interval(500, 100), 100);
}

TEST_F(PageoutLastResort, UncacheStopsAfterAColourCycleWithNothingCached)
{
	// Puts the reserve 50 pages above the free count, so the shortage persists and only the empty
	// cache queues can end the run.
	cnt.v_free_reserved = cnt.v_free_count + 50;
	u_int cached = 0;
	for (int c = 0; c < PQ_L2_SIZE; c++)
		cached += vm_page_queues[PQ_CACHE + c].lcnt;
	if (cached != 0)
		GTEST_SKIP() << "cached pages present";
	int colour = 7;
	mtx_lock(&vm_page_queue_mtx);
	EXPECT_EQ(vm_uncache_run(&colour), 0);
	mtx_unlock(&vm_page_queue_mtx);
	// A full cycle through the colours ends where it began.
	EXPECT_EQ(colour, 7);
}

} // namespace

} // namespace kernel
