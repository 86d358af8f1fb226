// The IGMP host side over a clock the test moves: reports at join and
// when timers expire, answers to queries, suppression by other hosts'
// reports, version 1 querier fall-back, leaves, all-groups mode and the
// input checks.

#include "mcast_fixture.h"

#include "sys/errno.h"

namespace {

using namespace kernel;
using namespace mcasttest;


class Igmp : public ::testing::Test {
protected:
	rtb *t = nullptr;
	mcast_link *a = nullptr;
	int64_t bufs = 0;
	void SetUp() override
	{
		igmp_setup();
		t = make_ipv4_table(130, "igmp-a");
		ASSERT_NE(t, nullptr);
		a = new mcast_link("igm0", 130, 1);
		bufs = mbufs_live();
	}
	void TearDown() override
	{
		delete a;
		EXPECT_EQ(mbufs_live(), bufs);
		EXPECT_EQ(nettest::drop_table(t), 0);
		igmp_clock = nullptr;
	}
	ingrentry *join(const uint8_t *g)
	{
		ingrentry *e = nullptr;
		EXPECT_EQ(in_addgroup(g, a->ifl(), &e), 0);
		return e;
	}
	void input(uint8_t type, uint8_t code, const uint8_t *g, const uint8_t *src,
	    const uint8_t *dst, bool bad = false)
	{
		igmp_input(igmp_msg(a->ifl(), type, code, g, src, dst, bad), 20);
	}
	// Moves the clock and runs the callout's work.
	void at(uint32_t tenths)
	{
		fake_tenths = tenths;
		igmp_timeout();
	}
	std::vector<igmp_sent> messages()
	{
		std::vector<igmp_sent> v;
		for (auto &s : sent)
			v.push_back(decode(s));
		sent.clear();
		return v;
	}
};

TEST_F(Igmp, JoinReportsNowAndAgainAfterItsDelay)
{
	ingrentry *e = join(g1);
	ASSERT_EQ(sent.size(), 1u);
	const std::vector<uint8_t> &b = sent[0].bytes;
	ASSERT_EQ(b.size(), 32u);
	EXPECT_EQ(b[0], 0x46);
	EXPECT_EQ(b[2] << 8 | b[3], 32);
	EXPECT_EQ(b[8], 1);
	EXPECT_EQ(b[9], 2);
	EXPECT_EQ(std::memcmp(&b[12], a->addr.ifa_addr, 4), 0);
	EXPECT_EQ(std::memcmp(&b[16], g1, 4), 0);
	const uint8_t ra[4] = {148, 4, 0, 0};
	EXPECT_EQ(std::memcmp(&b[20], ra, 4), 0);
	EXPECT_EQ(b[24], IGMP_V2_REPORT);
	EXPECT_EQ(b[25], 0);
	EXPECT_EQ(std::memcmp(&b[28], g1, 4), 0);
	auto fold = [](const uint8_t *p, int n) {
		uint32_t s = 0;
		for (int i = 0; i < n; i += 2)
			s += uint32_t(p[i] << 8 | p[i + 1]);
		s = (s >> 16) + (s & 0xffff);
		return uint16_t((s >> 16) + s);
	};
	EXPECT_EQ(fold(b.data(), 24), 0xffff);
	EXPECT_EQ(fold(b.data() + 24, 8), 0xffff);
	EXPECT_EQ(sent[0].nh, t->rtb_nh_mcast);
	EXPECT_EQ(igmpstat.igps_snd_reports, 1u);
	sent.clear();
	// The repeat comes within 10 seconds.
	ASSERT_NE(e->ige_time, 0u);
	EXPECT_LT(e->ige_time, 1000u + 100);
	EXPECT_NE(igmp_next_time, 0u);
	at(1000 + 100);
	auto m = messages();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].type, IGMP_V2_REPORT);
	EXPECT_EQ(e->ige_time, 0u);
	EXPECT_EQ(in_mif_find(a->ifl())->inm_idle, 1);
	EXPECT_EQ(igmp_next_time, 0u);
	// We reported last: the leave goes to all routers.
	in_remgroup(e);
	m = messages();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].type, IGMP_LEAVE);
	const uint8_t allrouters[4] = {224, 0, 0, 2};
	EXPECT_EQ(std::memcmp(m[0].dst, allrouters, 4), 0);
	EXPECT_EQ(std::memcmp(m[0].group, g1, 4), 0);
}

