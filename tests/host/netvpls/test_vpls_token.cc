// Tokens: the index space and its ranges, keys of token routes, the
// unicast token of a family, and the references routes hold on tokens
// and on unit indexes.

#include <vector>

#include "vpls_fixture.h"

#include "netvpls/vpls_token.h"
#include "sys/errno.h"

namespace vplstest {
namespace {

TEST(VplsToken, KeysRoundTrip)
{
	struct row {
		uint32_t token;
		uint8_t kind;
		uint8_t key[3];
	} rows[] = {
		{1, 0, {0x00, 0x00, 0x80}},
		{1, 1, {0x00, 0x00, 0xc0}},
		{65584, 1, {0x80, 0x18, 0x40}},
		{0x1ffff, 0, {0xff, 0xff, 0x80}},
	};
	for (const row &w : rows) {
		uint8_t key[3];
		vpls_token_key(key, w.token, w.kind);
		EXPECT_EQ(std::memcmp(key, w.key, 3), 0) << "token " << w.token;
		EXPECT_EQ(vpls_token_from_key(key), w.token);
	}
}

TEST(VplsToken, RangesAndGivenTokens)
{
	int obj = 0;
	uint32_t priv = 0, gen = 0, given = 0;
	ASSERT_EQ(vpls_token_alloc(&priv, &obj, 0, 0), 0);
	EXPECT_GE(priv, VPLS_TOKEN_RSVD);
	EXPECT_LT(priv, VPLS_TOKEN_GENERAL_MIN);
	ASSERT_EQ(vpls_token_alloc(&gen, &obj, 0, VPLS_TOKEN_GENERAL), 0);
	EXPECT_GE(gen, VPLS_TOKEN_GENERAL_MIN);
	EXPECT_LE(gen, VPLS_TOKEN_MAX);
	ASSERT_EQ(vpls_token_alloc(&given, &obj, 70000, 0), 0);
	EXPECT_EQ(given, 70000u);
	EXPECT_EQ(itable32_lookup(vpls_tokens, 70000), &obj);
	uint32_t beyond = 0;
	EXPECT_NE(vpls_token_alloc(&beyond, &obj, VPLS_TOKEN_MAX + 1, 0), 0);
	for (uint32_t t : {priv, gen, given}) {
		vpls_token_free(t);
		EXPECT_EQ(itable32_lookup(vpls_tokens, t), nullptr);
	}
}

// A route of a VPLS table, as the route code hands it over.
struct route {
	alignas(rt) uint8_t bytes[sizeof(rt) + 8] = {};
	rt *r() { return reinterpret_cast<rt *>(bytes); }
	route(uint16_t plen, uint16_t flags, uint32_t ifindex = 0)
	{
		r()->rt_plen = plen;
		r()->rt_flags = flags;
		r()->rt_ifindex = ifindex;
	}
	static route token(uint32_t tok, uint8_t kind)
	{
		route x(VPLS_TOKEN_PLEN, VPLS_RTF_TOKEN);
		vpls_token_key(x.r()->rt_key, tok, kind);
		return x;
	}
};

TEST(VplsToken, FloodRouteHoldsItsGeneralToken)
{
	int obj = 0;
	uint32_t tok = 0;
	ASSERT_EQ(vpls_token_alloc(&tok, &obj, 0, VPLS_TOKEN_GENERAL), 0);
	ASSERT_GE(tok, VPLS_TOKEN_GENERAL_MIN);
	route flood = route::token(tok, VPLS_TOKEN_KIND_FLOOD);
	vpls_do_rt_based_refs(flood.r(), nullptr);
	vpls_token_free(tok);
	// Held by the route: never handed out while it stays.
	std::vector<uint32_t> taken;
	for (int i = 0; i < 64; i++) {
		uint32_t t = 0;
		ASSERT_EQ(vpls_token_alloc(&t, &obj, 0, VPLS_TOKEN_GENERAL), 0);
		EXPECT_NE(t, tok) << "a referenced token was handed out";
		taken.push_back(t);
	}
	for (uint32_t t : taken)
		vpls_token_free(t);
	vpls_do_rt_based_refs(nullptr, flood.r());
	uint32_t t = 0;
	ASSERT_EQ(vpls_token_alloc(&t, &obj, 0, VPLS_TOKEN_GENERAL), 0);
	EXPECT_EQ(t, tok) << "the lowest free general token after the route went";
	vpls_token_free(t);
}

TEST(VplsToken, UnicastTokenRouteTakesNoReference)
{
	int obj = 0;
	uint32_t tok = 0;
	ASSERT_EQ(vpls_token_alloc(&tok, &obj, 0, VPLS_TOKEN_GENERAL), 0);
	route ucast = route::token(tok, VPLS_TOKEN_KIND_UCAST);
	vpls_do_rt_based_refs(ucast.r(), nullptr);
	EXPECT_EQ(itable32_lookup(vpls_token_refs, tok), nullptr);
	vpls_token_free(tok);
	uint32_t t = 0;
	ASSERT_EQ(vpls_token_alloc(&t, &obj, 0, VPLS_TOKEN_GENERAL), 0);
	EXPECT_EQ(t, tok);
	vpls_token_free(t);
}

uintptr_t
ifl_refs(uint32_t index)
{
	return reinterpret_cast<uintptr_t>(itable32_lookup(iftable_refs, index));
}

TEST(VplsToken, InterfaceReferencesOfRoutes)
{
	const uint32_t idx = 4242;
	route host(32, 0);
	host.r()->rt_key[0] = 0;
	host.r()->rt_key[1] = 0;
	host.r()->rt_key[2] = idx >> 8;
	host.r()->rt_key[3] = idx & 0xff;
	uintptr_t before = ifl_refs(idx);
	vpls_do_rt_based_refs(host.r(), nullptr);
	EXPECT_EQ(ifl_refs(idx), before + 1);
	vpls_do_rt_based_refs(host.r(), host.r());
	EXPECT_EQ(ifl_refs(idx), before + 1) << "a change moves nothing";
	vpls_do_rt_based_refs(nullptr, host.r());
	EXPECT_EQ(ifl_refs(idx), before);

	// MAC routes count only while user-space learning is on.
	route mac(64, 0, idx);
	vpls_do_rt_based_refs(mac.r(), nullptr);
	EXPECT_EQ(ifl_refs(idx), before);
	vpls_user_learning_on = 1;
	vpls_do_rt_based_refs(mac.r(), nullptr);
	EXPECT_EQ(ifl_refs(idx), before + 1);
	vpls_do_rt_based_refs(nullptr, mac.r());
	EXPECT_EQ(ifl_refs(idx), before);
	for (uint32_t bad : {0u, 0xffffffffu}) {
		route none(64, 0, bad);
		vpls_do_rt_based_refs(none.r(), nullptr);
		EXPECT_EQ(ifl_refs(bad), 0u);
	}
	vpls_user_learning_on = 0;
}

TEST(VplsToken, UcastTokenOfFamily)
{
	vrtb *t = make_vrtb();
	vpls_unit u("ge-0/2/0", t->vrtb_rtb.rtb_index);
	EXPECT_EQ(vpls_get_ucast_token(&u.fam), 0u) << "no aux";
	ASSERT_EQ(vpls_iff_aux_op(&u.fam, 1, u.index(), 1), 0);
	vpls_iff_aux_get(u.index())->viff_token = 321;
	EXPECT_EQ(vpls_get_ucast_token(&u.fam), 0u) << "a token without the flag";
	u.fam.iff_flags |= VPLS_IFF_TOKEN;
	EXPECT_EQ(vpls_get_ucast_token(&u.fam), 321u);
	EXPECT_EQ(vpls_iff_aux_op(&u.fam, 3, u.index(), 1), 0);
	EXPECT_EQ(vpls_get_ucast_token(&u.fam), 0u);
}

} // namespace
} // namespace vplstest
