// MLD listener over a clock the test moves: the report at join and again
// within ten seconds, the message's form, queries retiming reports,
// another listener's report suppressing ours and the Done, the Done to
// all routers, sources that are not link-local, all-groups mode and the
// input checks.

#include "console_lines.h"
#include "mcast6_fixture.h"

#include "machine/host_console.h"
#include "netinet6/ip6_var.h"
#include "sys/cons.h"
#include "vlx/vlx_ratelimit.h"

namespace mld6_test {

using namespace kernel;
using namespace mcast6test;
using inet6test::console_lines;

class Mld6 : public ::testing::Test {
protected:
	mcast6_link *l = nullptr;
	int64_t bufs = 0;
	void SetUp() override
	{
		l = new mcast6_link("mld6test0");
		bufs = mbufs_live();
	}
	void TearDown() override
	{
		l->take();
		EXPECT_EQ(mbufs_live(), bufs);
		delete l;
	}
	void input(uint8_t type, uint16_t delay, const addr6 &g, const addr6 &src = other_ll,
	    const addr6 &dst = a6({0xff02, 0, 0, 0, 0, 0, 0, 1}))
	{
		mbuf *m = mld_msg(l->iflidx(), type, delay, g, src, dst);
		int off = 40;
		mld6_input(&m, &off, 58);
		EXPECT_EQ(m, nullptr);
	}
	// Moves the clock and runs the callout's work.
	std::vector<sent_pkt> at(uint32_t tenths)
	{
		fake_tenths = tenths;
		mld6_timeout();
		return l->take();
	}
};

TEST_F(Mld6, JoinReportsNowAndAgainWithinTenSeconds)
{
	in6grentry *e = l->join(grp1);
	auto now = l->take();
	ASSERT_EQ(now.size(), 1u);
	const auto &b = now[0].bytes;
	ASSERT_EQ(b.size(), 72u);
	EXPECT_EQ(b[0] >> 4, 6);
	EXPECT_EQ(b[4] << 8 | b[5], 32);
	EXPECT_EQ(b[6], 0) << "hop-by-hop first";
	EXPECT_EQ(b[7], 1) << "hop limit 1";
	EXPECT_EQ(std::memcmp(&b[8], ours_ll.data(), 16), 0) << "from the link-local address";
	EXPECT_EQ(now[0].dst(), grp1);
	const uint8_t hbh[8] = {58, 0, 1, 0, 5, 2, 0, 0};
	EXPECT_EQ(std::memcmp(&b[40], hbh, 8), 0);
	EXPECT_EQ(now[0].type(), MLD_LISTENER_REPORT);
	EXPECT_EQ(now[0].group(), grp1);
	EXPECT_EQ(now[0].nh, l->t->rtb_nh_mcast);
	mbuf *m = make_mbuf(b, 0);
	EXPECT_EQ(in6_cksum(m, 58, 48, 24), 0) << "checksum over the pseudo-header";
	m_freem(m);
	ASSERT_NE(e->ige_time, 0u);
	EXPECT_LT(e->ige_time, 1000u + 100);
	EXPECT_EQ(mld6_next_time, e->ige_time);
	EXPECT_TRUE(at(e->ige_time - 1).empty());
	auto later = at(1099);
	ASSERT_EQ(later.size(), 1u);
	EXPECT_EQ(later[0].type(), MLD_LISTENER_REPORT);
	EXPECT_EQ(e->ige_time, 0u);
	EXPECT_EQ(mld6_next_time, 0u);
	EXPECT_TRUE(at(2000).empty());
	in6_remgroup(e);
}

TEST_F(Mld6, GeneralQueriesRetimeEveryMembership)
{
	in6grentry *e1 = l->join(grp1), *e2 = l->join(grp2);
	at(1100);	// both idle now
	ASSERT_EQ(e1->ige_time, 0u);
	struct {
		uint16_t delay_ms;
		uint32_t latest;	// after now
	} cases[] = {{10000, 100}, {0, 0}, {50, 1}, {1000, 10}};
	uint32_t now = 2000;
	for (auto &c : cases) {
		fake_tenths = now;
		input(MLD_LISTENER_QUERY, c.delay_ms, unspec6);
		for (in6grentry *e : {e1, e2}) {
			EXPECT_GE(e->ige_time, now) << c.delay_ms;
			EXPECT_LE(e->ige_time, now + c.latest) << c.delay_ms;
		}
		EXPECT_EQ(in6_mif_find(l->iflidx())->i6m_idle, 0);
		EXPECT_EQ(at(now + c.latest).size(), 2u) << c.delay_ms;
		now += 1000;
	}
	in6_remgroup(e1);
	in6_remgroup(e2);
}

TEST_F(Mld6, GroupQueriesOnlyBringReportsForward)
{
	in6grentry *e1 = l->join(grp1), *e2 = l->join(grp2);
	l->take();
	uint32_t t1 = e1->ige_time;
	// A query for a group we do not listen to, and one whose bound is
	// later than our timer, change nothing.
	input(MLD_LISTENER_QUERY, 10000, a6({0xff05, 0, 0, 0, 0, 0, 0, 0x42}));
	input(MLD_LISTENER_QUERY, 20000, grp1);
	EXPECT_EQ(e1->ige_time, t1);
	at(1100);
	fake_tenths = 3000;
	input(MLD_LISTENER_QUERY, 200, grp1);
	EXPECT_GE(e1->ige_time, 3001u);
	EXPECT_LE(e1->ige_time, 3002u);
	EXPECT_EQ(e2->ige_time, 0u) << "the other group stays idle";
	auto due = at(3002);
	ASSERT_EQ(due.size(), 1u);
	EXPECT_EQ(due[0].group(), grp1);
	// A unicast group field makes the query malformed.
	input(MLD_LISTENER_QUERY, 200, our_addr);
	EXPECT_EQ(e1->ige_time, 0u);
	in6_remgroup(e1);
	in6_remgroup(e2);
}

TEST_F(Mld6, AnotherListenersReportSuppressesOursAndTheDone)
{
	in6grentry *e = l->join(grp1);
	l->take();
	input(MLD_LISTENER_REPORT, 0, grp1);
	EXPECT_EQ(e->ige_time, 0u);
	EXPECT_EQ(e->ige_state, 1);
	EXPECT_TRUE(at(1100).empty());
	in6_remgroup(e);
	EXPECT_TRUE(l->take().empty()) << "no Done: another listener reported last";
}

TEST_F(Mld6, LeavingAfterOurReportSendsDoneToAllRouters)
{
	in6grentry *e = l->join(grp1);
	l->take();
	in6_remgroup(e);
	auto done = l->take();
	ASSERT_EQ(done.size(), 1u);
	EXPECT_EQ(done[0].type(), MLD_LISTENER_DONE);
	EXPECT_EQ(done[0].dst(), allrouters6);
	EXPECT_EQ(done[0].group(), grp1);
	EXPECT_EQ(in6_mif_find(l->iflidx()), nullptr);
	EXPECT_EQ(in6_ifmulti_active, nullptr);
}

TEST_F(Mld6, OwnReportAndNonLinkLocalSendersChangeNothing)
{
	in6grentry *e = l->join(grp1);
	l->take();
	uint32_t t = e->ige_time;
	input(MLD_LISTENER_REPORT, 0, grp1, our_addr);	// our primary address
	input(MLD_LISTENER_REPORT, 0, grp1, a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 7}));
	input(MLD_LISTENER_QUERY, 0, unspec6, a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 7}));
	EXPECT_EQ(e->ige_time, t);
	EXPECT_EQ(e->ige_state, 0);
	in6_remgroup(e);
}