TEST_F(Igmp, QueriesTimeReportsWithinTheirMaximum)
{
	ingrentry *e1 = join(g1), *e2 = join(g2);
	at(1200);
	messages();
	ASSERT_EQ(e1->ige_time, 0u);
	// General query, 5 seconds.
	input(IGMP_QUERY, 50, zero4, peer4, allhosts4);
	EXPECT_EQ(igmpstat.igps_rcv_queries, 1u);
	for (ingrentry *e : {e1, e2}) {
		EXPECT_GT(e->ige_time, 1200u - 50);
		EXPECT_LE(e->ige_time, 1200u + 50);
	}
	EXPECT_EQ(in_mif_find(a->ifl())->inm_idle, 0);
	at(1250);
	EXPECT_EQ(messages().size(), 2u);
	// Group-specific: a due report stays, a later one is brought in.
	input(IGMP_QUERY, 100, g1, peer4, g1);
	EXPECT_GT(e1->ige_time, 1250u);
	EXPECT_LE(e1->ige_time, 1250u + 100);
	uint32_t due = e1->ige_time;
	input(IGMP_QUERY, 100, g1, peer4, g1);
	EXPECT_EQ(e1->ige_time, due);
	EXPECT_EQ(e2->ige_time, 0u);
	// A query naming a non-group is bad and changes nothing.
	const uint8_t unicast[4] = {10, 1, 1, 1};
	input(IGMP_QUERY, 100, unicast, peer4, allhosts4);
	EXPECT_EQ(igmpstat.igps_rcv_badqueries, 1u);
	EXPECT_EQ(e2->ige_time, 0u);
	in_remgroup(e1);
	in_remgroup(e2);
	messages();
}

TEST_F(Igmp, AnotherHostsReportSuppressesOursAndTheLeave)
{
	ingrentry *e = join(g1);
	messages();
	ASSERT_NE(e->ige_time, 0u);
	input(IGMP_V2_REPORT, 0, g1, peer4, g1);
	EXPECT_EQ(igmpstat.igps_rcv_reports, 1u);
	EXPECT_EQ(igmpstat.igps_rcv_ourreports, 1u);
	EXPECT_EQ(e->ige_time, 0u);
	EXPECT_EQ(e->ige_state, 1);
	at(1200);
	EXPECT_TRUE(messages().empty());
	in_remgroup(e);
	EXPECT_TRUE(messages().empty());
}

TEST_F(Igmp, OwnLoopedReportChangesNothing)
{
	ingrentry *e = join(g1);
	messages();
	uint32_t due = e->ige_time;
	input(IGMP_V2_REPORT, 0, g1, a->addr.ifa_addr, g1);
	EXPECT_EQ(e->ige_time, due);
	EXPECT_EQ(e->ige_state, 0);
	EXPECT_EQ(igmpstat.igps_rcv_ourreports, 0u);
	in_remgroup(e);
	messages();
}

TEST_F(Igmp, VersionOneQuerierWindow)
{
	ingrentry *e1 = join(g1);
	at(1100);
	messages();
	input(IGMP_QUERY, 0, zero4, peer4, allhosts4);
	inifmulti *r = in_mif_find(a->ifl());
	EXPECT_EQ(r->inm_v1_deadline, 1100u + IGMP_V1_QUERIER_TENTHS);
	EXPECT_LE(e1->ige_time, 1100u + 100);
	at(1200);
	auto m = messages();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].type, IGMP_V1_REPORT);
	// Joins in the window report version 1; no leave while it is recorded.
	fake_tenths = 1300;
	ingrentry *e2 = join(g2);
	m = messages();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].type, IGMP_V1_REPORT);
	in_remgroup(e2);
	EXPECT_TRUE(messages().empty());
	// A version 1 query to another address or naming a group is bad.
	input(IGMP_QUERY, 0, zero4, peer4, g1);
	input(IGMP_QUERY, 0, g1, peer4, allhosts4);
	EXPECT_EQ(igmpstat.igps_rcv_badqueries, 2u);
	// Once passed, a join clears it and reports version 2.
	fake_tenths = 1100 + IGMP_V1_QUERIER_TENTHS + 1;
	e2 = join(g2);
	m = messages();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].type, IGMP_V2_REPORT);
	EXPECT_EQ(r->inm_v1_deadline, 0u);
	in_remgroup(e2);
	in_remgroup(e1);
	messages();
}

