// The handle table: allocation with generations, stale and delayed-free
// lookups, the sweep on a clock the test moves, teardown while handles
// live, and the statistics words the table keeps.

#include "kvr_fixture.h"
#include "netkvr/kvr_handle.h"
#include "sys/errno.h"

namespace kernel {
namespace {

// Checks the handle table through its calls, the events it raises and its statistics words, on a
// clock that moves only when a test moves it. Each case starts with a new table at 1000 s. Freeing
// a handle normally parks it for a delay, and sweep_to advances the clock and runs the sweep that
// finally empties the slot. The table refers to the records in socks, so TearDown removes those
// still live before the table goes, then checks that no table and no used handle is left.
struct KvrHandleTest : KvrFixture {
	kvsock socks[4] = {};

	void SetUp() override
	{
		KvrFixture::SetUp();
		// The setting outlives a table, and some cases leave it at 1, so it is put back on both
		// sides of a case.
		kvr_handle_set_dfree_disable(0);
		ASSERT_EQ(kvr_sys_handle_init(), 0);
	}
	void TearDown() override
	{
		// Whatever a case left live goes, then the table.
		for (kvsock &k : socks) {
			// A record may hold a handle that was freed or whose slot now serves another record;
			// only one that still leads back to this record is removed.
			kvsock *found;
			if (k.kvs_entry.handle != 0 &&
			    kvr_sys_handle_lookup(&k.kvs_entry.handle, &found) == 0 && found == &k)
				kvr_sys_handle_remove(&k.kvs_entry.handle);
		}
		// With a teardown pending, the removal of the last live handle has already destroyed the
		// table, so only a table not yet going is shut down here.
		if (kvr_handles.table != nullptr && !kvr_handles.teardown_pending)
			(void)kvr_sys_handle_uninit();
		EXPECT_EQ(kvr_handles.table, nullptr) << "table left behind";
		EXPECT_EQ(kvr_stats.w[KVRSTAT_HANDLES_IN_USE], 0u);
		kvr_handle_set_dfree_disable(0);
		KvrFixture::TearDown();
	}
	// Runs the sweep at each second from now to until.
	void sweep_to(int32_t until)
	{
		// Steps one second at a time so that no check interval is jumped over. A time already
		// reached does nothing, so this cannot move the clock back.
		while (time_uptime < until) {
			time_uptime++;
			kvr_sys_handle_periodic();
		}
	}
	int lookup(kvr_handle h)
	{
		kvsock *k;
		return kvr_sys_handle_lookup(&h, &k);
	}
};

TEST_F(KvrHandleTest, HandlesCarryTheSlotAndANewGeneration)
{
	kvr_handle a, b;
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[0], &a), 0);
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[1], &b), 0);
	// The upper half is a fixed top byte of 1 over a 24-bit generation, and the lower half names
	// the slot. The generation is raised before use, so a new table starts at 1.
	EXPECT_EQ(a >> 32, 0x01000001u) << "the first handle has generation 1";
	EXPECT_EQ(b >> 32, 0x01000002u);
	EXPECT_NE(kvr_handle_slot(a), kvr_handle_slot(b));
	EXPECT_EQ(socks[0].kvs_entry.handle, a);
	EXPECT_EQ(socks[0].kvs_entry.state, KVR_ENTRY_LIVE);
	kvsock *k;
	ASSERT_EQ(kvr_sys_handle_lookup(&b, &k), 0);
	EXPECT_EQ(k, &socks[1]);
	// The event counts handles in use and names the record by number.
	std::vector<kvr_event> ev = kvr_seen(KVR_EV_HANDLE_ALLOC);
	ASSERT_EQ(ev.size(), 2u);
	EXPECT_EQ(ev[1].kvr_pri_handle, b);
	// kvr_pid carries the number of handles in use, here 2 after the second allocation.
	EXPECT_EQ(ev[1].kvr_pid, 2u);
	EXPECT_EQ(ev[1].kvr_sec_handle, kvr_handle_unknown_glob);
	EXPECT_NE(ev[1].kvr_sock_id, 0u);
	EXPECT_NE(ev[0].kvr_sock_id, ev[1].kvr_sock_id);
	EXPECT_EQ(kvr_stats.w[KVRSTAT_HANDLES_ALLOCATED], 2u);
}