// Anyone can send from a global address: one line each would let a flood
// fill the console, so the lines are throttled like ND's.
TEST_F(Mld6, LinesAboutNonLinkLocalSendersAreThrottled)
{
	// A throttle that never refills: its first line, then only what the
	// test grants.
	mld6_nonlocal_log_throttle = {0, 0, 0, 10000, 0, 0, 0, 1};
	cninit();
	host_console_clear();
	const char *line = "is not link-local";
	for (uint16_t i = 1; i <= 40; i++)
		input(i % 2 != 0 ? MLD_LISTENER_QUERY : MLD_LISTENER_REPORT, 0,
		    i % 2 != 0 ? unspec6 : grp1, a6({0x2001, 0xdb8, 1, 0, 0, 0, 1, i}));
	EXPECT_EQ(console_lines(line), 1u) << host_console_text();
	// Credit for three more lines: three more, no more.
	mld6_nonlocal_log_throttle.credit = 3000;
	for (uint16_t i = 1; i <= 10; i++)
		input(MLD_LISTENER_QUERY, 0, unspec6, a6({0x2001, 0xdb8, 1, 0, 0, 0, 2, i}));
	EXPECT_EQ(console_lines(line), 4u);
	mld6_nonlocal_log_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;
}

TEST_F(Mld6, AllGroupsModeIsSilentThenReportsEveryGroup)
{
	l->unit.ifl_allgroups6_refs = 1;
	in6grentry *e = l->join(grp1);
	EXPECT_TRUE(l->take().empty());
	EXPECT_EQ(e->ige_time, 0u);
	input(MLD_LISTENER_QUERY, 0, unspec6);
	mld6_ifchange(l->f());
	EXPECT_EQ(e->ige_time, 0u);
	EXPECT_TRUE(at(5000).empty());
	l->unit.ifl_allgroups6_refs = 0;
	mld6_ifchange(l->f());
	auto now = l->take();
	ASSERT_EQ(now.size(), 1u);
	EXPECT_EQ(now[0].type(), MLD_LISTENER_REPORT);
	EXPECT_NE(e->ige_time, 0u);
	l->unit.ifl_allgroups6_refs = 1;
	mld6_ifchange(l->f());
	EXPECT_EQ(e->ige_time, 0u);
	in6_remgroup(e);
	EXPECT_TRUE(l->take().empty()) << "no Done in all-groups mode";
	l->unit.ifl_allgroups6_refs = 0;
}

TEST_F(Mld6, ShortMessagesAreCountedAndFreed)
{
	ip6_pkt p;
	p.nxt = 58;
	p.src = other_ll;
	p.payload.assign(20, 0);
	p.payload[0] = MLD_LISTENER_REPORT;
	uint64_t tooshort = icmp6stat.icp6s_tooshort;
	mbuf *m = make_mbuf(p.bytes(), l->iflidx());
	int off = 40;
	mld6_input(&m, &off, 58);
	EXPECT_EQ(m, nullptr);
	EXPECT_EQ(icmp6stat.icp6s_tooshort, tooshort + 1);
}

TEST_F(Mld6, Icmp6InputHandsReportsToMld)
{
	in6grentry *e = l->join(grp1);
	l->take();
	mbuf *m = mld_msg(l->iflidx(), MLD_LISTENER_REPORT, 0, grp1, other_ll, grp1);
	int off = 40;
	(void)icmp6_input(&m, &off, 58);
	EXPECT_EQ(e->ige_state, 1);
	EXPECT_EQ(e->ige_time, 0u);
	in6_remgroup(e);
}

} // namespace mld6_test
