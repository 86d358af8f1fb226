// Cloned host routes of connected blocks: shared by two blocks, kept idle
// for two minutes, swept, deleted at once, taken back by the route layer,
// rejected on a replicated backup, and the flush of public clones when
// this engine becomes master.

#include "pcb_fixture.h"

#include "../net/net_fixture.h"
#include "netinet/in_rmx.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/time.h"

namespace pcb_rmx_t {

using namespace kernel;
using namespace pcbtest;

rnh *
make_nh(int private_index)
{
	rnh *nh = rnh_alloc2(sizeof(rnh), 0, private_index);
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_flags = RNHF_REFCOUNTED | RNHF_CORE_FREES;
	rnh_attach(nh);
	return nh;
}

size_t
count(const in_rmx_list &l)
{
	size_t n = 0;
	for (in_rmx *c = l.first(); c != nullptr; c = in_rmx_list::next(c))
		n++;
	return n;
}

// A table with routes to 10.70/16 over a public next hop and to 10.71/16
// over a private one, and TCP blocks to use their clones.
struct RmxTest : ::testing::Test {
	rtb *t = make_lr_table(171, "pcb-rmx", 0);
	rnh *pub = make_nh(0), *priv = make_nh(1);
	std::vector<std::pair<rtb *, rt *>> parents;
	pcb_table pt;
	int32_t saved_uptime = time_uptime;
	size_t live0 = count(rmx_livelist), timo0 = count(rmx_timolist);
	int64_t records = inettest::live(M_METRICS);
	RmxTest()
	{
		callout_init(&in_rttimo_callout, CALLOUT_MPSAFE);
		add_parent(t, ip4(10, 70, 0, 0), pub);
		add_parent(t, ip4(10, 71, 0, 0), priv);
	}
	~RmxTest() override
	{
		callout_stop(&in_rttimo_callout);
		in_cleanup_rttimo_list();
		time_uptime += 100000;
		in_rttimo();
		callout_stop(&in_rttimo_callout);
		time_uptime = saved_uptime;
		for (auto &[tb, r] : parents)
			rt_delete(tb, r);
		EXPECT_EQ(nettest::drop_table(t), 0);
		EXPECT_EQ(count(rmx_livelist), live0);
		EXPECT_EQ(count(rmx_timolist), timo0);
		EXPECT_EQ(inettest::live(M_METRICS), records);
	}
	void add_parent(rtb *tb, uint32_t prefix, rnh *nh)
	{
		rt *r = rt_add(tb, 16, reinterpret_cast<const uint8_t *>(&prefix), 0, RT_DAEMON, 0, 0,
		    nh, nullptr);
		ASSERT_NE(r, nullptr);
		parents.push_back({tb, r});
	}
	rt *clone_of(rtb *tb, uint32_t dst)
	{
		return tb->rtb_ops->rn_find(tb, 32, reinterpret_cast<const uint8_t *>(&dst), RT_CLONE, 0,
		    RMX_KIND_PCB, 0);
	}
	rt *use(sock &s, uint32_t dst, rtb *tb = nullptr)
	{
		s.inp->inp_rt = in_rtlookup(s.inp, reinterpret_cast<const uint8_t *>(&dst),
		    tb != nullptr ? tb : t);
		return s.inp->inp_rt;
	}
	static in_rmx *rmx(rt *r) { return reinterpret_cast<in_rmx *>(r->rt_data); }
};

TEST_F(RmxTest, SharedThenIdleThenSwept)
{
	const uint32_t dst = ip4(10, 70, 1, 1);
	sock a(pt, tcp), b(pt, tcp);
	rt *r = use(a, dst);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(use(b, dst), r);
	EXPECT_EQ(r->rt_type, RT_CLONE);
	EXPECT_EQ(r->rt_nh, pub);
	EXPECT_EQ(clone_of(t, dst), r);
	in_rmx *c = rmx(r);
	EXPECT_EQ(c->rmx_refcnt, 2);
	EXPECT_EQ(c->rmx_rt, r);
	EXPECT_EQ(c->rmx_pcbs, a.inp);
	EXPECT_EQ(count(rmx_livelist), live0 + 1);
	// A block that has a clone keeps it.
	EXPECT_EQ(in_rtlookup(a.inp, reinterpret_cast<const uint8_t *>(&dst), t), r);
	EXPECT_EQ(c->rmx_refcnt, 2);

	in_rtfree(a.inp, 0);
	EXPECT_EQ(a.inp->inp_rt, nullptr);
	EXPECT_EQ(c->rmx_refcnt, 1);
	EXPECT_EQ(c->rmx_pcbs, b.inp);
	EXPECT_EQ(c->rmx_expire, 0u);
	in_rtfree(b.inp, 0);
	EXPECT_EQ(count(rmx_livelist), live0);
	EXPECT_EQ(count(rmx_timolist), timo0 + 1);
	EXPECT_EQ(c->rmx_expire, uint32_t(time_uptime) + 120);
	// Connecting again within the two minutes takes it back.
	time_uptime += 60;
	EXPECT_EQ(use(a, dst), r);
	EXPECT_EQ(c->rmx_expire, 0u);
	EXPECT_EQ(count(rmx_timolist), timo0);
	in_rtfree(a.inp, 0);
	uint32_t expiry = c->rmx_expire;
	// Not yet expired: it stays.
	time_uptime = int32_t(expiry - 1);
	in_rttimo();
	EXPECT_EQ(clone_of(t, dst), r);
	// Expired: swept.
	time_uptime = int32_t(expiry);
	in_rttimo();
	EXPECT_EQ(clone_of(t, dst), nullptr);
	EXPECT_EQ(count(rmx_timolist), timo0);
}

TEST_F(RmxTest, ReleasedAtOnce)
{
	const uint32_t dst = ip4(10, 70, 2, 2);
	sock a(pt, tcp), b(pt, tcp);
	rt *r = use(a, dst);
	ASSERT_NE(r, nullptr);
	use(b, dst);
	in_rtfree(a.inp, 1);	// another user is left: the clone stays
	EXPECT_EQ(clone_of(t, dst), r);
	in_rtfree(b.inp, 1);
	EXPECT_EQ(clone_of(t, dst), nullptr);
	EXPECT_EQ(count(rmx_timolist), timo0);
	EXPECT_EQ(count(rmx_livelist), live0);
}

TEST_F(RmxTest, NoCloneForTheAnyAddressOrWithoutATable)
{
	sock a(pt, tcp);
	uint32_t zero = 0;
	EXPECT_EQ(in_rtlookup(a.inp, reinterpret_cast<const uint8_t *>(&zero), t), nullptr);
	EXPECT_EQ(in_rtlookup(a.inp, reinterpret_cast<const uint8_t *>(&zero), nullptr), nullptr);
	in_rtfree(a.inp, 0);	// nothing held: nothing happens
	EXPECT_EQ(count(rmx_livelist), live0);
}

TEST_F(RmxTest, TheRouteLayerTakesTheCloneBack)
{
	const uint32_t dst = ip4(10, 70, 3, 3);
	sock a(pt, tcp), b(pt, tcp);
	rt *r = use(a, dst);
	ASSERT_NE(r, nullptr);
	use(b, dst);
	// The next hop removed while both still hold the clone.
	EXPECT_EQ(tcp_clone_change(t, 3, r, nullptr), 0);
	EXPECT_EQ(a.inp->inp_rt, nullptr);
	EXPECT_EQ(b.inp->inp_rt, nullptr);
	EXPECT_EQ(r->rt_data, nullptr);
	EXPECT_EQ(count(rmx_livelist), live0);
	rt_delete(t, r);
	// Other changes are the route layer's to make.
	EXPECT_EQ(tcp_clone_change(t, 2, r, pub), 0);
}

TEST_F(RmxTest, ABackupRejectsPublicClones)
{
	nettest::as_backup backup;
	sock a(pt, tcp), b(pt, tcp);
	rt *r = use(a, ip4(10, 70, 4, 4));
	ASSERT_NE(r, nullptr);
	rnh *reject = nullptr;
	ASSERT_EQ(rt_table_getnh(t, RNH_REJECT, &reject), 0);
	EXPECT_EQ(r->rt_nh, reject);
	// Over a private next hop the proposed one is installed.
	rt *p = use(b, ip4(10, 71, 4, 4));
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->rt_nh, priv);
	in_rtfree(a.inp, 1);
	in_rtfree(b.inp, 1);
}

