// The acknowledgement region: its free list, the life of an entry, what the
// user's mapping shows of it, the acknowledgement filter's count, the
// release sysctl's checks, and the per-user bound.

#include "kq_fixture.h"
#include "ifjournal/rtsock_ifstate.h"
#include "sys/kuackmem.h"
#include "vm/kuackmem_region.h"

namespace kernel {

namespace {

class Kuackmem : public KqTest {
protected:
	void SetUp() override
	{
		KqTest::SetUp();
		static bool once;
		if (!once) {
			once = true;
			mtx_init(&kuackmem_mtx, "kuackmem", nullptr, MTX_DEF);
			kuackmem_hook_init(nullptr);
		}
		region = static_cast<char *>(aligned_alloc(4096, KUACKMEM_SIZE));
		memset(region, 0xa5, KUACKMEM_SIZE);
		rec = new kuack_region{};
		ASSERT_EQ(kuackmem_install(&proc0, nullptr, vm_offset_t(region), rec), 0);
	}
	void TearDown() override
	{
		delete kuackmem_uninstall(&proc0);
		::free(region);
		KqTest::TearDown();
	}
	kuackmem_ackentry *entry(int index)
	{
		return reinterpret_cast<kuackmem_ackentry *>(region) + index;
	}

	char *region = nullptr;
	kuack_region *rec = nullptr;
	// The records the cases hand the region: they outlive it, since the
	// region keeps the address of each record an entry waits for and
	// clears its offset when the region goes.
	rts_ifstate kept[3] = {};
};

TEST_F(Kuackmem, TheFreeListRunsDownFromTheLastEntry)
{
	EXPECT_TRUE(proc_needs_ack(&proc0));
	EXPECT_FALSE(proc_needs_ack(nullptr));
	EXPECT_EQ(entry(0)->state, KUACK_RESERVED);
	EXPECT_EQ(entry(0)->next_free, 0);
	EXPECT_EQ(proc0.p_ackfree, entry(8191));
	const struct { int index; uint16_t next; } cases[] = {
		{8191, 0xfff0}, {8190, 0xffe8}, {2, 8}, {1, 0}};
	for (auto c : cases) {
		EXPECT_EQ(entry(c.index)->state, KUACK_FREE);
		EXPECT_EQ(entry(c.index)->next_free, c.next) << c.index;
		EXPECT_EQ(entry(c.index)->ifstate, 0u);
	}
	// Entries go out from the head, 8191 first.
	EXPECT_EQ(kuackmem_ackentry_take(&proc0), 0xfff8);
	EXPECT_EQ(kuackmem_ackentry_take(&proc0), 0xfff0);
	EXPECT_EQ(entry(8191)->state, KUACK_TAKEN);
	EXPECT_EQ(proc0.p_ackfree, entry(8189));
	// A second region is refused, the first is kept.
	kuack_region other{};
	EXPECT_EQ(kuackmem_install(&proc0, nullptr, vm_offset_t(region), &other), EINVAL);
	EXPECT_EQ(entry(8191)->state, KUACK_TAKEN);
}

TEST_F(Kuackmem, AnEntryIsAcknowledgedWithoutShowingTheRecord)
{
	ASSERT_EQ(change(kev(0, EVFILT_ACK, EV_ADD)), 0);
	EXPECT_TRUE(collect().empty());
	rts_ifstate &record = kept[0];
	uint16_t off = kuackmem_ackentry_take(&proc0);
	EXPECT_EQ(kuackmem_ackentry_set_await(&proc0, 0, &record), EINVAL);
	EXPECT_EQ(kuackmem_ackentry_set_await(&proc0, uint16_t(off + 3), &record), EINVAL);
	ASSERT_EQ(kuackmem_ackentry_set_await(&proc0, off, &record), 0);
	EXPECT_EQ(kuackmem_ackentry_set_await(&proc0, off, &record), EINVAL);	// not taken any more
	EXPECT_EQ(entry(off / 8)->state, KUACK_AWAITING);
	EXPECT_EQ(entry(off / 8)->ifstate, 0u);	// no kernel address in user memory
	EXPECT_EQ(rec->refs[off / 8], &record);

	// The queue's notifier acknowledges it for the process that asked.
	record.ifs_ident.pid = uint32_t(proc0.p_pid);
	record.ifs_ident.ack_offset = off;
	ASSERT_NE(rts_ifstate_ack_notify_hook, nullptr);
	rts_ifstate_ack_notify_hook(&record);
	EXPECT_EQ(entry(off / 8)->state, KUACK_ACKED);
	// The record keeps its entry until the daemon releases it.
	EXPECT_EQ(rec->refs[off / 8], &record);
	rts_ifstate_ack_notify_hook(&record);	// a second notice changes nothing
	auto ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].data, 1);
	uint32_t ix = off / 8;
	ASSERT_EQ(kuackmem_release(&proc0, &ix, 1), 0);
	EXPECT_EQ(rec->refs[off / 8], nullptr);
	EXPECT_EQ(record.ifs_ident.ack_offset, 0);
	EXPECT_EQ(change(kev(0, EVFILT_ACK, EV_DELETE)), 0);
}

