// Idle page zeroing: the marks with their hysteresis, the switch, and the
// rover over the free-queue colours.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "vm_page_fixture.h"
#include "vm/vm_zeroidle.h"

namespace kernel {
namespace {

class VmZeroIdle : public VmTest {
protected:
	void SetUp() override
	{
		VmTest::SetUp();
		vm_zeroidle_reset();
		idlezero_enable = 1;
	}

	// Runs steps while zeroing is needed; returns the steps taken.
	static int run_until_satisfied(int limit = 100000)
	{
		int steps = 0;
		while (vm_page_zero_check() && steps < limit)
			steps += vm_page_zero_idle();
		return steps;
	}

	// Makes n pre-zeroed free pages dirty again, as freeing n used pages
	// after n zero-filled allocations would: the free count stays.
	static void dirty_zeroed(int n)
	{
		mtx_spin_guard g(&vm_page_queue_free_mtx);
		for (int colour = 0; n > 0 && colour < PQ_L2_SIZE; ) {
			vm_page_t m = vm_page_queues[PQ_FREE + colour].pl.last();
			if (m == nullptr || !(m->flags & PG_ZERO)) {
				colour++;
				continue;
			}
			vm_page_queues[PQ_FREE + colour].pl.remove(m);
			vm_page_queues[PQ_FREE + colour].pl.insert_head(m);
			m->flags &= ~PG_ZERO;
			--vm_page_zero_count;
			--n;
		}
	}
};

TEST_F(VmZeroIdle, ZeroesToTheHighMarkAndWaitsForTheLowMark)
{
	drain_free_to(3000);
	ASSERT_EQ(cnt.v_free_count, 3000u);
	EXPECT_EQ(vm_page_zero_check(), 1);
	run_until_satisfied();
	// 3000 * 4 / 5: the process stops exactly at the high mark.
	EXPECT_EQ(vm_page_zero_count, 2400);
	EXPECT_EQ(cnt_prezero, 2400u);
	EXPECT_EQ(cnt.v_free_count, 3000u);

	// Falling below the high mark is not enough once it was reached.
	dirty_zeroed(300);
	EXPECT_EQ(vm_page_zero_count, 2100);
	EXPECT_EQ(vm_page_zero_check(), 0);
	dirty_zeroed(100);
	EXPECT_EQ(vm_page_zero_check(), 0);
	// Below the low mark (3000 * 2 / 3 = 2000) it starts again.
	dirty_zeroed(1);
	EXPECT_EQ(vm_page_zero_count, 1999);
	EXPECT_EQ(vm_page_zero_check(), 1);
	EXPECT_EQ(cnt.v_free_count, 3000u);
	run_until_satisfied();
	EXPECT_EQ(vm_page_zero_count, int(cnt.v_free_count) * 4 / 5);
}

TEST_F(VmZeroIdle, EveryZeroedPageIsClearAndStillFree)
{
	drain_free_to(200);
	// Dirty every free page so a page left uncleared shows.
	for (int q = 0; q < PQ_L2_SIZE; q++)
		for (vm_page_t m = vm_page_queues[PQ_FREE + q].pl.first(); m;
		     m = vm_page_queues[PQ_FREE + q].pl.next(m))
			memset(host_phys_addr(m->phys_addr), 0xa5, PAGE_SIZE);
	run_until_satisfied();
	int zeroed = 0;
	for (int q = 0; q < PQ_L2_SIZE; q++)
		for (vm_page_t m = vm_page_queues[PQ_FREE + q].pl.first(); m;
		     m = vm_page_queues[PQ_FREE + q].pl.next(m)) {
			EXPECT_EQ(m->queue, PQ_FREE + m->pc);
			if (!(m->flags & PG_ZERO))
				continue;
			zeroed++;
			const auto *b = static_cast<const unsigned char *>(host_phys_addr(m->phys_addr));
			for (int i = 0; i < PAGE_SIZE; i++)
				ASSERT_EQ(b[i], 0) << "page " << std::hex << m->phys_addr;
		}
	EXPECT_EQ(zeroed, vm_page_zero_count);
	EXPECT_EQ(zeroed, 160);
}

TEST_F(VmZeroIdle, DisabledMeansNoWork)
{
	drain_free_to(100);
	idlezero_enable = 0;
	EXPECT_EQ(vm_page_zero_check(), 0);
	idlezero_enable = 1;
	EXPECT_EQ(vm_page_zero_check(), 1);
}

TEST_F(VmZeroIdle, StepReportsOnePageEvenWhenNothingIsLeft)
{
	drain_free_to(0);
	EXPECT_EQ(vm_page_zero_idle(), 1);
	EXPECT_EQ(cnt_prezero, 0u);
	EXPECT_EQ(vm_page_zero_count, 0);
}

TEST_F(VmZeroIdle, TheRoverVisitsEveryColour)
{
	// One free page of each colour, all clear but colour 7's: a step looks
	// at the rover's colour only, so the page is reached only because the
	// rover moves on after every step, found or not.
	std::vector<vm_page_t> pages;
	mtx_lock_spin(&vm_page_queue_free_mtx);
	for (int q = 0; q < PQ_L2_SIZE; q++)
		while (vm_page_t m = vm_page_queues[PQ_FREE + q].pl.first()) {
			vm_pageq_remove_nowakeup(m);
			pages.push_back(m);
		}
	vm_page_zero_count = 0;
	vm_page_t dirty = nullptr;
	for (int colour = 0; colour < PQ_L2_SIZE; colour++) {
		for (vm_page_t m : pages) {
			if (m->pc != colour)
				continue;
			if (colour == 7) {
				m->flags &= ~PG_ZERO;
				dirty = m;
			} else {
				m->flags |= PG_ZERO;
				vm_page_zero_count++;
			}
			vm_pageq_enqueue(PQ_FREE + colour, m);
			break;
		}
	}
	mtx_unlock_spin(&vm_page_queue_free_mtx);
	ASSERT_NE(dirty, nullptr);
	ASSERT_EQ(cnt.v_free_count, u_int(PQ_L2_SIZE));
	int steps = 0;
	while (cnt_prezero == 0 && steps < 2 * PQ_L2_SIZE)
		steps += vm_page_zero_idle();
	EXPECT_EQ(cnt_prezero, 1u);
	EXPECT_LE(steps, PQ_L2_SIZE);
	EXPECT_TRUE(dirty->flags & PG_ZERO);
	EXPECT_EQ(vm_page_zero_count, PQ_L2_SIZE);
}

} // namespace
} // namespace kernel
