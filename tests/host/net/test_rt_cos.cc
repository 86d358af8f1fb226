// Route class-of-service records shared by content and released with the
// last route, the info length, the local-traffic queue, and RED.

#include "net_fixture.h"
#include "net/route/rt_cos.h"
#include "sys/libkern.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "machine/host_mbuf.h"

namespace nettest {
namespace {

// Adds 10.77.third.0/24, so each value of third gives a separate route to attach a record to. The
// result may be null, which the callers check.
rt *
cos_route(rtb *t, uint8_t third)
{
	uint8_t k[4] = {10, 77, third, 0};
	return rt_add(t, 24, k, 0, RT_DAEMON, 0, 0, t->rtb_nh_discard, nullptr);
}

TEST(RouteCos, SharedRecordsIndexesAndErrors)
{
	rtb *t = make_table(2, RTB_INDEX_ANY, "cos");
	ASSERT_NE(t, nullptr);
	rt *r1 = cos_route(t, 1), *r2 = cos_route(t, 2), *r3 = cos_route(t, 3);
	ASSERT_TRUE(r1 && r2 && r3);
	// Listed out of class order on purpose: the queues go in as 5, 7, 2 and must come back as 5,
	// 2, 7.
	const rt_cos_entry three[] = {{0, 0, 5}, {3, 1, 7}, {1, 1, 2}};
	const rt_cos_entry bad_class[] = {{4, 0, 1}};
	const rt_cos_entry bad_prio[] = {{0, 2, 1}};
	// The third field is the wanted index, and 0 lets the code pick one, which is then expected to
	// be nonzero.
	rt_cos_block b = {1, 0x55, 0, three, 3};
	ASSERT_EQ(rt_cos_add_rtdata(r1, &b), 0);
	ASSERT_EQ(rt_cos_add_rtdata(r2, &b), 0);
	auto *d = static_cast<rt_cos_data *>(r1->rt_cosinfo);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(r2->rt_cosinfo, d);
	EXPECT_EQ(d->refcnt, 2u);
	EXPECT_NE(d->index, 0);
	EXPECT_EQ(rt_cos_data_find_by_index(d->index), d);
	rt_cos_entry got[8];
	rt_cos_info info = {};
	info.entries = got;
	// A null info just measures. It gives the same length as the call that fills the entries, so a
	// caller can size its buffer first.
	EXPECT_EQ(rt_cos_fillin_cinfo(d, nullptr), 28);
	EXPECT_EQ(rt_cos_fillin_cinfo(d, &info), 28);
	EXPECT_EQ(info.count, 3u);
	EXPECT_EQ(info.value, 0x55);
	// Class then priority order.
	EXPECT_EQ(got[0].fc, 0);
	EXPECT_EQ(got[1].fc, 1);
	EXPECT_EQ(got[1].lp, 1);
	EXPECT_EQ(got[2].queue, 7);
	struct {
		const char *what;
		rt_cos_block b;
		int want;
	} cases[] = {
	    {"class 4", {1, 1, 0, bad_class, 1}, EINVAL},
	    {"loss priority 2", {1, 1, 0, bad_prio, 1}, EINVAL},
	    {"an index that is taken", {1, 0x66, d->index, three, 3}, EEXIST},
	};
	// A refused block must leave the route as it was, still on the old record and with the count
	// unchanged.
	for (auto &c : cases) {
		EXPECT_EQ(rt_cos_add_rtdata(r1, &c.b), c.want) << c.what;
		EXPECT_EQ(r1->rt_cosinfo, d) << c.what;
		EXPECT_EQ(d->refcnt, 2u) << c.what;
	}
	// A free index of one's choosing; the route moves to it.
	rt_cos_block mine = {1, 0x66, 4000, three, 3};
	ASSERT_EQ(rt_cos_add_rtdata(r3, &mine), 0);
	EXPECT_EQ(static_cast<rt_cos_data *>(r3->rt_cosinfo)->index, 4000);
	// r3 was the sole user of record 4000, so moving it to the shared content frees that record
	// and raises the other's count from 2 to 3.
	ASSERT_EQ(rt_cos_add_rtdata(r3, &b), 0);
	EXPECT_EQ(rt_cos_data_find_by_index(4000), nullptr);
	EXPECT_EQ(d->refcnt, 3u);
	// Saved because the record itself is gone after the last delete, when its index is looked up
	// once more.
	uint16_t idx = d->index;
	rt_cos_delete_rtdata(r1);
	EXPECT_EQ(r1->rt_cosinfo, nullptr);
	rt_cos_delete_rtdata(r2);
	EXPECT_EQ(rt_cos_data_find_by_index(idx), d);
	// r1 and r2 have already given up their holds, so deleting them must not release the record a
	// second time; r3 still needs it.
	rt_delete(t, r1);
	rt_delete(t, r2);
	EXPECT_EQ(rt_cos_data_find_by_index(idx), d);
	rt_delete(t, r3);	// the last route's free releases the record
	EXPECT_EQ(rt_cos_data_find_by_index(idx), nullptr);
	EXPECT_EQ(drop_table(t), 0);
}

TEST(RouteCos, AChangeOfNextHopKeepsTheRoutesData)
{
	rtb *t = make_table(2, RTB_INDEX_ANY, "cos-change");
	ASSERT_NE(t, nullptr);
	rt *r = cos_route(t, 9);
	ASSERT_NE(r, nullptr);
	const rt_cos_entry one[] = {{2, 0, 4}};
	rt_cos_block b = {1, 0x21, 0, one, 1};
	ASSERT_EQ(rt_cos_add_rtdata(r, &b), 0);
	auto *d = static_cast<rt_cos_data *>(r->rt_cosinfo);
	// The record moves to the new route instead of gaining a holder. The count stays at 1, and
	// freeing the old route, whose pointer is now null, releases nothing.
	rt *changed = rt_change(t, r, t->rtb_nh_reject);
	ASSERT_NE(changed, nullptr);
	EXPECT_EQ(changed->rt_cosinfo, d);
	EXPECT_EQ(r->rt_cosinfo, nullptr) << "the old route gives it up";
	rt_free(r);
	EXPECT_EQ(d->refcnt, 1u);
	EXPECT_EQ(rt_cos_data_find_by_index(d->index), d);
	uint16_t idx = d->index;
	rt_delete(t, changed);
	EXPECT_EQ(rt_cos_data_find_by_index(idx), nullptr);
	EXPECT_EQ(drop_table(t), 0);
}

TEST(RouteCos, LocalTrafficQueue)
{
	host_mbuf_boot();
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	lt_output_queue = 3;
	struct {
		int status;
		bool tagged_first;
		// Bit 1 of the status enables the queue and bit 0 the marking. Status 2 yields queue 3 for
		// an unmarked packet, while status 3 marks the packet first and so yields -1.
		int want;
	} cases[] = {{0, false, -1}, {2, false, 3}, {3, false, -1}, {1, false, -1}};
	for (auto &c : cases) {
		lt_feature_status = c.status;
		rnh unicast = {};
		unicast.rnh_type = RNH_UNICAST;
		mbuf *p = m_gethdr(M_DONTWAIT, MT_DATA);
		if (c.status & 1)
			local_traffic_output_features(p, &unicast);	// marked: no queue
		EXPECT_EQ(rt_cos_get_local_output_traffic_queue(p), c.want) << c.status;
		m_freem(p);
	}
	// A local next hop's traffic is not marked.
	lt_feature_status = 3;
	rnh local = {};
	local.rnh_type = RNH_LOCAL;
	local_traffic_output_features(m, &local);
	EXPECT_EQ(rt_cos_get_local_output_traffic_queue(m), 3);
	// Both settings are global and are returned to zero for the tests that follow.
	lt_feature_status = 0;
	lt_output_queue = 0;
	m_freem(m);
}

TEST(Red, InitAverageAndMarks)
{
	arc4_init(nullptr);	// the random source comes up at boot
	uint32_t len = 0;
	red_state s;
	EXPECT_EQ(red_init(&s, nullptr, 0, 4000, 0, 0, 0), EINVAL);
	EXPECT_EQ(red_init(&s, &len, 500, 400, 0, 0, 0), EINVAL);
	// A lower threshold of 0 is replaced by a derived one, 250 for an upper of 4000. The span is
	// then 3750, and 3750 * 8 = 30000 lies between 2^14 and 2^15, hence the shift of 14.
	ASSERT_EQ(red_init(&s, &len, 0, 4000, 0, 0, 9), 0);
	EXPECT_EQ(s.lower, 250u);
	EXPECT_EQ(s.wshift, 0);
	EXPECT_EQ(s.pshift, 14);	// floor(log2(3750 * 8))
	ASSERT_EQ(red_init(&s, &len, 1000, 3000, 16, 10, 0), 0);
	EXPECT_EQ(s.wshift, 4);
	len = 1800;
	// The state reads the queue length through the pointer given to red_init, so setting len is
	// enough, and len must outlive s.
	red_avg(&s);
	EXPECT_EQ(s.avg, 112u);	// 1800 / 16
	len = 0;
	red_avg(&s);
	EXPECT_EQ(s.avg, 105u);	// moves down by (0 - 112) / 16
	// Above the upper threshold of 3000 each packet is marked and the run count is reset to -1; an
	// average of 10 is below the lower one, 1000, and never marks.
	s.avg = 5000;
	EXPECT_EQ(red_mark(&s), 1);
	EXPECT_EQ(s.count, -1);
	s.avg = 10;
	EXPECT_EQ(red_mark(&s), 0);
	// Between the thresholds: each mark ends a run and a fresh random value
	// starts the next, so no two marks share one.
	s.avg = 2500;
	int marks = 0;
	uint32_t decided_by = 0;
	for (int i = 0; i < 20000; i++) {
		// Taken before the call, because a mark replaces s.random; this is the value that decided
		// it.
		uint32_t before = s.random;
		if (red_mark(&s)) {
			if (marks > 0)
				EXPECT_NE(before, decided_by) << "two marks in one run at " << i;
			marks++;
			decided_by = before;
			EXPECT_EQ(s.count, 0);
			EXPECT_NE(s.random, before);
		}
	}
	EXPECT_GT(marks, 0);
	EXPECT_LT(marks, 20000 / 2);
}

} // namespace
} // namespace nettest
