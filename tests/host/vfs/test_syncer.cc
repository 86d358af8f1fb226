// The syncer's wheel: scheduling clamps the delay, rescheduling moves an
// object without counting it twice, and speed-up requests are capped.

#include <gtest/gtest.h>

#include "vfs_boot.h"
#include "../kern/sysctl_fixture.h"
#include "sys/sysctl.h"

namespace kernel {

namespace {

// The slot bo sits in, or -1.
int
slot_of(bufobj *bo)
{
	for (int i = 0; i < SYNCER_MAXDELAY; i++)
		for (bufobj *b = syncer_workitem_pending[i].first(); b != nullptr;
		    b = synclist::next(b))
			if (b == bo)
				return i;
	return -1;
}

} // namespace

TEST(Syncer, DelaysAreClampedAndRescheduleMoves)
{
	vfs_test_boot();
	bufobj a{}, b{};
	int len0 = syncer_worklist_len;
	int saved_delayno = syncer_delayno;
	syncer_delayno = 5;
	struct {
		bufobj *bo;
		int delay;
		int slot;
		int len;
	} steps[] = {
		{&a, 0, 5, 1},		// the slot visited next
		{&a, 31, 5 + 30, 2 - 1},	// clamped to 30, moved, not counted again
		{&b, 100, (5 + 30) % 32, 2},
		{&b, 29, (5 + 29) % 32, 2},
	};
	for (auto &s : steps) {
		vn_syncer_add_to_worklist(s.bo, s.delay);
		EXPECT_EQ(slot_of(s.bo), s.slot % SYNCER_MAXDELAY);
		EXPECT_EQ(syncer_worklist_len - len0, s.len);
		EXPECT_TRUE(s.bo->bo_flag & BO_ONWORKLST);
	}
	register_static_sysctls_once();
	int len = -1;
	size_t sz = sizeof(len);
	EXPECT_EQ(kernel_sysctlbyname(&thread0, "vfs.worklist_len", &len, &sz, nullptr, 0,
	    nullptr, 0), 0);
	EXPECT_EQ(len, syncer_worklist_len - sync_vnode_count);
	vn_syncer_remove(&a);
	vn_syncer_remove(&b);
	vn_syncer_remove(&b);
	EXPECT_EQ(syncer_worklist_len, len0);
	EXPECT_EQ(slot_of(&a), -1);
	syncer_delayno = saved_delayno;
}

TEST(Syncer, AtMostFifteenRushesArePending)
{
	vfs_test_boot();
	rushjob = 0;
	int granted = 0;
	int requests0 = stat_rush_requests;
	for (int i = 0; i < 20; i++)
		granted += speedup_syncer();
	EXPECT_EQ(granted, 15);
	EXPECT_EQ(rushjob, 15);
	EXPECT_EQ(stat_rush_requests - requests0, 15);
	rushjob = 0;
}

} // namespace kernel
