// MAC routes the daemons install: the learnt records follow them.

#include "learn_fixture.h"

#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_token.h"
#include "sys/errno.h"

namespace vplstest {
namespace {

struct DaemonRoutes : ::testing::Test {
	instance in;
	learning_unit a{"ge-6/0/0", in.index()};
	learning_unit b{"ge-6/0/1", in.index()};
	rtb *t() { return &in.t->vrtb_rtb; }
	rt *add(learning_unit &u, const mac &m, uint32_t ifindex)
	{
		rnh *nh = nullptr;
		EXPECT_EQ(u.fam.iff_proc->nh_request(&u.fam, 1, RNH_UNICAST, u.index(), nullptr,
		    nullptr, &nh), 0);
		return rt_add(t(), VPLS_MAC_PLEN, m.b, 0, VPLS_RT_LEARNT, ifindex, 0, nh, nullptr);
	}
};

TEST_F(DaemonRoutes, AddMoveDelete)
{
	rt *r = add(a, mac(1), a.index());
	ASSERT_NE(r, nullptr);
	ASSERT_EQ(update_vpls_learning(t(), 1, r, nullptr), 0);
	EXPECT_EQ(a.learnt(), 1u);
	EXPECT_EQ(update_vpls_learning(t(), 1, r, nullptr), EEXIST);
	// The same unit: the record takes the new route; another unit: a move.
	EXPECT_EQ(update_vpls_learning(t(), 2, r, r), 0);
	EXPECT_EQ(a.learnt(), 1u);
	rt_change_ifindex(r, b.index());
	EXPECT_EQ(update_vpls_learning(t(), 2, r, r), 0);
	EXPECT_EQ(a.learnt(), 0u);
	EXPECT_EQ(b.learnt(), 1u);
	// The delete forgets the record but leaves the route to its owner.
	EXPECT_EQ(update_vpls_learning(t(), 3, r, nullptr), 0);
	EXPECT_EQ(b.learnt(), 0u);
	EXPECT_EQ(in.aux()->vra_num_learnt, 0);
	EXPECT_EQ(in.route(mac(1).b), r);
	rt_delete(t(), r);
}

TEST_F(DaemonRoutes, Refusals)
{
	rt *known = add(a, mac(2), a.index());
	rt *unknown = add(a, mac(3), a.index());
	rt *no_unit = add(a, mac(4), 0);
	ASSERT_TRUE(known && unknown && no_unit);
	ASSERT_EQ(update_vpls_learning(t(), 1, known, nullptr), 0);
	struct row {
		int op;
		rt *route;
		int error;
	};
	const row rows[] = {
		{2, unknown, ENOENT},
		{3, unknown, ENOENT},
		{1, no_unit, EINVAL},
		{9, known, EOPNOTSUPP},
		{1, nullptr, ENOENT},
	};
	for (const row &r : rows)
		EXPECT_EQ(update_vpls_learning(t(), r.op, r.route, nullptr), r.error) << r.op;
	rtb other = {};
	other.rtb_index = 0xfff1;
	EXPECT_EQ(update_vpls_learning(&other, 1, unknown, nullptr), ENOENT);
	// While user-space learning is on the daemons keep their own count.
	vpls_user_learning_on = 1;
	EXPECT_EQ(update_vpls_learning(t(), 1, unknown, nullptr), 0);
	vpls_user_learning_on = 0;
	EXPECT_EQ(a.learnt(), 1u);
	EXPECT_EQ(update_vpls_learning(t(), 3, known, nullptr), 0);
	for (rt *r : {known, unknown, no_unit})
		rt_delete(t(), r);
}

} // namespace
} // namespace vplstest
