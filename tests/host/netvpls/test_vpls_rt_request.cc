// MAC routes the daemons install through route requests: the learnt
// records follow them as the VPLS layer's hook in the route core sees
// them, and a route of another table or one flagged as not learnt makes
// none.

#include "learn_fixture.h"

#include "net/route/route.h"
#include "netvpls/vpls_learn.h"
#include "sys/errno.h"

namespace vplstest {
namespace {

struct VplsRouteRequests : ::testing::Test {
	const rt_vpls_hooks *saved = rt_vpls;
	instance in;
	learning_unit a{"ge-7/0/0", in.index()};
	learning_unit b{"ge-7/0/1", in.index()};
	void SetUp() override { rt_vpls = &vpls_rt_hooks; }
	void TearDown() override { rt_vpls = saved; }
	rtb *t() { return &in.t->vrtb_rtb; }
	// A daemon's MAC route to u by the index of u's unicast next hop.
	rt_req request(learning_unit &u, const mac &m, uint16_t flags = 0)
	{
		rnh *nh = nullptr;
		EXPECT_EQ(u.fam.iff_proc->nh_request(&u.fam, 1, RNH_UNICAST, u.index(), nullptr,
		    nullptr, &nh), 0);
		rt_req rq = {};
		rq.plen = VPLS_MAC_PLEN;
		rq.prefix = m.b;
		rq.type = 1;
		rq.nhtype = RNH_UNICAST;
		rq.flags = uint16_t(RTF_NH_BY_INDEX | flags);
		rq.nhindex = nh != nullptr ? nh->rnh_index : 0;
		rq.ifindex = u.index();
		return rq;
	}
	int op(int o, const rt_req &rq, rt **out = nullptr)
	{
		return rt_request(nullptr, t(), o, &rq, nullptr, out, 0, 0, nullptr);
	}
};

TEST_F(VplsRouteRequests, AddMoveDeleteKeepTheLearntRecord)
{
	const mac m(0x51);
	rt_req on_a = request(a, m);
	rt *r = nullptr;
	ASSERT_EQ(op(1, on_a, &r), 0);
	EXPECT_EQ(a.learnt(), 1u);
	EXPECT_EQ(in.route(m.b), r);
	// Replaced by a route to the other unit: the address moves with it.
	rt_req on_b = request(b, m);
	ASSERT_EQ(op(1, on_b, &r), 0);
	EXPECT_EQ(a.learnt(), 0u);
	EXPECT_EQ(b.learnt(), 1u);
	// Deleted: the record goes with the route.
	ASSERT_EQ(op(3, on_b), 0);
	EXPECT_EQ(b.learnt(), 0u);
	EXPECT_EQ(in.aux()->vra_num_learnt, 0);
	EXPECT_EQ(in.route(m.b), nullptr);
}

TEST_F(VplsRouteRequests, RoutesFlaggedNotLearntOrWithoutTheHookMakeNoRecord)
{
	const mac flagged(0x52), unhooked(0x53);
	rt_req rq = request(a, flagged, VPLS_RTF_NOT_LEARNT);
	ASSERT_EQ(op(1, rq), 0);
	EXPECT_EQ(a.learnt(), 0u);
	ASSERT_EQ(op(3, rq), 0);
	rt_vpls = nullptr;
	rt_req plain = request(a, unhooked);
	ASSERT_EQ(op(1, plain), 0);
	EXPECT_EQ(a.learnt(), 0u);
	ASSERT_EQ(op(3, plain), 0);
	// A refused request reaches no hook: nothing learnt, nothing left.
	rt_vpls = &vpls_rt_hooks;
	const mac other(0x54);	// the request points at its key
	rt_req refused = request(a, other);
	refused.type = 0;
	EXPECT_EQ(op(1, refused), EINVAL);
	EXPECT_EQ(a.learnt(), 0u);
}

} // namespace
} // namespace vplstest
