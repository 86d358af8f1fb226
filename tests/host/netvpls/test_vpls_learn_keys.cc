// Addresses of different lengths sharing their first bytes are distinct
// addresses: each keeps its own record and route.

#include "learn_fixture.h"

#include "sys/errno.h"

namespace vplstest {
namespace {

TEST(VplsLearnKeys, LongAddressesSharingAPrefixStayApart)
{
	instance in;
	learning_unit a("ge-7/0/0", in.index());
	learning_unit b("ge-7/0/1", in.index());
	for (uint16_t len : {uint16_t(20), uint16_t(32)}) {
		for (uint16_t other : {uint16_t(24), uint16_t(17), uint16_t(31)}) {
			uint8_t x[32] = {}, y[32] = {};
			for (int i = 0; i < 32; i++)
				x[i] = y[i] = uint8_t(i + 1);
			y[31] ^= 0xff;	// differs only at its end
			vpls_learn_req ra = {a.index(), len, x};
			vpls_learn_req rb = {b.index(), other, y};
			ASSERT_EQ(vpls_learn_l2addr(nullptr, &ra, nullptr), 0);
			ASSERT_EQ(vpls_learn_l2addr(nullptr, &rb, nullptr), 0) << len << " " << other;
			rt *r1 = vpls_l2addr_route(&in.t->vrtb_rtb, len, x);
			rt *r2 = vpls_l2addr_route(&in.t->vrtb_rtb, other, y);
			ASSERT_NE(r1, nullptr);
			ASSERT_NE(r2, nullptr);
			EXPECT_NE(r1, r2) << len << " " << other;
			EXPECT_EQ(a.aux()->viff_learnt_list.head->vla_rt, r1);
			EXPECT_EQ(b.aux()->viff_learnt_list.head->vla_rt, r2);
			EXPECT_EQ(in.t->vrtb_rtb.rtb_routes, 3u);
			ASSERT_EQ(vpls_delete_iff_learnt_routes(&a.fam, -1, false), 0);
			ASSERT_EQ(vpls_delete_iff_learnt_routes(&b.fam, -1, false), 0);
			EXPECT_EQ(in.t->vrtb_rtb.rtb_routes, 1u);
		}
	}
}

} // namespace
} // namespace vplstest
