// Block lists: tree shapes, the documented sequences, panics, resizing, and
// random allocations, frees and fills compared with a bitmap.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sys/blist.h"
#include "machine/early_alloc.h"
#include "machine/md_shutdown.h"
#include "../support/panic_of.h"

using namespace kernel;
// The C library has a daddr_t of its own.
using blk_t = kernel::daddr_t;

namespace {

// Checks the block allocator by comparing its results, its bl_free counter and its panic texts
// with values worked out by hand or by a bitmap model. A new list has every block allocated, so a
// test first frees the blocks it wants served. The random and resize tests keep a
// std::vector<bool> beside the list and finish with drain, which reads out the free set by
// allocating it and so leaves the list empty. TearDown lifts the allocation failure limit and the
// panic state, which would otherwise carry over into the next test.
class Blist : public ::testing::Test {
protected:
	void TearDown() override
	{
		host_malloc_fail_after(-1);
		host_reset_panic();
	}
};

// Allocates single blocks until none is left: the free blocks in order.
std::vector<blk_t>
drain(blist_t bl)
{
	std::vector<blk_t> v;
	// Relies on single allocations giving the lowest free block first, so the result is ascending
	// and compares directly with a list built by counting up.
	for (blk_t b; (b = blist_alloc(bl, 1)) != SWAPBLK_NONE;)
		v.push_back(b);
	return v;
}

TEST_F(Blist, TreeShapeFollowsTheSize)
{
	// A leaf covers 32 blocks and each level above multiplies that by 16: 33 blocks need 512, 513
	// need 8192. The skip grows as (skip + 1) * 16: 16, then 17 * 16 = 272, then 273 * 16 = 4368.
	// A single leaf has skip 0.
	struct { blk_t blocks, radix, skip; } cases[] = {
		{0, 32, 0}, {32, 32, 0}, {33, 512, 16}, {100, 512, 16},
		{512, 512, 16}, {513, 8192, 272}, {8192, 8192, 272},
		{8193, 131072, 4368},
	};
	for (auto c : cases) {
		blist_t bl = blist_create(c.blocks);
		EXPECT_EQ(bl->bl_blocks, c.blocks);
		EXPECT_EQ(bl->bl_radix, c.radix) << c.blocks;
		EXPECT_EQ(bl->bl_skip, c.skip) << c.blocks;
		EXPECT_EQ(bl->bl_free, 0);
		EXPECT_EQ(blist_alloc(bl, 1), SWAPBLK_NONE);
		blist_destroy(bl);
	}
	// 100 blocks: the root, three full leaves, a partial one, and the
	// terminator after them.
	blist_t bl = blist_create(100);
	EXPECT_EQ(bl->bl_rootblks, 6);
	EXPECT_EQ(bl->bl_root[5].bm_bighint, -1);
	blist_destroy(bl);
}

TEST_F(Blist, FreedListServesLowestRuns)
{
	blist_t bl = blist_create(100);
	EXPECT_EQ(bl->bl_free, 0);
	blist_free(bl, 0, 100);
	EXPECT_EQ(bl->bl_free, 100);
	EXPECT_EQ(blist_alloc(bl, 1), 0);
	EXPECT_EQ(blist_alloc(bl, 2), 1);
	// A run of 32 must fill a whole leaf; the first leaf has already lost 0..2, so the second one
	// serves it. That leaves 100 - 1 - 2 - 32 = 65 free.
	EXPECT_EQ(blist_alloc(bl, 32), 32);
	EXPECT_EQ(bl->bl_free, 65);
	// Exactly the rest of the first leaf, 3..31.
	EXPECT_EQ(blist_alloc(bl, 29), 3);
	EXPECT_EQ(blist_alloc(bl, 32), 64);
	// Blocks 96..99 exist, 100..127 of the last leaf do not.
	EXPECT_EQ(blist_alloc(bl, 5), SWAPBLK_NONE);
	EXPECT_EQ(blist_alloc(bl, 4), 96);
	EXPECT_EQ(bl->bl_free, 0);
	blist_destroy(bl);
}

TEST_F(Blist, OversizedRequests)
{
	blist_t big = blist_create(100);
	blist_free(big, 0, 100);
	// No run may cross a leaf, so a tree with a meta root panics on more than 32 blocks. A list
	// that is one leaf just reports that nothing was found, and keeps its count.
	EXPECT_EQ(panic_of([&] { blist_alloc(big, 33); }),
	    "blist_meta_alloc: allocation too large");
	blist_destroy(big);

	blist_t leaf = blist_create(32);
	blist_free(leaf, 0, 32);
	EXPECT_EQ(blist_alloc(leaf, 33), SWAPBLK_NONE);
	EXPECT_EQ(leaf->bl_free, 32);
	EXPECT_EQ(blist_alloc(leaf, 32), 0);
	blist_destroy(leaf);
}

TEST_F(Blist, EmptyRequestsChangeNothing)
{
	blist_t bl = blist_create(100);
	blist_free(bl, 0, 100);
	EXPECT_EQ(blist_alloc(bl, 0), SWAPBLK_NONE);
	EXPECT_EQ(blist_alloc(bl, -1), SWAPBLK_NONE);
	// Block 10 is already free; with a length of zero this must not count as freeing it twice.
	blist_free(bl, 10, 0);
	EXPECT_EQ(blist_fill(bl, 10, 0), 0);
	EXPECT_EQ(bl->bl_free, 100);
	EXPECT_EQ(blist_alloc(bl, 32), 0);
	blist_destroy(bl);
}

TEST_F(Blist, FailedSearchLowersHints)
{
	blist_t bl = blist_create(5000);
	// Leaves begin at multiples of 32, so 600..606 lie in leaf 576..607 and 608..627 in the next.
	// Block 607 stays allocated.
	blist_free(bl, 0, 10);
	blist_free(bl, 600, 7);
	blist_free(bl, 608, 20);	// a leaf apart from 600..606
	EXPECT_EQ(blist_alloc(bl, 21), SWAPBLK_NONE);
	// The failed search leaves a hint below 21 at the root, yet the hint must not drop so far that
	// the run of 20 is missed.
	EXPECT_LT(bl->bl_root[0].bm_bighint, 21);
	EXPECT_EQ(blist_alloc(bl, 20), 608);
	EXPECT_EQ(blist_alloc(bl, 7), 0);
	// After 0..6 only 7..9 remain in the first run, too short for seven blocks, so the search goes
	// on to 600.
	EXPECT_EQ(blist_alloc(bl, 7), 600);
	EXPECT_EQ(blist_alloc(bl, 3), 7);
	EXPECT_EQ(bl->bl_free, 0);
	blist_destroy(bl);
}

TEST_F(Blist, FillTakesWhatIsFree)
{
	// Each with a range straddling two leaves (and two subtrees for 5000).
	struct { blk_t blocks, start, len; } cases[] = {{32, 4, 20}, {100, 20, 30}, {5000, 500, 30}};
	for (auto c : cases) {
		blist_t bl = blist_create(c.blocks);
		// Every other block of 0..31 is free: half of them.
		for (blk_t b = 0; b < 32; b += 2)
			blist_free(bl, b, 1);
		// The result counts only blocks that were free before the call, so a second fill of the
		// same range gives 0.
		EXPECT_EQ(blist_fill(bl, 0, 32), 16) << c.blocks;
		EXPECT_EQ(blist_fill(bl, 0, 32), 0);
		EXPECT_EQ(bl->bl_free, 0);
		blist_free(bl, 0, c.blocks);
		EXPECT_EQ(blist_fill(bl, c.start, c.len), c.len);
		EXPECT_EQ(bl->bl_free, c.blocks - c.len);
		// Two blocks before the filled range are still free and two inside it are taken. With
		// start 20 the call covers 18..21 and gains 18 and 19.
		EXPECT_EQ(blist_fill(bl, c.start - 2, 4), 2);
		EXPECT_EQ(blist_alloc(bl, 1), 0);
		blist_destroy(bl);
	}
	// A whole span is taken at once; a larger part of one is refused.
	blist_t bl = blist_create(8192);
	blist_free(bl, 0, 8192);
	EXPECT_EQ(blist_fill(bl, 0, 8192), 8192);
	EXPECT_EQ(bl->bl_free, 0);
	blist_free(bl, 512, 512);
	EXPECT_EQ(blist_fill(bl, 512, 512), 512);
	blist_free(bl, 0, 100);
	// 64 blocks are more than a leaf of 32 but less than the 512-block span below the root, so the
	// fill cannot take a span whole.
	EXPECT_EQ(panic_of([&] { blist_fill(bl, 0, 64); }),
	    "blist_meta_fill: allocation too large");
	blist_destroy(bl);
}

TEST_F(Blist, FreeingFreeBlocksPanics)
{
	blist_t leaf = blist_create(32);
	blist_free(leaf, 4, 4);
	EXPECT_EQ(panic_of([&] { blist_free(leaf, 7, 2); }),
	    "blst_radix_free: freeing free block");
	blist_destroy(leaf);

	blist_t bl = blist_create(512);
	blist_free(bl, 0, 512);
	// Caught by the count at the meta node: 512 free plus one more exceeds its span.
	EXPECT_EQ(panic_of([&] { blist_free(bl, 3, 1); }),
	    "blst_meta_free: freeing already free blocks (1) 513/512");
	blist_destroy(bl);

	bl = blist_create(100);
	blist_free(bl, 40, 1);
	// Only block 40 overlaps. The count of 1 + 3 is far below the span, so it is the leaf's bitmap
	// that catches this.
	EXPECT_EQ(panic_of([&] { blist_free(bl, 39, 3); }),
	    "blst_radix_free: freeing free block");
	blist_destroy(bl);
}

TEST_F(Blist, ResizeCopiesTheCommonPart)
{
	std::mt19937 rng(7);
	struct { blk_t from, to; int freenew; } cases[] = {
		{300, 1000, 1}, {300, 1000, 0}, {1000, 150, 1}, {40, 9000, 1},
		{9000, 40, 0},
	};
	for (auto c : cases) {
		blist_t bl = blist_create(c.from);
		std::vector<bool> model(c.from, false);
		for (blk_t b = 0; b < c.from; b++) {
			if (rng() % 3 != 0) {
				blist_free(bl, b, 1);
				model[b] = true;
			}
		}
		// Takes the address of bl because the list is replaced by a new one.
		blist_resize(&bl, c.to, c.freenew);
		EXPECT_EQ(bl->bl_blocks, c.to);
		std::vector<blk_t> want;
		// Below both sizes the old state must survive; blocks past the old end are free only when
		// freenew is set.
		for (blk_t b = 0; b < c.to; b++)
			if (b < c.from ? model[b] : c.freenew != 0)
				want.push_back(b);
		EXPECT_EQ(bl->bl_free, static_cast<blk_t>(want.size()));
		EXPECT_EQ(drain(bl), want) << c.from << " -> " << c.to;
		blist_destroy(bl);
	}
}

TEST_F(Blist, FailedCreateOrResizeKeepsTheOldList)
{
	blist_t bl = blist_create(100);
	blist_free(bl, 10, 50);
	host_malloc_fail_after(1);
	blist_t old = bl;
	EXPECT_THROW(blist_resize(&bl, 500, 1), host_panic);
	host_malloc_fail_after(-1);
	host_reset_panic();
	// The caller's pointer may change only once the new list is complete; after the failure it
	// still names the old list with its contents.
	EXPECT_EQ(bl, old);
	EXPECT_EQ(bl->bl_free, 50);
	std::vector<blk_t> want;
	for (blk_t b = 10; b < 60; b++)
		want.push_back(b);
	EXPECT_EQ(drain(bl), want);
	blist_destroy(bl);
}

// The lowest block b of a free run of count blocks within one leaf.
blk_t
model_alloc(const std::vector<bool> &free, blk_t count)
{
	blk_t n = static_cast<blk_t>(free.size());
	for (blk_t b = 0; b + count <= n; b++) {
		// A run may not cross a leaf: for count 4, b = 30 would end in the next leaf, so the
		// search moves on to 32.
		if (b % BLIST_BMAP_RADIX + count > BLIST_BMAP_RADIX)
			continue;
		blk_t k = 0;
		while (k < count && free[b + k])
			k++;
		if (k == count)
			return b;
		b += k;	// the run cannot start before the allocated block
	}
	return SWAPBLK_NONE;
}

TEST_F(Blist, RandomOperationsMatchBitmapModel)
{
	struct { blk_t blocks; int ops; } cases[] = {
		{20, 3000}, {32, 3000}, {100, 6000}, {777, 8000}, {5000, 8000},
	};
	std::mt19937 rng(2024);
	for (auto c : cases) {
		blist_t bl = blist_create(c.blocks);
		std::vector<bool> free(c.blocks, false);
		blk_t nfree = 0;
		int served = 0, refused = 0;
		for (int op = 0; op < c.ops; op++) {
			// Of ten draws five allocate, four free and one fills.
			int what = static_cast<int>(rng() % 10);
			if (what < 5) {
				// Small requests are more frequent.
				blk_t count = rng() % 2 ? 1 + rng() % 4 : 1 + rng() % 32;
				blk_t want = model_alloc(free, count);
				blk_t got = blist_alloc(bl, count);
				ASSERT_EQ(got, want) << c.blocks << " op " << op << " count " << count;
				(got == SWAPBLK_NONE ? refused : served)++;
				if (got != SWAPBLK_NONE) {
					for (blk_t k = 0; k < count; k++)
						free[got + k] = false;
					nfree -= count;
				}
			} else if (what < 9) {
				// Frees an allocated range of random length.
				blk_t b = rng() % c.blocks;
				if (free[b])
					continue;
				// Up to 80 blocks, so a free can span several leaves. It stops at the first free
				// block, since freeing that one would panic.
				blk_t max = 1 + rng() % 80, len = 0;
				while (len < max && b + len < c.blocks && !free[b + len])
					len++;
				blist_free(bl, b, len);
				for (blk_t k = 0; k < len; k++)
					free[b + k] = true;
				nfree += len;
			} else {
				blk_t b = rng() % c.blocks;
				// Kept to 32 because a longer partial fill panics in a list of more than one leaf.
				blk_t len = 1 + rng() % 32;
				if (b + len > c.blocks)
					len = c.blocks - b;
				blk_t want = 0;
				for (blk_t k = 0; k < len; k++) {
					want += free[b + k];
					free[b + k] = false;
				}
				ASSERT_EQ(blist_fill(bl, b, len), want) << c.blocks << " op " << op;
				nfree -= want;
			}
			ASSERT_EQ(bl->bl_free, nfree) << c.blocks << " op " << op;
		}
		// Both outcomes are exercised.
		EXPECT_GT(served, c.ops / 10) << c.blocks;
		EXPECT_GT(refused, c.ops / 50) << c.blocks;
		std::vector<blk_t> want;
		for (blk_t b = 0; b < c.blocks; b++)
			if (free[b])
				want.push_back(b);
		EXPECT_EQ(drain(bl), want) << c.blocks;
		EXPECT_EQ(bl->bl_free, 0);
		blist_destroy(bl);
	}
}

} // namespace
