// An address that moves between units again and again: one route stands
// for it, and the next hop of the unit it left is let go each time.

#include "learn_fixture.h"

namespace vplstest {
namespace {

rnh *
family_nh(learning_unit &u)
{
	return static_cast<rnh *>(u.fam.iff_ext);
}

TEST(VplsLearnChurn, MovesReleaseTheRouteTheyReplace)
{
	instance in;
	learning_unit a("ge-6/1/0", in.index());
	learning_unit b("ge-6/1/1", in.index());
	const mac m(0x51);
	ASSERT_EQ(learn(a, m), 0);
	ASSERT_EQ(learn(b, m), 0);
	ASSERT_EQ(learn(a, m), 0);
	// The family's own reference and the route's.
	const uint32_t with_route = family_nh(a)->rnh_refcnt;
	const uint32_t without = family_nh(b)->rnh_refcnt;
	ASSERT_EQ(with_route, without + 1);
	const uint32_t routes = in.t->vrtb_rtb.rtb_routes;
	for (int i = 0; i < 200; i++) {
		ASSERT_EQ(learn(b, m), 0);
		ASSERT_EQ(learn(a, m), 0);
	}
	EXPECT_EQ(family_nh(a)->rnh_refcnt, with_route);
	EXPECT_EQ(family_nh(b)->rnh_refcnt, without) << "each move kept a route to the unit it left";
	EXPECT_EQ(in.t->vrtb_rtb.rtb_routes, routes);
	rt *r = in.route(m.b);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_nh, family_nh(a));
	EXPECT_EQ(r->rt_ifindex, a.index());
	EXPECT_EQ(a.learnt(), 1u);
	EXPECT_EQ(b.learnt(), 0u);
	EXPECT_EQ(in.aux()->vra_num_learnt, 1);
}

} // namespace
} // namespace vplstest
