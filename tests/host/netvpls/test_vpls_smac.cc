// Static source-MAC routes: added as static records that ageing, moves
// and limits leave alone, replacing a learnt address, and removed again.

#include "learn_fixture.h"

#include "netvpls/vpls_l2addr_msg.h"
#include "netvpls/vpls_token.h"
#include "sys/errno.h"

namespace vplstest {
namespace {

struct smac : ::testing::Test {
	instance in{2};
	learning_unit a{"ge-4/0/0", in.index()};
	learning_unit b{"ge-4/0/1", in.index()};
	int add(const vpls_unit &u, const mac &m, rt **out, uint32_t nh_flags = 0)
	{
		vpls_learn_req rq = {u.unit.ifl_index, 8, m.b};
		return vpls_update_static_smac(&rq, 1, nullptr, out, nh_flags);
	}
	int remove(const vpls_unit &u, const mac &m, rt *r)
	{
		vpls_learn_req rq = {u.unit.ifl_index, 8, m.b};
		return vpls_update_static_smac(&rq, 3, r, nullptr, 0);
	}
};

TEST_F(smac, AddedStaticAndRemoved)
{
	const mac m(1);
	rt *r = nullptr;
	ASSERT_EQ(add(a, m, &r, VPLS_RTF_NHFLAG), 0);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(in.route(m.b), r);
	EXPECT_EQ(r->rt_type, VPLS_RT_STATIC_SMAC);
	EXPECT_EQ(r->rt_flags, VPLS_RTF_STATIC | VPLS_RTF_NHFLAG);
	EXPECT_EQ(a.learnt(), 1u);
	EXPECT_EQ(add(a, m, nullptr), EEXIST) << "a static route is not replaced";
	EXPECT_EQ(learn(b, m), EINVAL) << "nor moved by a frame";
	EXPECT_EQ(remove(a, m, r), 0);
	EXPECT_EQ(in.route(m.b), nullptr);
	EXPECT_EQ(a.learnt(), 0u);
	EXPECT_EQ(in.aux()->vra_num_learnt, 0);
}

TEST_F(smac, ReplacesALearntAddressAndMakesRoomAtTheLimit)
{
	ASSERT_EQ(learn(b, mac(2)), 0);
	ASSERT_EQ(learn(b, mac(3)), 0);	// the table's two places are taken
	rt *r = nullptr;
	ASSERT_EQ(add(a, mac(2), &r), 0) << "the learnt address gives way";
	EXPECT_EQ(r->rt_flags, VPLS_RTF_STATIC);
	EXPECT_EQ(b.learnt(), 1u);
	EXPECT_EQ(a.learnt(), 1u);
	rt *r2 = nullptr;
	ASSERT_EQ(add(a, mac(4), &r2), 0) << "one learnt address aged out for it";
	EXPECT_EQ(in.route(mac(3).b), nullptr);
	EXPECT_EQ(in.aux()->vra_num_learnt, 2);
	EXPECT_EQ(remove(a, mac(2), r), 0);
	EXPECT_EQ(remove(a, mac(4), r2), 0);
}

TEST_F(smac, Refusals)
{
	struct row {
		const char *what;
		int op;
		bool no_family;
		uint16_t len;
		int error;
	} rows[] = {
		{"a change", 2, false, 8, EOPNOTSUPP},
		{"a remove without route", 3, false, 8, EINVAL},
		{"no address", 1, false, 0, EINVAL},
		{"no VPLS family", 1, true, 8, ENOENT},
	};
	const mac m(5);
	for (const row &w : rows) {
		vpls_learn_req rq = {w.no_family ? 0xfff0u : a.index(), w.len, m.b};
		EXPECT_EQ(vpls_update_static_smac(&rq, w.op, nullptr, nullptr, 0), w.error) << w.what;
	}
	EXPECT_EQ(in.route(m.b), nullptr);
	// User-space learning: the daemons install it; nothing here.
	vpls_user_learning_on = 1;
	rt *r = nullptr;
	EXPECT_EQ(add(a, m, &r), 0);
	EXPECT_EQ(r, nullptr);
	EXPECT_EQ(in.route(m.b), nullptr);
	vpls_user_learning_on = 0;
}

} // namespace
} // namespace vplstest