TEST_F(Kuackmem, TheFilterCountsAcknowledgementsLessReleases)
{
	const struct {
		u_short flags;
		std::vector<long> hints;
		intptr_t data;	// delivered count, 0: nothing delivered
	} cases[] = {
		{EV_ADD, {NOTE_ACK | 1, NOTE_ACK | 1, NOTE_ACK | 1}, 3},
		{EV_ADD, {NOTE_ACK | 1, NOTE_ACK | 1, NOTE_ACK | 0xffff}, 1},	// one released
		{EV_ADD, {NOTE_ACK | 2, NOTE_ACK | 0xfffe}, 0},
		{EV_ADD, {NOTE_ACK | 1, NOTE_ACK | 0xfff0}, 0},	// never below zero
		{EV_ADD | EV_CLEAR, {NOTE_ACK | 2, NOTE_ACK | 0xffff}, 2},	// releases ignored
		{EV_ADD, {NOTE_SIGNAL | 1, long(NOTE_EXIT)}, 0},	// other hints mean nothing
	};
	for (const auto &c : cases) {
		ASSERT_EQ(change(kev(0, EVFILT_ACK, c.flags)), 0);
		for (long h : c.hints)
			knote(proc0.p_klist, h, 0);
		auto ev = collect();
		EXPECT_EQ(ev.empty() ? 0 : ev[0].data, c.data);
		ASSERT_EQ(change(kev(0, EVFILT_ACK, EV_DELETE)), 0);
	}
}

TEST_F(Kuackmem, ReleasingEntries)
{
	ASSERT_EQ(change(kev(0, EVFILT_ACK, EV_ADD)), 0);
	rts_ifstate &record = kept[0];
	uint16_t a = kuackmem_ackentry_take(&proc0), b = kuackmem_ackentry_take(&proc0);
	ASSERT_EQ(kuackmem_ackentry_set_await(&proc0, a, &record), 0);
	ASSERT_EQ(kuackmem_ackentry_set_await(&proc0, b, &record), 0);
	kuackmem_ackentry_ack(&proc0, a);
	// Bad index lists change nothing.
	const struct { std::vector<uint32_t> idx; int error; } bad[] = {
		{{0}, EINVAL}, {{8192}, EINVAL}, {{uint32_t(a / 8), uint32_t(b / 8)}, EBUSY}};
	for (const auto &c : bad) {
		EXPECT_EQ(kuackmem_release(&proc0, c.idx.data(), int(c.idx.size())), c.error);
		EXPECT_EQ(entry(a / 8)->state, KUACK_ACKED);
	}
	uint32_t ia = a / 8;
	ASSERT_EQ(kuackmem_release(&proc0, &ia, 1), 0);
	EXPECT_EQ(entry(ia)->state, KUACK_FREE);
	EXPECT_EQ(proc0.p_ackfree, entry(ia));	// handed out again first
	auto ev = collect();
	EXPECT_TRUE(ev.empty());	// one acknowledged, one released
	// At exit the records still awaited are let go.
	record.ifs_ident.ack_offset = b;
	clean_ack_mem(&proc0);
	EXPECT_EQ(rec->refs[b / 8], nullptr);
	EXPECT_EQ(record.ifs_ident.ack_offset, 0);
	EXPECT_EQ(change(kev(0, EVFILT_ACK, EV_DELETE)), 0);
}

