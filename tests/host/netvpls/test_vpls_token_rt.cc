// Token routes of a family: added over the family's unicast next hop (a
// CE or core-facing family) or its interface next hop (a VE), only in
// token mode and with a token; moved to another next hop; deleted.

#include "learn_fixture.h"

#include "netvpls/vpls_token.h"
#include "sys/errno.h"

namespace vplstest {
namespace {

rt *
token_route(instance &in, uint32_t token)
{
	uint8_t key[4] = {};
	vpls_token_key(key, token, VPLS_TOKEN_KIND_UCAST);
	return in.t->vrtb_rtb.rtb_ops->rn_find(&in.t->vrtb_rtb, VPLS_TOKEN_PLEN, key, 0, 0, 0, 0);
}

TEST(VplsTokenRoute, AddedOnlyInTokenModeWithAToken)
{
	struct row {
		bool tokens;
		uint32_t token;
		bool route;
	} rows[] = {
		{true, 70001, true},
		{false, 70001, false},
		{true, 0, false},
	};
	for (const row &w : rows) {
		instance in(5000, w.tokens);
		learning_unit ce("ge-3/0/0", in.index());
		ce.aux()->viff_token = w.token;
		ASSERT_EQ(vpls_if_aux_token_ucast_rt_op(&ce.fam, 1), 0);
		EXPECT_EQ(ce.aux()->viff_token_rt != nullptr, w.route);
		if (!w.route)
			continue;
		rt *r = token_route(in, w.token);
		ASSERT_EQ(r, ce.aux()->viff_token_rt);
		EXPECT_EQ(r->rt_type, VPLS_RT_TOKEN);
		EXPECT_EQ(r->rt_flags & VPLS_RTF_TOKEN_ROUTE, VPLS_RTF_TOKEN_ROUTE);
		EXPECT_EQ(r->rt_ifindex, ce.index());
		EXPECT_EQ(r->rt_nh, ce.fam.iff_ext);
		EXPECT_EQ(vpls_if_aux_token_ucast_rt_op(&ce.fam, 3), 0);
		EXPECT_EQ(ce.aux()->viff_token_rt, nullptr);
		EXPECT_EQ(token_route(in, w.token), nullptr);
	}
}

TEST(VplsTokenRoute, VeUsesItsInterfaceNextHop)
{
	instance in(5000, true);
	learning_unit ve("ge-3/0/1", in.index());
	ve.aux()->viff_ce_facing = 0;
	ve.aux()->viff_token = 70002;
	EXPECT_EQ(vpls_if_aux_token_ucast_rt_op(&ve.fam, 1), ENOENT) << "no interface next hop yet";
	rnh *lsp = rnh_alloc(sizeof(rnh));
	lsp->rnh_type = RNH_UNICAST;
	lsp->rnh_flags = RNHF_REFCOUNTED;
	ASSERT_EQ(vpls_iff_set_interface_nh(ve.index(), lsp, 0x10), 0);
	ASSERT_EQ(vpls_if_aux_token_ucast_rt_op(&ve.fam, 1), 0);
	rt *r = token_route(in, 70002);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_nh, lsp);
	EXPECT_TRUE(r->rt_flags & 0x10);
	// A core-facing family asks its own procedures instead.
	learning_unit core("ge-3/0/2", in.index());
	core.aux()->viff_ce_facing = 0;
	core.fam.iff_flags |= VPLS_IFF_CORE;
	core.aux()->viff_token = 70003;
	ASSERT_EQ(vpls_if_aux_token_ucast_rt_op(&core.fam, 1), 0);
	EXPECT_EQ(token_route(in, 70003)->rt_nh, core.fam.iff_ext);
	EXPECT_EQ(vpls_if_aux_token_ucast_rt_op(&core.fam, 4), EINVAL);
	for (learning_unit *u : {&ve, &core})
		EXPECT_EQ(vpls_if_aux_token_ucast_rt_op(&u->fam, 3), 0);
	EXPECT_EQ(in.t->vrtb_rtb.rtb_routes, 1u);
	ASSERT_EQ(vpls_iff_set_interface_nh(ve.index(), nullptr, 0), 0);
}

TEST(VplsTokenRoute, MovedToAnotherNextHop)
{
	instance in(5000, true);
	learning_unit ce("ge-3/0/3", in.index());
	ce.aux()->viff_token = 70004;
	ASSERT_EQ(vpls_if_aux_token_ucast_rt_op(&ce.fam, 1), 0);
	rnh *other = rnh_alloc(sizeof(rnh));
	other->rnh_type = RNH_UNICAST;
	other->rnh_flags = RNHF_REFCOUNTED;
	struct step {
		uint16_t flags;
		bool flag10;
	} steps[] = {{0x10, true}, {0, false}};
	for (const step &s : steps) {
		vpls_fix_token_rts_on_iff(in.t, &ce.fam, other, 2, s.flags);
		rt *r = token_route(in, 70004);
		ASSERT_EQ(r, ce.aux()->viff_token_rt);
		EXPECT_EQ(r->rt_nh, other);
		EXPECT_EQ((r->rt_flags & 0x10) != 0, s.flag10);
		EXPECT_EQ(r->rt_flags & VPLS_RTF_TOKEN_ROUTE, VPLS_RTF_TOKEN_ROUTE);
	}
	// Other ops and missing objects change nothing.
	vpls_fix_token_rts_on_iff(in.t, &ce.fam, nullptr, 1, 0);
	vpls_fix_token_rts_on_iff(nullptr, &ce.fam, nullptr, 3, 0);
	EXPECT_NE(token_route(in, 70004), nullptr);
	vpls_fix_token_rts_on_iff(in.t, &ce.fam, nullptr, 3, 0);
	EXPECT_EQ(token_route(in, 70004), nullptr);
}

} // namespace
} // namespace vplstest
