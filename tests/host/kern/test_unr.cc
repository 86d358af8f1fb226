// Unit-number allocator: the documented sequences, the list's invariants
// after random allocations and frees compared with a bitmap, locking, and
// allocation failures.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/unr.h"
#include "machine/early_alloc.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"

using namespace kernel;

namespace {

using unr_list = tailq_head<unr, &unr::list>;

enum kind { FREE_RUN, ALLOC_RUN, BITMAP };

struct elem {
	kind k;
	u_int len;
	std::vector<bool> bits;	// bitmaps only
	bool operator==(const elem &) const = default;
};

// Snapshot of a space: first counts the allocated numbers at the bottom, last the free ones at the
// top, and list holds the runs and bitmaps between them.
struct shape {
	u_int first, last, busy, alloc;
	std::vector<elem> list;
	bool operator==(const shape &) const = default;
};

shape
describe(unrhdr *uh)
{
	shape s{uh->first, uh->last, uh->busy, uh->alloc, {}};
	for (unr *up = uh->head.first(); up; up = unr_list::next(up)) {
		// The element's kind is coded in ptr: null for a free run, the header's own address for an
		// allocated run, otherwise a pointer to a bitmap.
		elem e{up->ptr == nullptr ? FREE_RUN : up->ptr == uh ? ALLOC_RUN : BITMAP,
		    up->len, {}};
		if (e.k == BITMAP) {
			auto *ub = static_cast<unrb *>(up->ptr);
			// Bits count from the low end of each byte: offset 10 is bit 2 of map[1].
			for (u_int i = 0; i < up->len; i++)
				e.bits.push_back((ub->map[i / 8] >> (i % 8)) & 1);
		}
		s.list.push_back(e);
	}
	return s;
}

// Checks the space against the model (true = allocated) and the list's
// invariants; returns the number of bitmap elements.
int
check(unrhdr *uh, const std::vector<bool> &model)
{
	shape s = describe(uh);
	std::vector<bool> seen(s.first, true);
	u_int blocks = 0, busy = s.first;
	int bitmaps = 0;
	for (size_t i = 0; i < s.list.size(); i++) {
		const elem &e = s.list[i];
		EXPECT_GT(e.len, 0u);
		blocks++;
		if (e.k == BITMAP) {
			bitmaps++;
			// A bitmap costs two blocks, the list element and the map it points to; the sum must
			// match alloc.
			blocks++;
			EXPECT_LE(e.len, UNR_NBITS);
			u_int set = 0;
			for (bool b : e.bits) {
				seen.push_back(b);
				set += b;
			}
			busy += set;
			// The snapshot holds no pointers, so the list is walked again to element i to compare
			// the bitmap's own busy count.
			auto *up = uh->head.first();
			for (size_t j = 0; j < i; j++)
				up = unr_list::next(up);
			EXPECT_EQ(static_cast<unrb *>(up->ptr)->busy, set);
			// A bitmap must be mixed; one that is all set or all clear should have become a run.
			EXPECT_GT(set, 0u);
			EXPECT_LT(set, e.len);
		} else {
			seen.insert(seen.end(), e.len, e.k == ALLOC_RUN);
			if (e.k == ALLOC_RUN)
				busy += e.len;
			if (i > 0)
				EXPECT_NE(s.list[i - 1].k, e.k) << "adjacent runs of one kind";
		}
	}
	// An allocated run at the front would belong to first and a free run at the end to last, so
	// neither may stay in the list.
	if (!s.list.empty()) {
		EXPECT_NE(s.list.front().k, ALLOC_RUN);
		EXPECT_NE(s.list.back().k, FREE_RUN);
	}
	seen.insert(seen.end(), s.last, false);
	EXPECT_EQ(seen, model);
	EXPECT_EQ(s.busy, busy);
	EXPECT_EQ(s.alloc, blocks);
	return bitmaps;
}

class Unr : public ::testing::Test {
protected:
	void SetUp() override { host_kernel_init(); }
	void TearDown() override
	{
		host_malloc_fail_after(-1);
		host_reset_panic();
	}
};

TEST_F(Unr, NewSpaceAllocatesInOrderAndFreesAtTheTopWithoutElements)
{
	unrhdr *uh = new_unrhdr(0, 9, nullptr);
	EXPECT_EQ(uh->mtx, &unitmtx);
	EXPECT_STREQ(mtx_name(&unitmtx), "unit# allocation");
	EXPECT_EQ(uh->last, 10u);
	for (int i = 0; i <= 9; i++)
		EXPECT_EQ(alloc_unr(uh), i);
	EXPECT_EQ(alloc_unr(uh), -1);
	free_unr(uh, 9);
	free_unr(uh, 8);
	// Numbers 0 to 7 stay in the prefix; 9 and 8, freed from the top down, just move from first to
	// last, so no element is needed.
	EXPECT_EQ(describe(uh), (shape{8, 2, 8, 0, {}}));
	EXPECT_EQ(alloc_unr(uh), 8);
	for (u_int i = 0; i <= 8; i++)
		free_unr(uh, i);
	EXPECT_TRUE(mtx_unowned(&unitmtx));
	delete_unrhdr(uh);
}

TEST_F(Unr, FreeInsidePrefixSplitsAndRefoldsOnAllocation)
{
	unrhdr *uh = new_unrhdr(0, 9, nullptr);
	for (int i = 0; i <= 9; i++)
		alloc_unr(uh);
	free_unr(uh, 3);
	// The prefix keeps 0 to 2, the hole is number 3 and the run of 6 is 4 to 9. Taking 3 again
	// joins them: 3 + 1 + 6 = 10.
	EXPECT_EQ(describe(uh),
	    (shape{3, 0, 9, 2, {{FREE_RUN, 1, {}}, {ALLOC_RUN, 6, {}}}}));
	EXPECT_EQ(alloc_unr(uh), 3);
	EXPECT_EQ(describe(uh), (shape{10, 0, 10, 0, {}}));
	for (u_int i = 0; i <= 9; i++)
		free_unr(uh, i);
	delete_unrhdr(uh);
}

TEST_F(Unr, OffsetRangeAndSingleNumber)
{
	mtx m;
	mtx_init(&m, "test unr", nullptr, MTX_DEF);
	// Both bounds are inclusive, so this space holds one number. Its lock is the caller's mutex,
	// which has to outlive it.
	unrhdr *uh = new_unrhdr(1000, 1000, &m);
	EXPECT_EQ(uh->mtx, &m);
	EXPECT_EQ(alloc_unr(uh), 1000);
	EXPECT_EQ(alloc_unr(uh), -1);
	free_unr(uh, 1000);
	EXPECT_EQ(alloc_unr(uh), 1000);
	free_unr(uh, 1000);
	EXPECT_TRUE(mtx_unowned(&m));
	delete_unrhdr(uh);
	mtx_destroy(&m);
}

// Freeing every other number packs the holes into bitmaps: a fragmented
// stretch costs an element per 120 numbers, not one per run.
TEST_F(Unr, FragmentedNumbersArePackedIntoBitmaps)
{
	const u_int n = 1200;
	unrhdr *uh = new_unrhdr(0, n - 1, nullptr);
	std::vector<bool> model(n, true);
	for (u_int i = 0; i < n; i++)
		alloc_unr(uh);
	for (u_int i = 1; i < n; i += 2) {
		free_unr(uh, i);
		model[i] = false;
	}
	int bitmaps = check(uh, model);
	EXPECT_GE(bitmaps, 9);
	// With 120 numbers to a bitmap the bound is 2 * 10 + 2 = 22 blocks, where one element per run
	// would take about 1200.
	EXPECT_LE(uh->alloc, 2 * (n / UNR_NBITS) + 2);
	// Filling the holes allocates no memory and turns the bitmaps back
	// into the prefix.
	host_malloc_fail_after(0);
	for (u_int i = 1; i < n; i += 2)
		EXPECT_EQ(alloc_unr(uh), static_cast<int>(i));
	host_malloc_fail_after(-1);
	EXPECT_EQ(describe(uh), (shape{n, 0, n, 0, {}}));
	for (u_int i = 0; i < n; i++)
		free_unr(uh, i);
	delete_unrhdr(uh);
}

TEST_F(Unr, FailedSpareAllocationLeavesTheSpaceAsItWas)
{
	unrhdr *uh = new_unrhdr(0, 99, nullptr);
	for (int i = 0; i < 100; i++)
		alloc_unr(uh);
	free_unr(uh, 50);
	shape before = describe(uh);
	// With 0 the first of the two spare allocations fails, with 1 the second. Either way the panic
	// must leave the list unchanged and the mutex free.
	for (long ok : {0L, 1L}) {
		host_malloc_fail_after(ok);
		EXPECT_THROW(free_unr(uh, 20), host_panic);
		host_malloc_fail_after(-1);
		host_reset_panic();
		EXPECT_EQ(describe(uh), before);
		EXPECT_TRUE(mtx_unowned(&unitmtx));
	}
	// Once the spares are there, the free itself needs no memory.
	void *p1 = malloc(sizeof(unr), M_TEMP, M_WAITOK);
	void *p2 = malloc(sizeof(unr), M_TEMP, M_WAITOK);
	host_malloc_fail_after(0);
	mtx_lock(uh->mtx);
	// The caller holds the mutex and lends two elements. Freeing 20 cuts the prefix of 50 into 20
	// numbers, the hole and a run of 29, and a spare that is used comes back as null.
	free_unrl(uh, 20, &p1, &p2);
	mtx_unlock(uh->mtx);
	host_malloc_fail_after(-1);
	EXPECT_EQ(p1, nullptr);
	EXPECT_EQ(p2, nullptr);
	std::vector<bool> model(100, true);
	model[20] = model[50] = false;
	check(uh, model);
	free(p1, M_TEMP);
	free(p2, M_TEMP);
	for (int i = 0; i < 100; i++)
		if (model[i])
			free_unr(uh, i);
	delete_unrhdr(uh);

	host_malloc_fail_after(0);
	EXPECT_THROW(new_unrhdr(0, 10, nullptr), host_panic);
}

TEST_F(Unr, FreeingAFreeNumberPanics)
{
	unrhdr *uh = new_unrhdr(0, 99, nullptr);
	for (int i = 0; i < 10; i++)
		alloc_unr(uh);
	free_unr(uh, 5);
	shape before = describe(uh);
	// Number 5 is a hole in the list and 50 lies in the free tail above it, so both places where a
	// number can be free are tried.
	for (u_int item : {5u, 50u}) {
		void *p1 = malloc(sizeof(unr), M_TEMP, M_WAITOK);
		void *p2 = malloc(sizeof(unr), M_TEMP, M_WAITOK);
		EXPECT_THROW(free_unrl(uh, item, &p1, &p2), host_panic) << item;
		host_reset_panic();
		free(p1, M_TEMP);
		free(p2, M_TEMP);
	}
	EXPECT_EQ(describe(uh), before);
}

// Random allocations and frees against a bitmap; every step checks the
// returned number, the list's invariants and its exact content.
TEST_F(Unr, RandomOperationsMatchBitmapModel)
{
	struct range { int low, high; };
	std::mt19937 rng(12345);
	int bitmaps_seen = 0;
	for (range r : {range{0, 499}, range{37, 1536}}) {
		u_int n = static_cast<u_int>(r.high - r.low + 1);
		unrhdr *uh = new_unrhdr(r.low, r.high, nullptr);
		std::vector<bool> model(n, false);
		std::vector<u_int> held;
		for (int op = 0; op < 12000; op++) {
			// Phases that mostly fill and mostly drain the space.
			int fill_pct = (op / 2000) % 2 == 0 ? 70 : 35;
			// A 70 percent phase adds about 800 numbers in 2000 operations, enough to fill the
			// range of 500 and reach the -1 case.
			if (held.empty() || (int)(rng() % 100) < fill_pct) {
				int x = alloc_unr(uh);
				u_int lowest = 0;
				while (lowest < n && model[lowest])
					lowest++;
				if (lowest == n) {
					ASSERT_EQ(x, -1);
				} else {
					ASSERT_EQ(x, r.low + static_cast<int>(lowest));
					model[lowest] = true;
					held.push_back(lowest);
				}
			} else {
				size_t k = rng() % held.size();
				u_int item = held[k];
				held[k] = held.back();
				held.pop_back();
				free_unr(uh, item + r.low);
				model[item] = false;
			}
			bitmaps_seen += check(uh, model);
			// EXPECT failures inside check do not stop the test, so it ends here at the first bad
			// operation.
			if (::testing::Test::HasFailure())
				FAIL() << "at operation " << op;
		}
		for (u_int item : held)
			free_unr(uh, item + r.low);
		EXPECT_EQ(describe(uh), (shape{0, n, 0, 0, {}}));
		delete_unrhdr(uh);
	}
	EXPECT_GT(bitmaps_seen, 0);
}

} // namespace