TEST_F(Kuackmem, ARequestGivesItsRecordOneEntry)
{
	ku_ack_stats_t before = ku_ack_stats;
	rts_ifstate &a = kept[0], &b = kept[1];
	a.ifs_ident.pid = b.ifs_ident.pid = uint32_t(proc0.p_pid);
	ASSERT_EQ(set_ack_expected(&proc0, &a), 0);
	EXPECT_EQ(a.ifs_ident.ack_offset, 0xfff8);
	EXPECT_EQ(entry(8191)->state, KUACK_AWAITING);
	EXPECT_EQ(ifstate_ack_index_get(&a.ifs_ident), 8191);
	EXPECT_EQ(ifstate_ack_index_get(&b.ifs_ident), 0);
	// A record that has an entry takes no second one.
	ASSERT_EQ(set_ack_expected(&proc0, &a), 0);
	EXPECT_EQ(a.ifs_ident.ack_offset, 0xfff8);
	EXPECT_EQ(entry(8190)->state, KUACK_FREE);
	EXPECT_EQ(ku_ack_stats.ku_acks_req, before.ku_acks_req + 1);
	EXPECT_EQ(ku_ack_stats.ku_acks_ind_sent, before.ku_acks_ind_sent + 1);
	// With every entry taken the request goes on without one.
	while (kuackmem_ackentry_take(&proc0) != 0) {
	}
	EXPECT_TRUE(kuackmem_ackentry_alloc_check(&proc0));
	EXPECT_EQ(set_ack_expected(&proc0, &b), 2);
	EXPECT_EQ(b.ifs_ident.ack_offset, 0);
}

TEST_F(Kuackmem, APendingClientHoldsTheAcknowledgement)
{
	rts_ifstate &record = kept[0];
	record.ifs_ident.pid = uint32_t(proc0.p_pid);
	ASSERT_EQ(set_ack_expected(&proc0, &record), 0);
	record.rts_ifs_ops.chg = 1;	// one client still to take the change
	rts_ifstate_ack_notify_hook(&record);
	EXPECT_EQ(entry(8191)->state, KUACK_AWAITING);
	record.rts_ifs_ops.chg = 0;
	rts_ifstate_ack_notify_hook(&record);
	EXPECT_EQ(entry(8191)->state, KUACK_ACKED);
}

TEST_F(Kuackmem, StateErrorsAreCountedAndChangeNothing)
{
	rts_ifstate &record = kept[0];
	record.ifs_ident.pid = uint32_t(proc0.p_pid);
	ASSERT_EQ(set_ack_expected(&proc0, &record), 0);
	u_int errors = ku_ack_stats.ku_acks_errors;
	// Releasing an entry still awaited is refused; the entry stays.
	uint32_t ix = 8191;
	EXPECT_EQ(kuackmem_release(&proc0, &ix, 1), EBUSY);
	EXPECT_EQ(entry(8191)->state, KUACK_AWAITING);
	EXPECT_EQ(record.ifs_ident.ack_offset, 0xfff8);
	// Acknowledging an entry never handed out.
	kuackmem_ackentry_ack(&proc0, 8 * 5);
	EXPECT_EQ(entry(5)->state, KUACK_FREE);
	EXPECT_EQ(ku_ack_stats.ku_acks_errors, errors + 2);
	// An update for a process without a region is refused.
	proc other{};
	EXPECT_EQ(kuackmem_ackentry_set_await(&other, 0xfff0, &record), EINVAL);
	EXPECT_EQ(kuackmem_release(&other, &ix, 1), EINVAL);
	EXPECT_TRUE(kuackmem_ackentry_alloc_check(&other));
}