TEST_F(RmxTest, TheMastershipFlushKeepsPrivateClones)
{
	rtb *one = rt_table_find(AF_INET_RT, 1);
	ASSERT_NE(one, nullptr);
	add_parent(one, ip4(10, 70, 0, 0), pub);
	const uint32_t d1 = ip4(10, 70, 5, 1), d2 = ip4(10, 70, 5, 2), d3 = ip4(10, 71, 5, 3);
	sock in_one(pt, tcp), public_live(pt, tcp), private_live(pt, tcp), idle_pub(pt, tcp),
	    idle_priv(pt, tcp);
	rt *r1 = use(in_one, d1, one);
	rt *rp = use(public_live, d1);
	rt *rv = use(private_live, d3);
	ASSERT_TRUE(r1 && rp && rv);
	use(idle_pub, d2);
	in_rtfree(idle_pub.inp, 0);
	use(idle_priv, ip4(10, 71, 5, 4));
	in_rtfree(idle_priv.inp, 0);
	ASSERT_EQ(count(rmx_timolist), timo0 + 2);

	EXPECT_EQ(in_pcb_flush_public_clones(&pt.info), 1);
	in_cleanup_rttimo_list();
	EXPECT_EQ(public_live.inp->inp_rt, nullptr);
	EXPECT_EQ(clone_of(t, d1), nullptr);
	EXPECT_EQ(in_one.inp->inp_rt, r1);
	EXPECT_EQ(clone_of(one, d1), r1);
	EXPECT_EQ(private_live.inp->inp_rt, rv);
	EXPECT_EQ(clone_of(t, d2), nullptr);
	EXPECT_NE(clone_of(t, ip4(10, 71, 5, 4)), nullptr);
	EXPECT_EQ(count(rmx_timolist), timo0 + 1);
	// The mastership entry walks TCP's table, which is empty yet.
	rt_cleanup_public_tcp_clones();
	EXPECT_EQ(in_one.inp->inp_rt, r1);
	for (sock *s : {&in_one, &private_live})
		in_rtfree(s->inp, 1);
}

TEST_F(RmxTest, TheSweepComesBackAtTheNextExpiry)
{
	auto due_in = [] { return in_rttimo_callout.c_time - ticks; };
	if (timo0 == 0) {
		in_rttimo();	// nothing waits: the full period
		EXPECT_LE(due_in(), 120 * hz);
		EXPECT_GT(due_in(), 119 * hz);
	}
	sock a(pt, tcp);
	ASSERT_NE(use(a, ip4(10, 70, 6, 6)), nullptr);
	in_rtfree(a.inp, 0);
	time_uptime += 90;
	in_rttimo();
	EXPECT_LE(due_in(), 30 * hz);
	EXPECT_GT(due_in(), 29 * hz);
}

} // namespace pcb_rmx_t
