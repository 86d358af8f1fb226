// The scroll-back history: its sizes against the shared budget, the
// lines it keeps when resized, and browsing to its ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "dev/syscons/sc_history.h"

using namespace kernel;

namespace {

// Runs the scroll-back history on plain heap memory, with the allocator passed in as functions so
// that a test can make it fail. The fixture fills the shared line budget, extra_history_size,
// before a test and checks afterwards that freeing both histories has given back what they took.
// In between, a test sizes a history, adds lines or browses, and reads the outcome from the ring,
// the screen cells and the budget. The budget is a global, so histories a and b compete for it.
uint16_t *
alloc_cells(size_t n, bool)
{
	return static_cast<uint16_t *>(std::malloc(n * sizeof(uint16_t)));
}

uint16_t *
no_cells(size_t, bool)
{
	return nullptr;
}

void
free_cells(uint16_t *p)
{
	std::free(p);
}

struct History : ::testing::Test {
	sc_history a, b;
	void SetUp() override { extra_history_size = SC_MAX_HISTORY_SIZE; }
	void TearDown() override
	{
		// Runs even for a history the test never sized, so freeing must accept one without a
		// buffer and leave the budget alone.
		sc_free_history_buffer(&a, 25, free_cells);
		sc_free_history_buffer(&b, 25, free_cells);
		EXPECT_EQ(extra_history_size, SC_MAX_HISTORY_SIZE);
	}
	int size(sc_history *h, int lines, int cols = 80)
	{
		return sc_alloc_history_buffer(h, cols, 25, lines, 25, true, alloc_cells, free_cells);
	}
	static std::vector<uint16_t> line(char c, int cols = 80)
	{
		return std::vector<uint16_t>(size_t(cols), uint16_t(0x0700 | c));
	}
};

TEST_F(History, SmallRequestsGetTheMinimumFreeOfTheBudget)
{
	ASSERT_EQ(size(&a, 100), 0);
	EXPECT_EQ(a.ring.rows, SC_HISTORY_SIZE);
	EXPECT_EQ(extra_history_size, SC_MAX_HISTORY_SIZE);
	ASSERT_EQ(size(&b, 0), 0);
	EXPECT_EQ(b.ring.rows, SC_HISTORY_SIZE);
}

// The first 600 rows cost nothing, so 4000 rows take 3400 from the budget and leave 3000. The
// second request for 4000 needs 3400 too and is refused while its old buffer is still in place.
TEST_F(History, SecondLargeHistoryIsRefusedAndKeepsItsOld)
{
	ASSERT_EQ(size(&a, 4000), 0);
	EXPECT_EQ(extra_history_size, 3000);
	ASSERT_EQ(size(&b, 600), 0);
	uint16_t *old = b.ring.buf;
	EXPECT_EQ(size(&b, 4000), EINVAL);
	EXPECT_EQ(b.ring.buf, old);
	EXPECT_EQ(b.ring.rows, 600);
	EXPECT_EQ(extra_history_size, 3000);
}

TEST_F(History, ShrinkingReturnsLinesToTheBudget)
{
	ASSERT_EQ(size(&a, 800), 0);
	EXPECT_EQ(extra_history_size, SC_MAX_HISTORY_SIZE - 200);
	ASSERT_EQ(size(&a, 600), 0);
	EXPECT_EQ(extra_history_size, SC_MAX_HISTORY_SIZE);
	// The whole budget in one screen, then not a line more.
	ASSERT_EQ(size(&a, 7000), 0);
	EXPECT_EQ(extra_history_size, 0);
	// 7000 rows are charged as 6400. A new size may reuse that charge, so 7001 is one line too
	// many and 7000 still fits.
	EXPECT_EQ(size(&a, 7001), EINVAL);
	EXPECT_EQ(size(&a, 7000), 0);	// its own lines count as available
}

TEST_F(History, ResizeKeepsLinesAndWidensWithBlanks)
{
	ASSERT_EQ(size(&a, 600, 40), 0);
	auto l1 = line('x', 40), l2 = line('y', 40);
	sc_hist_add_line(&a, l1.data(), 40);
	sc_hist_add_line(&a, l2.data(), 40);
	ASSERT_EQ(size(&a, 700, 80), 0);
	const uint16_t *newest = sc_hist_line(&a, 0);
	const uint16_t *before = sc_hist_line(&a, 1);
	ASSERT_NE(newest, nullptr);
	EXPECT_EQ(newest[0], 0x0700 | 'y');
	EXPECT_EQ(newest[39], 0x0700 | 'y');
	EXPECT_EQ(newest[40], SC_HIST_BLANK);
	EXPECT_EQ(before[0], 0x0700 | 'x');
	// Rows count back from the newest at 0, so a ring of 700 ends at 699.
	EXPECT_EQ(sc_hist_line(&a, 700), nullptr);
}

TEST_F(History, BrowsingStopsAtBothEnds)
{
	constexpr int rows = 25, cols = 80;
	ASSERT_EQ(size(&a, 0), 0);
	for (char c = 'a'; c <= 'e'; c++)
		sc_hist_add_line(&a, line(c).data(), cols);
	std::vector<uint16_t> screen(size_t(rows * cols), uint16_t(0x0700 | 'S'));
	sc_hist_save(&a, screen.data(), rows);
	EXPECT_EQ(sc_hist_down_line(&a, screen.data(), rows), -1);	// the newest page
	ASSERT_EQ(sc_hist_up_line(&a, screen.data(), rows), 0);
	EXPECT_EQ(screen[size_t((rows - 1) * cols)], 0x0700 | 'S');
	EXPECT_EQ(screen[0], 0x0700 | 'e');	// the last scrolled line on top
	sc_hist_end(&a, screen.data(), rows);
	EXPECT_EQ(sc_hist_up_line(&a, screen.data(), rows), -1);	// the oldest page
	sc_hist_home(&a, screen.data(), rows);
	EXPECT_EQ(screen[0], 0x0700 | 'S');
	ASSERT_EQ(sc_hist_up_line(&a, screen.data(), rows), 0);
	// Restoring from a moved view redraws the saved screen and takes it
	// out of the ring again.
	EXPECT_EQ(sc_hist_restore(&a, screen.data(), rows), 0);
	EXPECT_EQ(screen[0], 0x0700 | 'S');
	EXPECT_EQ(sc_hist_line(&a, 0)[0], 0x0700 | 'e');
	EXPECT_FALSE(a.saved);
}

// A refused size keeps the old ring, but a failed allocation does not: when ENOMEM comes back the
// old buffer is gone and its 200 charged lines are in the budget again.
TEST_F(History, NoMemoryLeavesNoHistory)
{
	ASSERT_EQ(size(&a, 800), 0);
	EXPECT_EQ(sc_alloc_history_buffer(&a, 80, 25, 900, 25, false, no_cells, free_cells), ENOMEM);
	EXPECT_EQ(a.ring.buf, nullptr);
	EXPECT_EQ(extra_history_size, SC_MAX_HISTORY_SIZE);
	sc_hist_add_line(&a, line('z').data(), 80);	// nothing to keep it in
	EXPECT_EQ(sc_hist_line(&a, 0), nullptr);
}

} // namespace