TEST_F(Kuackmem, ADeletedRecordLetsItsEntryGoAcknowledged)
{
	ASSERT_EQ(change(kev(0, EVFILT_ACK, EV_ADD)), 0);
	rts_ifstate &record = kept[0];
	record.ifs_ident.pid = uint32_t(proc0.p_pid);
	ASSERT_EQ(set_ack_expected(&proc0, &record), 0);
	u_int dels = ku_ack_stats.ku_acks_del;
	ku_ackentry_clear(&record);
	EXPECT_EQ(record.ifs_ident.ack_offset, 0);
	EXPECT_EQ(entry(8191)->state, KUACK_ACKED);
	EXPECT_EQ(rec->refs[8191], nullptr);
	EXPECT_EQ(ku_ack_stats.ku_acks_del, dels + 1);
	auto ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].data, 1);
	ku_ackentry_clear(&record);	// nothing left to clear
	EXPECT_EQ(ku_ack_stats.ku_acks_del, dels + 1);
	EXPECT_EQ(change(kev(0, EVFILT_ACK, EV_DELETE)), 0);
}

TEST_F(Kuackmem, TheWatcherCountsThreeAndThenNone)
{
	ASSERT_EQ(change(kev(0, EVFILT_ACK, EV_ADD)), 0);
	rts_ifstate (&records)[3] = kept;
	uint32_t idx[3];
	for (int i = 0; i < 3; i++) {
		records[i].ifs_ident.pid = uint32_t(proc0.p_pid);
		ASSERT_EQ(set_ack_expected(&proc0, &records[i]), 0);
		idx[i] = ifstate_ack_index_get(&records[i].ifs_ident);
		rts_ifstate_ack_notify_hook(&records[i]);
		rts_ifstate_ack_notify_hook(&records[i]);	// acknowledged once only
	}
	auto ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].data, 3);
	ASSERT_EQ(kuackmem_release(&proc0, idx, 3), 0);
	EXPECT_TRUE(collect().empty());
	for (auto &r : records)
		EXPECT_EQ(r.ifs_ident.ack_offset, 0);
	EXPECT_EQ(change(kev(0, EVFILT_ACK, EV_DELETE)), 0);
}

TEST_F(Kuackmem, OneUserHoldsABoundedNumberOfRegions)
{
	uidinfo *ui = uifind(4242);
	std::vector<proc> procs(size_t(kuackmem_peruser_max) + 1);
	std::vector<kuack_region> recs(procs.size());
	std::vector<char> mem(KUACKMEM_SIZE);
	for (int i = 0; i < kuackmem_peruser_max; i++)
		ASSERT_EQ(kuackmem_install(&procs[size_t(i)], ui, vm_offset_t(mem.data()),
		    &recs[size_t(i)]), 0);
	proc &last = procs.back();
	EXPECT_EQ(kuackmem_install(&last, ui, vm_offset_t(mem.data()), &recs.back()), ENOMEM);
	EXPECT_EQ(last.p_ack_base, nullptr);
	// Another user is not affected.
	kuack_region spare{};
	uidinfo *other = uifind(4243);
	ASSERT_EQ(kuackmem_install(&last, other, vm_offset_t(mem.data()), &spare), 0);
	EXPECT_EQ(kuackmem_uninstall(&last), &spare);
	uifree(other);
	for (size_t i = 0; i + 1 < procs.size(); i++) {
		kuack_region *r = kuackmem_uninstall(&procs[i]);
		ASSERT_EQ(r, &recs[i]);
		uifree(r->ui);
	}
	uifree(ui);
}

} // namespace

} // namespace kernel