TEST_F(Igmp, EqualTimesReportInTheOrderTimed)
{
	ingrentry *e1 = join(g1), *e2 = join(g2);
	at(1200);
	messages();
	inifmulti *r = in_mif_find(a->ifl());
	in_remgroup(e1);
	in_remgroup(e2);
	messages();
	e1 = join(g1);
	e2 = join(g2);
	r = in_mif_find(a->ifl());
	// Both due at one time, g2 timed first.
	igmp_entry_unlink(&r->inm_timers, e1);
	igmp_entry_unlink(&r->inm_timers, e2);
	e1->ige_time = e2->ige_time = 1250;
	igmp_timer_insert(r, e2);
	igmp_timer_insert(r, e1);
	messages();
	at(1300);
	auto m = messages();
	ASSERT_EQ(m.size(), 2u);
	EXPECT_EQ(std::memcmp(m[0].group, g2, 4), 0);
	EXPECT_EQ(std::memcmp(m[1].group, g1, 4), 0);
	in_remgroup(e1);
	in_remgroup(e2);
	messages();
}

TEST_F(Igmp, AllGroupsModeIsSilentThenReportsEveryGroup)
{
	ingrentry *e1 = join(g1);
	messages();
	ASSERT_EQ(ip_ifmulticast(t, &a->unit.fam, 1), 0);
	EXPECT_EQ(e1->ige_time, 0u);
	ingrentry *e2 = join(g2);
	EXPECT_TRUE(messages().empty());
	EXPECT_EQ(e2->ige_time, 0u);
	ASSERT_EQ(ip_ifmulticast(t, &a->unit.fam, 3), 0);
	auto m = messages();
	ASSERT_EQ(m.size(), 2u);
	for (auto &x : m)
		EXPECT_EQ(x.type, IGMP_V2_REPORT);
	EXPECT_NE(e1->ige_time, 0u);
	EXPECT_NE(e2->ige_time, 0u);
	in_remgroup(e1);
	in_remgroup(e2);
	messages();
}

TEST_F(Igmp, MalformedInputIsCountedAndDropped)
{
	input(IGMP_V2_REPORT, 0, g1, peer4, g1, true);
	EXPECT_EQ(igmpstat.igps_rcv_badsum, 1u);
	ip_pkt p;
	p.proto = 2;
	p.payload = {0x16, 0, 0};
	igmp_input(make_mbuf(p.bytes(), a->ifl()), 20);
	EXPECT_EQ(igmpstat.igps_rcv_tooshort, 1u);
	// A total length beyond the bytes held.
	p.payload = std::vector<uint8_t>(8, 0);
	p.total = 60;
	igmp_input(make_mbuf(p.bytes(), a->ifl()), 20);
	EXPECT_EQ(igmpstat.igps_rcv_tooshort, 2u);
	EXPECT_EQ(igmpstat.igps_rcv_total, 3u);
	// A report for a group not held, and for a non-group.
	input(IGMP_V2_REPORT, 0, g1, peer4, g1);
	const uint8_t unicast[4] = {10, 1, 1, 1};
	input(IGMP_V2_REPORT, 0, unicast, peer4, g1);
	EXPECT_EQ(igmpstat.igps_rcv_reports, 0u);	// no record on the unit
	ingrentry *e = join(g2);
	input(IGMP_V2_REPORT, 0, unicast, peer4, g1);
	EXPECT_EQ(igmpstat.igps_rcv_reports, 1u);
	EXPECT_EQ(igmpstat.igps_rcv_badreports, 1u);
	in_remgroup(e);
	messages();
}

} // namespace
