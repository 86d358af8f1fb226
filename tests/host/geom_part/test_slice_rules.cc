// The slicer's decisions: reconfiguring open slices, conflicting opens of
// overlapping slices, the exclusive hold on the provider below, hot spots
// and the mapping of requests.

#include <gtest/gtest.h>

#include "geom/part/geom_slice_rules.h"

namespace kernel {

namespace {

TEST(SliceRules, OpenSlicesMayGrowButNotShrinkOrMove)
{
	// Slot 0 has one reader and slot 1 is closed, so the same shrink to 10 bytes that slot 1
	// accepts needs G_SLICE_CONFIG_FORCE on slot 0. Index 2 equals the slot count and is refused
	// as out of range.
	g_slice_view s[2] = {{0, 1000, true, 1, 0, 0}, {1000, 1000, true, 0, 0, 0}};
	struct {
		u_int index;
		int how;
		int64_t offset, length;
		int error;
	} cases[] = {
		{0, G_SLICE_CONFIG_SET, 0, 2000, 0},	// larger
		{0, G_SLICE_CONFIG_SET, 0, 999, 16},	// smaller
		{0, G_SLICE_CONFIG_CHECK, 512, 1000, 16},	// moved
		{0, G_SLICE_CONFIG_FORCE, 512, 10, 0},
		{1, G_SLICE_CONFIG_SET, 0, 10, 0},	// closed: anything goes
		{2, G_SLICE_CONFIG_SET, 0, 10, 22},
	};
	for (auto &c : cases)
		EXPECT_EQ(g_slice_config_check(s, 2, c.index, c.how, c.offset, c.length), c.error)
		    << c.index << " " << c.how << " " << c.offset << "+" << c.length;
}

TEST(SliceRules, OverlappingSlicesRefuseWriteAgainstExclusive)
{
	struct {
		const char *what;
		// The trailing three numbers are the read, write and exclusive counts. A slice at 500
		// shares bytes 500 to 999 with the one being opened; a slice at 1000 starts just where
		// that one ends, so its counts don't matter.
		g_slice_view other;
		int dr, dw, de;
		int error;
	} cases[] = {
		{"write while the other is exclusive", {500, 1000, true, 1, 0, 1}, 0, 1, 0, 1},
		{"exclusive while the other writes", {500, 1000, true, 1, 1, 0}, 1, 0, 1, 1},
		{"two readers", {500, 1000, true, 1, 0, 0}, 1, 0, 0, 0},
		{"write beside an exclusive neighbour", {1000, 1000, true, 1, 1, 1}, 1, 1, 1, 0},
		{"unused overlapping slot", {0, 0, true, 1, 1, 1}, 1, 1, 1, 0},
		{"closing is always allowed", {500, 1000, true, 1, 1, 1}, -1, 0, 0, 0},
	};
	for (auto &c : cases) {
		// Slot 0 starts with no opens of its own, so a refusal can only come from the other slot's
		// counts.
		g_slice_view s[2] = {{0, 1000, true, 0, 0, 0}, c.other};
		EXPECT_EQ(g_slice_access_check(s, 2, 0, c.dr, c.dw, c.de), c.error) << c.what;
	}
}

TEST(SliceRules, TheProviderBelowIsHeldExclusivelyWhileAnySliceIsOpen)
{
	// The deltas are passed by pointer and de is rewritten by the call, so they are set afresh
	// before each one. The leading arguments are the counts already held below.
	int dr = 1, dw = 0, de = 0;
	g_slice_consumer_deltas(0, 0, 0, &dr, &dw, &de);	// first open
	EXPECT_EQ(de, 1);
	dr = 1, dw = 0, de = 0;
	g_slice_consumer_deltas(1, 0, 1, &dr, &dw, &de);	// a second open
	EXPECT_EQ(de, 0);
	dr = -1, dw = 0, de = 0;
	g_slice_consumer_deltas(1, 0, 1, &dr, &dw, &de);	// the last close
	EXPECT_EQ(de, -1);
}

TEST(SliceRules, HotSpotsAndRequestMapping)
{
	// After offset and length come the actions for read, delete and write, in that order: the
	// write at 256 yields the first entry's last action.
	g_slice_hot hot[2] = {
		{0, 512, G_SLICE_HOT_ALLOW, G_SLICE_HOT_DENY, G_SLICE_HOT_CALL},
		{4096, 512, G_SLICE_HOT_START, G_SLICE_HOT_ALLOW, G_SLICE_HOT_ALLOW},
	};
	u_int idx = 99;
	EXPECT_EQ(g_slice_hot_action(hot, 2, G_SLICE_READ, 0, 512, &idx), G_SLICE_HOT_ALLOW);
	EXPECT_EQ(g_slice_hot_action(hot, 2, G_SLICE_WRITE, 256, 512, &idx), G_SLICE_HOT_CALL);
	EXPECT_EQ(idx, 0u);
	EXPECT_EQ(g_slice_hot_action(hot, 2, G_SLICE_DELETE, 0, 8192, &idx), G_SLICE_HOT_DENY);
	// The first entry allows reads, which doesn't settle the request: the range also reaches the
	// second entry, whose action and index are returned.
	EXPECT_EQ(g_slice_hot_action(hot, 2, G_SLICE_READ, 0, 8192, &idx), G_SLICE_HOT_START);
	EXPECT_EQ(idx, 1u);
	// Bytes 512 to 4095 lie exactly between the two spots, touching neither.
	EXPECT_EQ(g_slice_hot_action(hot, 2, G_SLICE_WRITE, 512, 3584, &idx), G_SLICE_HOT_ALLOW);

	g_slice_view s = {1 << 20, 4096, true, 0, 0, 0};
	int64_t off, len;
	ASSERT_EQ(g_slice_map(&s, 1024, 8192, &off, &len), 0);
	EXPECT_EQ(off, (1 << 20) + 1024);
	EXPECT_EQ(len, 3072);	// cut at the slice's end
	// An offset past the end is an error, while one exactly at the end maps to zero length.
	EXPECT_EQ(g_slice_map(&s, 4097, 1, &off, &len), 22);
	ASSERT_EQ(g_slice_map(&s, 4096, 512, &off, &len), 0);
	EXPECT_EQ(len, 0);
}

} // namespace

} // namespace kernel