TEST_F(KvrHandleTest, LookupsThatFail)
{
	kvr_handle a;
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[0], &a), 0);
	// Each bad handle is made from the live one by changing one half. Slot 77 was never given out;
	// 0x10000 is the first number past 16 bits and would become slot 0 if it were cut; adding 1 to
	// the upper half keeps the slot but asks for generation 2.
	struct row {
		const char *what;
		kvr_handle h;
		int error;
	} rows[] = {
	    {"live", a, 0},
	    {"unknown", kvr_handle_unknown_glob, EINVAL},
	    {"empty slot", (a & ~0xffffffffull) | 77, ENOENT},
	    {"slot past 16 bits", (a & ~0xffffffffull) | 0x10000, ENOENT},
	    {"other generation", a + (1ull << 32), EBADF},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(lookup(c.h), c.error);
	}
	kvr_sys_handle_remove(&a);
	ASSERT_EQ(kvr_sys_handle_uninit(), 0);
	EXPECT_EQ(lookup(a), EOPNOTSUPP) << "no table";
	kvr_handle b;
	EXPECT_EQ(kvr_sys_handle_alloc(&socks[1], &b), EOPNOTSUPP);
	EXPECT_EQ(kvr_sys_handle_free(&a), EOPNOTSUPP);
	ASSERT_EQ(kvr_sys_handle_init(), 0);
}

// One stale handle gives three answers as its slot moves on: EIDRM while it waits, ENOENT once the
// slot is empty, and EBADF when another record has the slot.
TEST_F(KvrHandleTest, AReleasedHandleIsDelayedFreeThenItsSlotIsReused)
{
	kvr_handle old;
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[0], &old), 0);
	ASSERT_EQ(kvr_sys_handle_free(&old), 0);
	EXPECT_EQ(lookup(old), EIDRM) << "late messages are dropped quietly";
	EXPECT_EQ(kvr_stats.w[KVRSTAT_DFREE_COUNT], 1u);
	EXPECT_EQ(kvr_stats.w[KVRSTAT_HANDLES_IN_USE], 1u) << "the slot is still taken";
	ASSERT_EQ(kvr_seen(KVR_EV_HANDLE_FREE).size(), 1u);
	EXPECT_EQ(kvr_seen(KVR_EV_HANDLE_FREE)[0].kvr_pid, 1u);
	// While the element holds the slot, a new socket gets another one.
	kvr_handle other;
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[1], &other), 0);
	EXPECT_NE(kvr_handle_slot(other), kvr_handle_slot(old));
	// Nothing goes before the delay interval (10 s) has passed...
	sweep_to(1009);
	EXPECT_EQ(lookup(old), EIDRM);
	EXPECT_TRUE(kvr_seen(KVR_EV_HANDLE_REMOVE).empty());
	// ...and it goes at the first sweep (every 5 s) after it.
	sweep_to(1015);
	EXPECT_EQ(lookup(old), ENOENT);
	EXPECT_EQ(kvr_stats.w[KVRSTAT_DFREE_COUNT], 0u);
	ASSERT_EQ(kvr_seen(KVR_EV_HANDLE_REMOVE).size(), 1u);
	// The slot comes back with a new generation: the old handle is stale.
	kvr_handle again;
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[2], &again), 0);
	EXPECT_EQ(kvr_handle_slot(again), kvr_handle_slot(old));
	EXPECT_NE(again, old);
	EXPECT_EQ(lookup(old), EBADF);
}

TEST_F(KvrHandleTest, WithDelayedFreeOffAReleaseEmptiesTheSlotAtOnce)
{
	kvr_handle a, b;
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[0], &a), 0);
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[1], &b), 0);
	ASSERT_EQ(kvr_sys_handle_free(&b), 0);
	// Drops the event raised by freeing b while the delay was still on, so that the last checks
	// see removals alone.
	kvr_events_seen.clear();
	// Turning it off releases what waits.
	kvr_handle_set_dfree_disable(1);
	EXPECT_EQ(lookup(b), ENOENT);
	ASSERT_EQ(kvr_sys_handle_free(&a), 0);
	EXPECT_EQ(lookup(a), ENOENT);
	EXPECT_EQ(kvr_seen(KVR_EV_HANDLE_REMOVE).size(), 2u);
	EXPECT_TRUE(kvr_seen(KVR_EV_HANDLE_FREE).empty()) << "event 1 only";
	EXPECT_EQ(kvr_stats.w[KVRSTAT_HANDLES_RELEASED], 2u);
}

TEST_F(KvrHandleTest, AClockSteppingBackTurnsDelayedFreeOffAndEmptiesTheQueue)
{
	kvr_handle a, b;
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[0], &a), 0);
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[1], &b), 0);
	ASSERT_EQ(kvr_sys_handle_free(&a), 0);
	sweep_to(1002);
	// The sweeps up to 1002 have seen a later time, so 990 reads as a step back. The waiting time
	// of a can no longer be trusted to the clock, and a goes at once instead of after 10 s.
	time_uptime = 990;
	kvr_sys_handle_periodic();
	EXPECT_EQ(kvr_handle_dfree_disable, 1);
	EXPECT_EQ(lookup(a), ENOENT);
	EXPECT_EQ(kvr_stats.w[KVRSTAT_DFREE_COUNT], 0u);
	// It stays off until written back.
	ASSERT_EQ(kvr_sys_handle_free(&b), 0);
	EXPECT_EQ(lookup(b), ENOENT);
}

