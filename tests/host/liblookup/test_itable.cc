/*
 * Drives index-to-pointer tables with 16-, 32- and 64-bit indexes through allocation, insertion,
 * walks, marking and removal, checking worked numbers and a model. A 32-bit table keeps an upper
 * 16-bit table whose entries are lower 16-bit tables, picked by the high half of the index.
 * Indexes are split, from 0 up, into a reserved, a private and a general range. Each test builds
 * its own tables, but the allocation-failure setting and the console text are shared, so a test
 * resets them itself.
 */
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "sys/itable.h"
#include "sys/cons.h"
#include "machine/early_alloc.h"
#include "machine/host_console.h"

using namespace kernel;

namespace {

// Makes an entry that is compared but not dereferenced. Pass nonzero numbers: val(0) would be
// null, which a lookup also gives for an absent index.
void *
val(uintptr_t v)
{
	return reinterpret_cast<void *>(v);
}

// After 0, 1 and 2 are handed out and 1 is removed, a packed table gives the hole 1 again while an
// unpacked one goes on to 3. Either way destroy counts three entries.
TEST(Itable16, UnpackedTakesTailPackedTakesLowest)
{
	for (int packed = 0; packed < 2; packed++) {
		itable16 *t = itable16_create(0, 0);
		ASSERT_NE(t, nullptr);
		itable16_set_packed(t, packed);
		uint32_t i;
		for (uint32_t want = 0; want < 3; want++) {
			ASSERT_EQ(itable16_alloc(t, val(100 + want), &i, ITABLE_RANGE_GENERAL), 0);
			EXPECT_EQ(i, want);
		}
		itable16_remove(t, 1);
		ASSERT_EQ(itable16_alloc(t, val(9), &i, ITABLE_RANGE_GENERAL), 0);
		EXPECT_EQ(i, packed ? 1u : 3u);
		EXPECT_EQ(itable16_destroy(t), 3u);
	}
}

// With sizes (0, 0) the reserved and private ranges are empty, which is EINVAL rather than the
// ENOMEM of a full range.
TEST(Itable16, SelectorsAndEmptyRanges)
{
	itable16 *t = itable16_create(0, 0);
	uint32_t i;
	EXPECT_EQ(itable16_alloc(t, val(1), &i, 3), EINVAL);
	EXPECT_EQ(itable16_alloc(t, val(1), &i, 0), EINVAL);
	EXPECT_EQ(itable16_alloc(t, val(1), &i, ITABLE_RANGE_RESERVED), EINVAL);
	EXPECT_EQ(itable16_alloc(t, val(1), &i, ITABLE_RANGE_PRIVATE), EINVAL);
	EXPECT_EQ(itable16_getnext(t, nullptr, &i, 5), nullptr);
	EXPECT_EQ(itable16_destroy(t), 0u);
}

// Sizes 4 and 4 with a limit of 12 give the ranges 0 to 3, 4 to 7 and 8 to 11. Each fills from its
// lowest index and then gives ENOMEM, even while a later range has room.
TEST(Itable16, RangesFillAndRefuse)
{
	itable16 *t = itable16_create(4, 4);
	itable16_set_maxindex(t, 12);
	uint32_t i;
	struct { int range; uint32_t lo, hi; } cases[] = {
		{ITABLE_RANGE_RESERVED, 0, 4},
		{ITABLE_RANGE_PRIVATE, 4, 8},
		{ITABLE_RANGE_GENERAL, 8, 12},
	};
	for (auto &c : cases) {
		for (uint32_t want = c.lo; want < c.hi; want++) {
			ASSERT_EQ(itable16_alloc(t, val(1), &i, c.range), 0);
			EXPECT_EQ(i, want);
		}
		EXPECT_EQ(itable16_alloc(t, val(1), &i, c.range), ENOMEM);
	}
	cninit();
	host_console_clear();
	EXPECT_EQ(itable16_insert(t, val(1), 12), EINVAL);
	EXPECT_NE(strstr(host_console_text(), "itable16: inserting illegal index (12)"),
	    nullptr);
	EXPECT_EQ(itable16_insert(t, val(1), 70000), EINVAL);
	// A limit below the reserved and private ranges keeps them whole.
	itable16_set_maxindex(t, 2);
	EXPECT_EQ(t->max, 8u);
	EXPECT_EQ(itable16_destroy(t), 12u);
}

TEST(Itable16, PackedWithoutLevelTablesStillAllocates)
{
	itable16 *t = itable16_create(0, 0);
	itable16_set_packed(t, 1);
	uint32_t i;
	ASSERT_EQ(itable16_alloc(t, val(5), &i, ITABLE_RANGE_GENERAL), 0);
	EXPECT_EQ(i, 0u);
	EXPECT_EQ(itable16_lookup(t, 0), val(5));
	itable16_destroy(t);
}

// An invalidated index reads as absent but stays taken until it is removed: insert and a second
// invalidate give ENOMEM, walks step over it and allocation avoids it. With 1 marked, the five
// packed allocations get 3 to 7; after the remove, 1 is the lowest free index again.
TEST(Itable16, InvalidateMarksUntilRemoved)
{
	itable16 *t = itable16_create(0, 0);
	itable16_set_packed(t, 1);
	EXPECT_EQ(itable16_invalidate(t, 5), 0);	// empty: no effect
	EXPECT_EQ(itable16_slot(t, 5), nullptr);
	uint32_t i;
	for (int n = 0; n < 3; n++)
		ASSERT_EQ(itable16_alloc(t, val(10 + n), &i, ITABLE_RANGE_GENERAL), 0);
	EXPECT_EQ(itable16_invalidate(t, 1), 0);
	EXPECT_EQ(itable16_lookup(t, 1), nullptr);
	EXPECT_EQ(itable16_invalidate(t, 1), ENOMEM);
	EXPECT_EQ(itable16_insert(t, val(3), 1), ENOMEM);
	uint32_t after = 0;
	EXPECT_EQ(itable16_getnext(t, &after, &i, ITABLE_WALK_ALL), val(12));
	EXPECT_EQ(i, 2u);
	for (int n = 0; n < 5; n++) {
		ASSERT_EQ(itable16_alloc(t, val(1), &i, ITABLE_RANGE_GENERAL), 0);
		EXPECT_NE(i, 1u);
	}
	itable16_remove(t, 1);
	ASSERT_EQ(itable16_alloc(t, val(1), &i, ITABLE_RANGE_GENERAL), 0);
	EXPECT_EQ(i, 1u);
	itable16_destroy(t);
}

// An index must be free in both tables. In dep 0 and 1 are busy, 2 was never filled and 3 is only
// marked, so the allocations give 2, then 3. A mark blocks allocation in its own table but not
// through a dependency.
TEST(Itable16, DependencyTableSkipsBusyIndexes)
{
	for (int packed = 0; packed < 2; packed++) {
		itable16 *t = itable16_create(0, 0), *dep = itable16_create(0, 0);
		itable16_set_packed(t, packed);
		ASSERT_EQ(itable16_insert(dep, val(1), 0), 0);
		ASSERT_EQ(itable16_insert(dep, val(1), 1), 0);
		ASSERT_EQ(itable16_invalidate(dep, 2), 0);	// empty: nothing
		ASSERT_EQ(itable16_insert(dep, val(1), 3), 0);
		ASSERT_EQ(itable16_invalidate(dep, 3), 0);	// marked counts as free
		uint32_t i;
		ASSERT_EQ(itable16_alloc_with_dep(t, dep, val(9), &i, ITABLE_RANGE_GENERAL), 0);
		EXPECT_EQ(i, 2u);
		ASSERT_EQ(itable16_alloc_with_dep(t, dep, val(9), &i, ITABLE_RANGE_GENERAL), 0);
		EXPECT_EQ(i, 3u);
		if (packed) {
			// 0 is free here and was skipped only for the dependency.
			EXPECT_EQ(t->head[IT_GEN], 0u);
		}
		itable16_destroy(t);
		itable16_destroy(dep);
	}
}

// second is left out of the set because it was removed and may come back. The four later indexes
// must differ from first and from each other; with first they need five of the eight in a small
// range.
TEST(Itable16, TailNeverReturnsUsedFirstIndex)
{
	for (int range : {ITABLE_RANGE_RESERVED, ITABLE_RANGE_PRIVATE, ITABLE_RANGE_GENERAL}) {
		itable16 *t = itable16_create(8, 8);
		uint32_t first, second, i;
		ASSERT_EQ(itable16_alloc(t, val(1), &first, range), 0);
		ASSERT_EQ(itable16_alloc(t, val(2), &second, range), 0);
		itable16_remove(t, second);
		std::set<uint32_t> seen = {first};
		for (int n = 0; n < 4; n++) {
			ASSERT_EQ(itable16_alloc(t, val(3), &i, range), 0);
			EXPECT_TRUE(seen.insert(i).second) << "index " << i << " handed out twice";
		}
		itable16_destroy(t);
	}
}

// The slot itself holds the count as a pointer-sized number, so two references read as val(2).
// Reaching zero empties the slot and lowers the high-water mark.
TEST(Itable16, CountsUpAndDown)
{
	itable16 *t = itable16_create(0, 0);
	EXPECT_EQ(itable16_reference_dep(t, 7), 0);
	EXPECT_EQ(itable16_reference_dep(t, 7), 0);
	EXPECT_EQ(itable16_lookup(t, 7), val(2));
	EXPECT_EQ(itable16_dereference_dep(t, 7), 0);
	EXPECT_EQ(itable16_dereference_dep(t, 7), 0);
	EXPECT_EQ(itable16_slot(t, 7), nullptr);
	EXPECT_EQ(t->hwm, 0u);
	EXPECT_EQ(itable16_destroy(t), 0u);
}

// The insert at 3 puts the high-water mark at 4, one past the top entry, so replace stores nothing
// at 4. Null has two meanings here: at 4 the call was refused, at 0 the slot had been empty.
TEST(Itable16, ReplaceOnlyBelowHighWater)
{
	itable16 *t = itable16_create(0, 0);
	ASSERT_EQ(itable16_insert(t, val(1), 3), 0);
	EXPECT_EQ(itable16_replace(t, 3, val(2)), val(1));
	EXPECT_EQ(itable16_replace(t, 4, val(2)), nullptr);
	EXPECT_EQ(itable16_slot(t, 4), nullptr);
	// A value replaced into a gap below the cursor is never overwritten.
	EXPECT_EQ(itable16_replace(t, 0, val(5)), nullptr);
	uint32_t i;
	ASSERT_EQ(itable16_alloc(t, val(6), &i, ITABLE_RANGE_GENERAL), 0);
	EXPECT_EQ(i, 4u);
	itable16_destroy(t);
}

// Once 0 to 63 are stored, both 64 and 5000 need new memory. When that fails, the mark, the tail
// and the walk must still show the same 64 entries.
TEST(Itable16, FailedAllocationLeavesTableAsItWas)
{
	itable16 *t = itable16_create(0, 0);
	uint32_t i;
	for (uint32_t n = 0; n < 64; n++)
		ASSERT_EQ(itable16_insert(t, val(1), n), 0);
	// The argument is how many allocations still succeed before one fails; -1 ends the failures.
	// It has to be put back before the test ends, or later tests could not build tables.
	host_malloc_fail_after(0);
	EXPECT_EQ(itable16_alloc(t, val(2), &i, ITABLE_RANGE_GENERAL), ENOMEM);
	EXPECT_EQ(itable16_insert(t, val(2), 5000), ENOMEM);
	host_malloc_fail_after(-1);
	EXPECT_EQ(t->hwm, 64u);
	EXPECT_EQ(t->tail[IT_GEN], 64u);
	uint32_t after = 63;
	EXPECT_EQ(itable16_getnext(t, &after, &i, ITABLE_WALK_ALL), nullptr);
	EXPECT_EQ(itable16_destroy(t), 64u);
	host_malloc_fail_after(0);
	EXPECT_EQ(itable16_create(0, 0), nullptr);
	EXPECT_EQ(itable32_create(0, 0), nullptr);
	host_malloc_fail_after(1);
	EXPECT_EQ(itable32_create(0, 0), nullptr);	// the upper table fails
	host_malloc_fail_after(-1);
}

// The logical-interface shape: 64 private indexes, a limit of 16382.
TEST(Itable32, LogicalInterfaceShape)
{
	itable32 *t = itable32_create(0, 64);
	itable32_set_packed(t, 1);
	itable32_set_maxindex(t, 16382);
	uint32_t i;
	for (uint32_t want = 0; want < 64; want++) {
		ASSERT_EQ(itable32_alloc(t, val(1), &i, ITABLE_RANGE_PRIVATE), 0);
		ASSERT_EQ(i, want);
	}
	EXPECT_EQ(itable32_alloc(t, val(1), &i, ITABLE_RANGE_PRIVATE), ENOMEM);
	for (uint32_t want = 64; want < 16382; want++) {
		ASSERT_EQ(itable32_alloc(t, val(2), &i, ITABLE_RANGE_GENERAL), 0);
		ASSERT_EQ(i, want);
	}
	EXPECT_EQ(itable32_alloc(t, val(2), &i, ITABLE_RANGE_GENERAL), ENOMEM);
	// Opens one hole in each range. The general allocation must take 5000 although 20 is lower,
	// since ranges do not lend each other indexes.
	itable32_remove(t, 20);
	itable32_remove(t, 5000);
	ASSERT_EQ(itable32_alloc(t, val(3), &i, ITABLE_RANGE_GENERAL), 0);
	EXPECT_EQ(i, 5000u);
	ASSERT_EQ(itable32_alloc(t, val(3), &i, ITABLE_RANGE_PRIVATE), 0);
	EXPECT_EQ(i, 20u);
	cninit();
	host_console_clear();
	EXPECT_EQ(itable32_insert(t, val(1), 16382), EINVAL);
	EXPECT_NE(strstr(host_console_text(), "itable16: inserting illegal index (16382)"),
	    nullptr);
	EXPECT_EQ(itable32_insert(t, val(1), 16383), EINVAL);
	EXPECT_EQ(itable32_lookup(t, 16382), nullptr);
	EXPECT_EQ(itable32_destroy(t), 16382u);
}

// Each lower table spans 65536 indexes. Private 70000 to 70099 fall in lower table 1, with 70000 -
// 65536 = 4464 reserved indexes before them, and lower table 0 is reserved throughout. Lower
// tables are made on demand, so number 2 is absent.
TEST(Itable32, LowerTableSizesAcrossSpans)
{
	itable32 *t = itable32_create(70000, 100);
	EXPECT_EQ(it32_private_min_low_table(t), 1u);
	EXPECT_EQ(it32_private_max_low_table(t), 1u);
	uint32_t i;
	for (uint32_t want = 70000; want < 70100; want++) {
		ASSERT_EQ(itable32_alloc(t, val(1), &i, ITABLE_RANGE_PRIVATE), 0);
		ASSERT_EQ(i, want);
	}
	EXPECT_EQ(itable32_alloc(t, val(1), &i, ITABLE_RANGE_PRIVATE), ENOMEM);
	auto *l1 = static_cast<itable16 *>(itable16_lookup(t->upper, 1));
	ASSERT_NE(l1, nullptr);
	EXPECT_EQ(l1->rsvd, 4464u);
	EXPECT_EQ(l1->priv, 100u);
	EXPECT_EQ(itable16_lookup(t->upper, 2), nullptr);
	ASSERT_EQ(itable32_insert(t, val(1), 3), 0);
	auto *l0 = static_cast<itable16 *>(itable16_lookup(t->upper, 0));
	EXPECT_EQ(l0->rsvd, 65536u);
	EXPECT_EQ(l0->priv, 0u);
	// General indexes start past the private range.
	ASSERT_EQ(itable32_alloc(t, val(1), &i, ITABLE_RANGE_GENERAL), 0);
	EXPECT_EQ(i, 70100u);
	EXPECT_EQ(it32_private_max_low_table(itable32_create(0, 0)), 65535u);
	EXPECT_EQ(itable32_destroy(t), 102u);
}

// Private covers 2 and 3, yet the private walk also returns reserved 0; it stops before 4. The
// full walk crosses lower table 2, which is absent between 70000 and 200000.
TEST(Itable32, WalkSelectors)
{
	itable32 *t = itable32_create(2, 2);
	for (uint32_t i : {0u, 3u, 4u, 70000u, 200000u})
		ASSERT_EQ(itable32_insert(t, val(i + 1), i), 0);
	std::vector<uint32_t> all, priv;
	uint32_t i;
	for (void *v = itable32_getnext(t, nullptr, &i, ITABLE_WALK_ALL); v;
	     v = itable32_getnext(t, &i, &i, ITABLE_WALK_ALL)) {
		EXPECT_EQ(v, val(i + 1));
		all.push_back(i);
	}
	for (void *v = itable32_getnext(t, nullptr, &i, ITABLE_WALK_PRIVATE); v;
	     v = itable32_getnext(t, &i, &i, ITABLE_WALK_PRIVATE))
		priv.push_back(i);
	EXPECT_EQ(all, (std::vector<uint32_t>{0, 3, 4, 70000, 200000}));
	EXPECT_EQ(priv, (std::vector<uint32_t>{0, 3}));
	EXPECT_EQ(itable32_getnext(t, nullptr, &i, 4), nullptr);
	itable32 *none = itable32_create(0, 0);
	ASSERT_EQ(itable32_insert(none, val(1), 1), 0);
	EXPECT_EQ(itable32_getnext(none, nullptr, &i, ITABLE_WALK_PRIVATE), nullptr);
	itable32_destroy(none);
	itable32_destroy(t);
}

// 3 * 65536 + 9 is 196617, alone in lower table 3. Its removal must drop that table and bring the
// mark from 196618 to 6, one past the remaining entry.
TEST(Itable32, RemoveDropsEmptyLowerTablesAndHighWater)
{
	itable32 *t = itable32_create(0, 0);
	ASSERT_EQ(itable32_insert(t, val(1), 5), 0);
	ASSERT_EQ(itable32_insert(t, val(1), 3 * 65536 + 9), 0);
	EXPECT_EQ(t->hwm, 3u * 65536 + 10);
	itable32_remove(t, 3 * 65536 + 9);
	EXPECT_EQ(t->hwm, 6u);
	EXPECT_EQ(itable16_lookup(t->upper, 3), nullptr);
	itable32_remove(t, 5);
	EXPECT_EQ(t->hwm, 0u);
	EXPECT_EQ(itable32_destroy(t), 0u);
}

// Counting in a span without a lower table reports success but stores nothing. The insert at 2
// makes lower table 0, so the count at 7 is kept and raises the mark to 8.
TEST(Itable32, CountsAndInvalidate)
{
	EXPECT_EQ(itable32_reference_dep(nullptr, 1), ENOENT);
	EXPECT_EQ(itable32_dereference_dep(nullptr, 1), ENOENT);
	EXPECT_EQ(itable32_invalidate(nullptr, 1), 0);
	itable32 *t = itable32_create(0, 0);
	EXPECT_EQ(itable32_reference_dep(t, 65536 * 4 + 1), 0);	// no lower table
	EXPECT_EQ(itable32_lookup(t, 65536 * 4 + 1), nullptr);
	ASSERT_EQ(itable32_insert(t, val(1), 2), 0);
	EXPECT_EQ(itable32_reference_dep(t, 7), 0);
	EXPECT_EQ(itable32_lookup(t, 7), val(1));
	EXPECT_EQ(t->hwm, 8u);
	EXPECT_EQ(itable32_dereference_dep(t, 7), 0);
	EXPECT_EQ(itable32_lookup(t, 7), nullptr);
	EXPECT_EQ(itable32_invalidate(t, 2), 0);
	EXPECT_EQ(itable32_lookup(t, 2), nullptr);
	EXPECT_EQ(itable32_invalidate(t, 2), ENOMEM);
	EXPECT_EQ(itable32_destroy(t), 1u);
}

// The first count is not stored, so private index 0 stays free. The insert at 64 makes the lower
// table, the count at 65 then holds, and the general allocation passes both to reach 66.
TEST(Itable32, DependencyKeepsTablesInStep)
{
	itable32 *objs = itable32_create(0, 64), *refs = itable32_create(0, 64);
	itable32_set_packed(objs, 1);
	ASSERT_EQ(itable32_reference_dep(refs, 0), 0);	// no lower table yet
	ASSERT_EQ(itable32_insert(refs, val(1), 64), 0);
	ASSERT_EQ(itable32_reference_dep(refs, 65), 0);
	uint32_t i;
	ASSERT_EQ(itable32_alloc_with_dep(objs, refs, val(9), &i, ITABLE_RANGE_GENERAL), 0);
	EXPECT_EQ(i, 66u);
	ASSERT_EQ(itable32_alloc_with_dep(objs, refs, val(9), &i, ITABLE_RANGE_PRIVATE), 0);
	EXPECT_EQ(i, 0u);
	itable32_destroy(objs);
	itable32_destroy(refs);
}

TEST(Itable32, FailedLowerTableLeavesTableAsItWas)
{
	itable32 *t = itable32_create(0, 0);
	uint32_t i;
	host_malloc_fail_after(0);
	EXPECT_EQ(itable32_alloc(t, val(1), &i, ITABLE_RANGE_GENERAL), ENOMEM);
	EXPECT_EQ(itable32_insert(t, val(1), 100000), ENOMEM);
	EXPECT_EQ(itable32_replace(t, 100000, val(1)), nullptr);
	host_malloc_fail_after(-1);
	EXPECT_EQ(t->hwm, 0u);
	EXPECT_EQ(itable32_getnext(t, nullptr, &i, ITABLE_WALK_ALL), nullptr);
	EXPECT_EQ(itable32_destroy(t), 0u);
}

// Random operations on a 32-bit table against a map; allocations must
// return a free index of the asked range, the lowest when packed.
TEST(Itable32, ModelCheck)
{
	for (int packed = 0; packed < 2; packed++) {
		std::mt19937 rng(11 + packed);
		const uint32_t R = 0, P = 40, LIMIT = 140000;
		itable32 *t = itable32_create(R, P);
		itable32_set_packed(t, packed);
		itable32_set_maxindex(t, LIMIT);
		// An index below LIMIT is in exactly one of model, marked and unused. A branch that
		// changes the table must move the index between them, or later checks compare with a wrong
		// state.
		std::map<uint32_t, uintptr_t> model;
		std::set<uint32_t> marked;
		// The indices in neither: the model's lowest free index in a
		// range is one look-up, not a walk over the used ones.
		std::set<uint32_t> unused;
		for (uint32_t i = 0; i < LIMIT; i++)
			unused.insert(unused.end(), i);
		auto lowest_free = [&](uint32_t lo, uint32_t hi) {
			auto it = unused.lower_bound(lo);
			return it != unused.end() && *it < hi ? *it : hi;
		};
		for (int op = 0; op < 100000; op++) {
			int what = rng() % 10;
			uint32_t i;
			if (what < 4) {
				bool prv = what == 0;
				uint32_t lo = prv ? R : R + P, hi = prv ? R + P : LIMIT;
				int error = itable32_alloc(t, val(op + 1), &i,
				    prv ? ITABLE_RANGE_PRIVATE : ITABLE_RANGE_GENERAL);
				uint32_t want = lowest_free(lo, hi);
				if (want == hi) {
					ASSERT_EQ(error, ENOMEM);
					continue;
				}
				ASSERT_EQ(error, 0) << "op " << op << " prv " << prv << " want " << want << " hwm " << t->hwm;
				ASSERT_TRUE(i >= lo && i < hi) << i;
				ASSERT_FALSE(model.count(i) || marked.count(i)) << i;
				if (packed && !prv)
					ASSERT_EQ(i, want);
				model[i] = op + 1;
				unused.erase(i);
			} else if (what < 6) {
				// Up to nine past the limit, to meet the refusal. Inserting over a used index
				// replaces its value, while over a marked one it fails.
				i = rng() % (LIMIT + 10);
				int error = itable32_insert(t, val(op + 1), i);
				if (i >= LIMIT)
					ASSERT_EQ(error, EINVAL);
				else if (marked.count(i))
					ASSERT_EQ(error, ENOMEM);
				else {
					ASSERT_EQ(error, 0) << "insert at " << i;
					model[i] = op + 1;
					unused.erase(i);
				}
			} else if (what < 8 && !model.empty()) {
				auto it = model.lower_bound(rng() % LIMIT);
				if (it == model.end())
					it = model.begin();
				itable32_remove(t, it->first);
				unused.insert(it->first);
				model.erase(it);
			} else if (what == 8 && !model.empty()) {
				auto it = model.lower_bound(rng() % LIMIT);
				if (it == model.end())
					continue;
				// A marked index leaves the model but does not join unused, since allocation must
				// not return it. The other three quarters of the tries free the lowest marked
				// index, if there is one.
				if (rng() % 4 == 0) {
					ASSERT_EQ(itable32_invalidate(t, it->first), 0);
					marked.insert(it->first);
					model.erase(it);
				} else if (!marked.empty()) {
					uint32_t m = *marked.begin();
					itable32_remove(t, m);
					marked.erase(m);
					unused.insert(m);
				}
			} else {
				i = rng() % LIMIT;
				auto it = model.find(i);
				ASSERT_EQ(itable32_lookup(t, i),
				    it == model.end() ? nullptr : val(it->second));
				auto nx = model.upper_bound(i);
				uint32_t o;
				void *v = itable32_getnext(t, &i, &o, ITABLE_WALK_ALL);
				if (nx == model.end()) {
					ASSERT_EQ(v, nullptr);
				} else {
					ASSERT_EQ(v, val(nx->second));
					ASSERT_EQ(o, nx->first);
				}
			}
		}
		// Marked indexes hold the mark up too: with 120000 live and 139990 marked as the highest,
		// it is 139991.
		uint32_t expect_hwm = 0;
		if (!model.empty())
			expect_hwm = model.rbegin()->first + 1;
		if (!marked.empty() && *marked.rbegin() + 1 > expect_hwm)
			expect_hwm = *marked.rbegin() + 1;
		EXPECT_EQ(t->hwm, expect_hwm);
		EXPECT_EQ(itable32_destroy(t), model.size() + marked.size());
	}
}

// {low, high} stands for high * 2^32 + low, so {5, 7} comes after {8, 0}. Private indexes are 0 to
// 7, which is why the first general one is 8.
TEST(Itable64, HighWordsAndWalks)
{
	itable64 *t = itable64_create(0, 0, 8, 0);
	itable64_index i, got;
	ASSERT_EQ(itable64_alloc(t, val(1), &i, ITABLE_RANGE_PRIVATE), 0);
	EXPECT_EQ(i.low, 0u);
	EXPECT_EQ(i.high, 0u);
	ASSERT_EQ(itable64_alloc(t, val(2), &i, ITABLE_RANGE_GENERAL), 0);
	EXPECT_EQ(i.low, 8u);
	ASSERT_EQ(itable64_insert(t, val(3), {5, 7}), 0);
	EXPECT_EQ(t->hwm, (uint64_t(7) << 32) + 6);
	EXPECT_EQ(itable64_lookup(t, {5, 7}), val(3));
	EXPECT_EQ(itable64_lookup(t, {5, 6}), nullptr);
	itable64_index after = {8, 0};
	EXPECT_EQ(itable64_getnext(t, &after, &got, ITABLE_WALK_ALL), val(3));
	EXPECT_EQ(got.low, 5u);
	EXPECT_EQ(got.high, 7u);
	EXPECT_EQ(itable64_getnext(t, &got, &got, ITABLE_WALK_ALL), nullptr);
	EXPECT_EQ(itable64_getnext(t, nullptr, &got, ITABLE_WALK_PRIVATE), val(1));
	EXPECT_EQ(itable64_reference_dep(t, {6, 7}), 0);
	EXPECT_EQ(itable64_lookup(t, {6, 7}), val(1));
	EXPECT_EQ(itable64_invalidate(t, {6, 7}), 0);
	EXPECT_EQ(itable64_invalidate(t, {6, 7}), ENOMEM);
	itable64_remove(t, {6, 7});
	itable64_remove(t, {5, 7});
	EXPECT_EQ(t->hwm, 9u);
	EXPECT_EQ(itable64_replace(t, {0, 0}, val(4)), val(1));
	// The limit {100, 1} is exclusive: {99, 1} is the last index that fits, and {0, 2} is past it
	// despite the smaller low word.
	itable64_set_maxindex(t, 100, 1);
	EXPECT_EQ(itable64_insert(t, val(1), {100, 1}), EINVAL);
	EXPECT_EQ(itable64_insert(t, val(1), {0, 2}), EINVAL);
	ASSERT_EQ(itable64_insert(t, val(1), {99, 1}), 0);
	EXPECT_EQ(itable64_destroy(t), 3u);
	EXPECT_EQ(itable64_reference_dep(nullptr, {0, 0}), ENOENT);
}

// Index 0 is free in t but busy in dep, so the lowest index free in both is 1.
TEST(Itable64, PackedAllocationAndDependency)
{
	itable64 *t = itable64_create(0, 0, 0, 0), *dep = itable64_create(0, 0, 0, 0);
	itable64_set_packed(t, 1);
	ASSERT_EQ(itable64_insert(dep, val(1), {0, 0}), 0);
	itable64_index i;
	ASSERT_EQ(itable64_alloc_with_dep(t, dep, val(2), &i, ITABLE_RANGE_GENERAL), 0);
	EXPECT_EQ(i.low, 1u);
	EXPECT_EQ(itable64_alloc(t, val(2), &i, 1), EINVAL);
	itable64_destroy(t);
	itable64_destroy(dep);
}

} // namespace
