// The statistics scan over a fresh page array: active pages age by their
// references, idle ones at activity 0 go to the inactive queue, busy ones
// only move to the tail, nothing happens without a shortage, and partial
// runs look at a share of the queue until the full interval comes round.

#include "vm_page_fixture.h"

#include "sys/vmmeter.h"
#include "vm/vm_object.h"
#include "vm/vm_pageout.h"

namespace kernel {

namespace {

class PageStats : public VmTest {
protected:
	vm_object_t object = nullptr;
	int saved_max = vm_pageout_stats_max;
	int saved_interval = vm_pageout_stats_interval;
	int saved_full = vm_pageout_full_stats_interval;

	void SetUp() override
	{
		VmTest::SetUp();
		object = vm_object_allocate(OBJT_DEFAULT, 64);
		vm_pageout_stats_max = vm_pageout_stats_interval = 0;
		vm_pageout_full_stats_interval = 0;
		vm_pageout_stats_accum = 0;
		cnt.v_free_target = 100;
		vm_pageout_stats_init();
	}
	void TearDown() override
	{
		vm_pageout_stats_max = saved_max;
		vm_pageout_stats_interval = saved_interval;
		vm_pageout_full_stats_interval = saved_full;
		vm_pageout_stats_accum = 0;
		VmTest::TearDown();
	}
	vm_page_t active(vm_pindex_t pi, uint8_t activity, uint16_t flags)
	{
		vm_page_t m = alloc(object, pi, VM_ALLOC_NORMAL | VM_ALLOC_NOBUSY);
		EXPECT_NE(m, nullptr);
		mtx_lock(&vm_page_queue_mtx);
		vm_page_activate(m);
		m->activity = activity;
		if (flags != 0)
			vm_page_flag_set(m, flags);
		mtx_unlock(&vm_page_queue_mtx);
		return m;
	}
	// Free, inactive and cached pages fall this far short of the reserve.
	void short_by(int pages)
	{
		cnt.v_inactive_target = cnt.v_free_count + cnt.v_inactive_count +
		    cnt.v_cache_count + u_int(pages);
		cnt.v_cache_max = cnt.v_free_min = 0;
	}
	int run()
	{
		mtx_lock(&vm_page_queue_mtx);
		int n = vm_pageout_page_stats();
		mtx_unlock(&vm_page_queue_mtx);
		return n;
	}
};

TEST_F(PageStats, TheSettingsTakeTheirDefaults)
{
	EXPECT_EQ(vm_pageout_stats_max, 100);
	EXPECT_EQ(vm_pageout_stats_interval, 5);
	EXPECT_EQ(vm_pageout_full_stats_interval, 20);
}

TEST_F(PageStats, ActivePagesAgeByTheirReferences)
{
	struct row { uint8_t activity; uint16_t flags; uint8_t after; int queue; } rows[] = {
		{0, PG_REFERENCED, 4, PQ_ACTIVE},	// 0 + 3 + 1
		{63, PG_REFERENCED, 64, PQ_ACTIVE},	// capped
		{5, 0, 4, PQ_ACTIVE},			// declines
		{0, 0, 0, PQ_INACTIVE},			// idle: deactivated
		{0, PG_BUSY, 0, PQ_ACTIVE},		// busy: only requeued
	};
	std::vector<vm_page_t> pages;
	for (size_t i = 0; i < std::size(rows); i++)
		pages.push_back(active(i, rows[i].activity, rows[i].flags));
	short_by(1);
	vm_pageout_full_stats_interval = vm_pageout_stats_interval;	// a full scan
	EXPECT_EQ(run(), int(std::size(rows)));
	for (size_t i = 0; i < std::size(rows); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(pages[i]->activity, rows[i].after);
		EXPECT_EQ(int(pages[i]->queue), rows[i].queue);
		EXPECT_EQ(pages[i]->flags & PG_REFERENCED, 0);
	}
	EXPECT_EQ(cnt.v_inactive_count, 1u);
}

TEST_F(PageStats, NothingMovesWithoutAShortage)
{
	vm_page_t m = active(0, 0, 0);
	short_by(0);
	EXPECT_EQ(run(), 0);
	EXPECT_EQ(int(m->queue), PQ_ACTIVE);
}

TEST_F(PageStats, PartialRunsScanAShareUntilTheFullInterval)
{
	for (vm_pindex_t i = 0; i < 8; i++)
		active(i, 10, 0);
	short_by(1);
	// Half of memory per partial run: half of the active queue.
	vm_pageout_stats_max = int(cnt.v_page_count / 2);
	const int part = int(8 * int64_t(vm_pageout_stats_max) / cnt.v_page_count);
	ASSERT_GT(part, 2);
	ASSERT_LT(part, 8);
	// (run) -> pages examined: three partial runs, then the full one.
	const int examined[] = {part, part, part, 8, part};
	for (size_t r = 0; r < std::size(examined); r++)
		EXPECT_EQ(run(), examined[r]) << "run " << r;
}

} // namespace

} // namespace kernel