TEST_F(KvrHandleTest, TheTableOutlivesItsUninitWhileHandlesLive)
{
	kvr_handle a, b;
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[0], &a), 0);
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[1], &b), 0);
	ASSERT_EQ(kvr_sys_handle_free(&b), 0);
	ASSERT_EQ(kvr_sys_handle_uninit(), 0);
	EXPECT_NE(kvr_handles.table, nullptr);
	EXPECT_EQ(kvr_handles.teardown_pending, 1);
	EXPECT_EQ(lookup(b), ENOENT) << "delayed-free elements go at the uninit";
	kvr_handle c;
	EXPECT_EQ(kvr_sys_handle_alloc(&socks[2], &c), EOPNOTSUPP) << "no handles while going";
	EXPECT_EQ(lookup(a), 0) << "the live record stays reachable";
	// A new start keeps the table; the next uninit then waits again.
	ASSERT_EQ(kvr_sys_handle_init(), 0);
	// Starting again cancels the pending teardown but keeps handle a, which is why the next uninit
	// has to wait too.
	EXPECT_EQ(kvr_handles.teardown_pending, 0);
	ASSERT_EQ(kvr_sys_handle_uninit(), 0);
	// The last release destroys it, with no delayed free.
	ASSERT_EQ(kvr_sys_handle_free(&a), 0);
	EXPECT_EQ(kvr_handles.table, nullptr);
	EXPECT_EQ(kvr_handles.teardown_pending, 0);
}

TEST_F(KvrHandleTest, TheGenerationWrapsTo0AfterFfffff)
{
	// Set just below the top to reach the wrap in two allocations: the first takes 0xffffff, the
	// second 0. The top byte stays 1, so the wrap does not carry into it.
	kvr_handles.generation = 0xfffffe;
	kvr_handle a, b;
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[0], &a), 0);
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[1], &b), 0);
	EXPECT_EQ(a >> 32, 0x01ffffffu);
	EXPECT_EQ(b >> 32, 0x01000000u);
	EXPECT_EQ(lookup(b), 0);
}

TEST_F(KvrHandleTest, ClearingStatisticsKeepsTheTablesWords)
{
	kvr_handle a;
	ASSERT_EQ(kvr_sys_handle_alloc(&socks[0], &a), 0);
	ASSERT_EQ(kvr_sys_handle_free(&a), 0);
	// Marks the first and the last word of the range that a clear resets; the words checked
	// further down lie outside it.
	kvr_stats.w[KVRSTAT_FIRST_CLEARED] = 9;
	kvr_stats.w[KVRSTAT_WORDS - 1] = 9;
	kvr_stats_clear();
	EXPECT_EQ(kvr_stats.w[KVRSTAT_FIRST_CLEARED], 0u);
	EXPECT_EQ(kvr_stats.w[KVRSTAT_WORDS - 1], 0u);
	// The freed handle still holds its slot, so both this and the delayed-free count stand at 1.
	// They go down when the element goes, so a clear that zeroed them would upset the count of 0
	// that TearDown expects.
	EXPECT_EQ(kvr_stats.w[KVRSTAT_HANDLES_IN_USE], 1u);
	EXPECT_EQ(kvr_stats.w[KVRSTAT_HANDLES_ALLOCATED], 1u);
	EXPECT_EQ(kvr_stats.w[KVRSTAT_HANDLES_RELEASED], 1u);
	EXPECT_EQ(kvr_stats.w[KVRSTAT_DFREE_COUNT], 1u);
}

TEST_F(KvrHandleTest, IntervalSettingsOutsideTheirRangesAreRefused)
{
	struct row {
		int (*set)(int);
		int v, error;
	} rows[] = {
	    {kvr_handle_set_check_intvl, 0, EINVAL}, {kvr_handle_set_check_intvl, 1, 0},
	    {kvr_handle_set_check_intvl, 60, 0}, {kvr_handle_set_check_intvl, 61, EINVAL},
	    {kvr_handle_set_delay_intvl, 4, EINVAL}, {kvr_handle_set_delay_intvl, 5, 0},
	    {kvr_handle_set_delay_intvl, 120, 0}, {kvr_handle_set_delay_intvl, 121, EINVAL},
	};
	// The rows run in order, and a refused value leaves the setting alone: 61 and 121 come last,
	// so the values read back are the accepted 60 and 120.
	for (const row &c : rows) {
		SCOPED_TRACE(c.v);
		EXPECT_EQ(c.set(c.v), c.error);
	}
	EXPECT_EQ(kvr_handles.check_intvl, 60);
	EXPECT_EQ(kvr_handles.delay_intvl, 120);
}

} // namespace
} // namespace kernel
