// The table aux: created and deleted with its table, found by index, the
// flags copied from the table flag word, the learnt tree only outside
// token mode, the platform token allocator's veto, and the bridge tag.

#include <cstring>
#include <vector>

#include "vpls_fixture.h"

#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/if/if_pfe_vpls.h"
#include "netvpls/vpls_msg_attr.h"
#include "netvpls/vpls_token.h"
#include "sys/errno.h"

namespace vplstest {
namespace {

// Walks the aux through its life by op code: 1 creates, 3 deletes, and 2 is refused even while an
// aux exists. A second create gives EEXIST and a second delete ENOENT. Tests that create an aux
// have to delete it again, since the walk test below counts whatever the global index holds.
TEST(VplsRtbAux, CreateFindDelete)
{
	vrtb *t = make_vrtb();
	rtb *r = &t->vrtb_rtb;
	ASSERT_EQ(get_vpls_rtb_aux(r->rtb_index), nullptr);
	ASSERT_EQ(vpls_rtb_aux_op(r, 1), 0);
	vpls_rtb_aux *a = get_vpls_rtb_aux(r->rtb_index);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(vra_index(a), r->rtb_index);
	EXPECT_STREQ(a->vra_name, r->rtb_name);
	EXPECT_EQ(a->vra_max_learnt, 5000);
	EXPECT_EQ(vpls_rtb_aux_op(r, 1), EEXIST);
	EXPECT_EQ(vpls_rtb_aux_op(r, 2), EINVAL);
	EXPECT_EQ(vpls_rtb_aux_op(r, 3), 0);
	EXPECT_EQ(get_vpls_rtb_aux(r->rtb_index), nullptr);
	EXPECT_EQ(vpls_rtb_aux_op(r, 3), ENOENT);
}

TEST(VplsRtbAux, OtherFamilyRefused)
{
	rtb other = {};
	other.rtb_af = 2;
	other.rtb_index = 77;
	// Refused on the family alone, as a null table is; the lookup of 77 then shows that the
	// refused create entered nothing.
	EXPECT_EQ(vpls_rtb_aux_op(&other, 1), EINVAL);
	EXPECT_EQ(vpls_rtb_aux_op(nullptr, 1), EINVAL);
	EXPECT_EQ(get_vpls_rtb_aux(77), nullptr);
}

TEST(VplsRtbAux, FlagsFromTableFlagWord)
{
	// Bit 0x1 and bit 0x20 map to their flags independently of each other, and 0x8, 0x10 and 0x40
	// must set none. The flags are compared for equality, so a stray VRTB_TOKENS would fail as
	// well: no platform allocator is hooked in here.
	struct row {
		uint16_t options;
		uint32_t flags;
	} rows[] = {
		{0, 0},
		{0x1, VRTB_CORE_IFLS},
		{0x20, VRTB_RE_FLOOD},
		{0x21, VRTB_CORE_IFLS | VRTB_RE_FLOOD},
		{0x8 | 0x10 | 0x40, 0},
	};
	for (const row &w : rows) {
		vrtb *t = make_vrtb(w.options);
		ASSERT_EQ(vpls_rtb_aux_op(&t->vrtb_rtb, 1), 0);
		EXPECT_EQ(t->vrtb_flags, w.flags) << "options " << w.options;
		vpls_rtb_aux *a = get_vpls_rtb_aux(t->vrtb_rtb.rtb_index);
		EXPECT_EQ(a->vra_learnt_tree.key_bytes, 0);
		EXPECT_EQ(vpls_rtb_aux_op(&t->vrtb_rtb, 3), 0);
	}
}

TEST(VplsRtbAux, WalkInKeyOrder)
{
	vrtb *ts[3] = {make_vrtb(), make_vrtb(), make_vrtb()};
	for (vrtb *t : ts)
		ASSERT_EQ(vpls_rtb_aux_op(&t->vrtb_rtb, 1), 0);
	int seen = 0;
	// Starts below zero so that a table of index 0 would pass the strictly rising check too; hence
	// also the cast to int.
	int last = -1;
	for (vpls_rtb_aux *a = vpls_get_rtb_aux_least(); a != nullptr; a = vpls_get_rtb_aux_next(a)) {
		EXPECT_GT(int(vra_index(a)), last);
		last = vra_index(a);
		seen++;
	}
	EXPECT_EQ(seen, 3);
	for (vrtb *t : ts)
		ASSERT_EQ(vpls_rtb_aux_op(&t->vrtb_rtb, 3), 0);
	EXPECT_EQ(vpls_get_rtb_aux_least(), nullptr);
}

// The platform allocator as a product whose engines bridge in hardware
// has it: it fills the table's tokens, or refuses.
int alloc_result;
// A non-zero alloc_result returns before the table is touched. Otherwise the table itself is
// registered as owner of three tokens, which is why a lookup by token yields the table. The
// re_flood token is not filled, so callers free three.
int
fake_platform_tokens(void *instance, ifl *)
{
	if (alloc_result != 0)
		return alloc_result;
	auto *t = static_cast<vrtb *>(instance);
	t->vrtb_flags |= VRTB_TOKENS;
	for (uint32_t *tok : {&t->vrtb_token_flood_all, &t->vrtb_token_ce_flood,
		 &t->vrtb_token_lc_flood}) {
		EXPECT_EQ(vpls_token_alloc(tok, t, 0, 0), 0);
	}
	return 0;
}

// Scoped, so the hook comes out even when an ASSERT leaves the test early. The destructor stores
// null rather than the earlier value, so it must not be nested with another user of the hook.
struct platform_hook {
	platform_hook() { vpls_alloc_platform_tokens = fake_platform_tokens; }
	~platform_hook() { vpls_alloc_platform_tokens = nullptr; }
};

TEST(VplsRtbAux, TokenModeHasNoLearntTreeAndInvalidatesTokens)
{
	platform_hook hook;
	alloc_result = 0;
	vrtb *t = make_vrtb();
	ASSERT_EQ(vpls_rtb_aux_op(&t->vrtb_rtb, 1), 0);
	EXPECT_TRUE(t->vrtb_flags & VRTB_TOKENS);
	vpls_rtb_aux *a = get_vpls_rtb_aux(t->vrtb_rtb.rtb_index);
	EXPECT_EQ(a->vra_learnt_tree.root, nullptr);
	EXPECT_EQ(a->vra_learnt_tree.key_bytes, 0);
	uint32_t tok = t->vrtb_token_ce_flood;
	ASSERT_NE(tok, 0u);
	EXPECT_EQ(itable32_lookup(vpls_tokens, tok), t);
	ASSERT_EQ(vpls_rtb_aux_op(&t->vrtb_rtb, 3), 0);
	// Invalid, not free: the engines may still name it.
	EXPECT_EQ(itable32_lookup(vpls_tokens, tok), nullptr);
	// The third argument asks for this very number. The refusal shows that it is still reserved
	// although the lookup no longer finds the table.
	EXPECT_NE(vpls_token_alloc(&tok, t, tok, 0), 0);
	// Deleting the aux only invalidated the tokens, so the test has to free them or the numbers
	// stay taken for later tests.
	for (uint32_t k : {t->vrtb_token_flood_all, t->vrtb_token_ce_flood, t->vrtb_token_lc_flood})
		vpls_token_free(k);
}

TEST(VplsRtbAux, PlatformRefusalLeavesNoAux)
{
	platform_hook hook;
	// Two different errors, to show that the allocator's own code is passed through and not
	// replaced by a fixed one.
	for (int error : {ENOMEM, ENOSPC}) {
		alloc_result = error;
		vrtb *t = make_vrtb();
		EXPECT_EQ(vpls_rtb_aux_op(&t->vrtb_rtb, 1), error);
		EXPECT_EQ(get_vpls_rtb_aux(t->vrtb_rtb.rtb_index), nullptr);
	}
	alloc_result = 0;
}

TEST(VplsRtbAux, BridgeVlanTag)
{
	// With both bits set (0x18) the result is kind 1: 0x8 takes precedence over 0x10.
	struct row {
		uint16_t options;
		bool has;
		int kind;
	} rows[] = {
		{0, false, 0},
		{0x1 | 0x20, false, 0},
		{0x8, true, 1},
		{0x10, true, 2},
		{0x18, true, 1},
	};
	for (const row &w : rows) {
		vrtb *t = make_vrtb(w.options);
		// Written for each row, so a null result can only come from the options and not from an
		// empty tag. No aux is created either: the tag is found without one.
		std::memcpy(t->vrtb_bridge_vtag, "\x81\x00\x00\x64\x00\x00\x00\x00", 8);
		vpls_unit u("ge-0/0/1", t->vrtb_rtb.rtb_index);
		int kind = -1;
		const uint8_t *tag = vpls_get_bridge_vtag_from_rtb(&t->vrtb_rtb, &kind);
		EXPECT_EQ(tag != nullptr, w.has) << "options " << w.options;
		if (w.has) {
			EXPECT_EQ(tag, t->vrtb_bridge_vtag);
			EXPECT_EQ(kind, w.kind);
		}
		kind = -1;
		EXPECT_EQ(vpls_get_bridge_vtag_from_ifl(&u.unit, &kind), tag);
		EXPECT_EQ(vpls_get_bridge_vtag_from_iff(&u.fam, &kind), tag);
		// Not an IRB unit: nothing, whatever its table.
		EXPECT_EQ(vpls_get_bridge_vtag_from_irb(&u.unit, &kind), nullptr);
	}
	rtb inet = {};
	// Option 0x8 would yield a tag on a VPLS table; here the family rules it out.
	inet.rtb_af = 2;
	inet.rtb_options = 0x8;
	int kind = 0;
	EXPECT_EQ(vpls_get_bridge_vtag_from_rtb(&inet, &kind), nullptr);
	EXPECT_EQ(vpls_get_bridge_vtag_from_ifl(nullptr, &kind), nullptr);
}

} // namespace
} // namespace vplstest

namespace vplstest {
namespace {

// The switching platform chosen as start-up chooses it, with the VPLS
// layer's procedures in place.
struct switching_platform {
	// Both calls change global state that the destructor undoes. With it in place, creating an aux
	// sets VRTB_TOKENS without the fake allocator above.
	switching_platform()
	{
		if_pfe_platform_select(21);
		vpls_pfe_procs_install();
	}
	~switching_platform()
	{
		if_pfe_platform_reset();
		if_pfe_vpls = nullptr;
	}
};

// The expected 24-bit flood key: the token's low 17 bits sit above a 7-bit field in which only
// 0x40 is set. Token 0x12345 shifts to 0x91a280 and becomes 0x91a2c0.
uint32_t
cookie(uint32_t token)
{
	return ((token << 7) | 0x40) & 0xffffff;
}

TEST(VplsBrevik, AnInstanceGetsFourGeneralTokensAndTwoFloodCookies)
{
	switching_platform p;
	// Without the option the re_flood token is the flood_all number again; with it, a fourth
	// number is taken.
	for (uint16_t options : {uint16_t(0), uint16_t(VRTB_TF_RE_FLOOD)}) {
		vrtb *t = make_vrtb(options);
		ASSERT_EQ(vpls_rtb_aux_op(&t->vrtb_rtb, 1), 0);
		EXPECT_TRUE(t->vrtb_flags & VRTB_TOKENS);
		const uint32_t a = t->vrtb_token_ce_flood, b = t->vrtb_token_flood_all,
		    c = t->vrtb_token_lc_flood, d = t->vrtb_token_re_flood;
		for (uint32_t k : {a, b, c, d}) {
			EXPECT_GE(k, VPLS_TOKEN_GENERAL_MIN);
			EXPECT_LE(k, VPLS_TOKEN_GENERAL_LAST);
		}
		EXPECT_NE(a, b);
		EXPECT_NE(b, c);
		EXPECT_NE(a, c);
		if (options & VRTB_TF_RE_FLOOD) {
			EXPECT_NE(d, b) << "a separate routing-engine flood";
			EXPECT_NE(d, a);
			EXPECT_NE(d, c);
		} else {
			EXPECT_EQ(d, b);
		}
		EXPECT_EQ(t->vrtb_flood_key.key[0], cookie(b));
		EXPECT_EQ(t->vrtb_flood_key.key[1], cookie(a));
		EXPECT_EQ(t->vrtb_flood_key.len[0], 24u);
		EXPECT_EQ(t->vrtb_flood_key.len[1], 24u);
		ASSERT_EQ(vpls_rtb_aux_op(&t->vrtb_rtb, 3), 0);
		for (uint32_t k : {a, b, c})
			vpls_token_free(k);
		// When d equals b the loop above has already freed it, and a second free would hit a
		// number no longer held.
		if (d != b)
			vpls_token_free(d);
	}
}

TEST(VplsBrevik, FloodCookiesNameTheUnitAndTheInstancesTokens)
{
	switching_platform p;
	ASSERT_NE(vpls_get_bmcast_cookie, nullptr);
	vrtb *t = make_vrtb(VRTB_TF_RE_FLOOD);
	ASSERT_EQ(vpls_rtb_aux_op(&t->vrtb_rtb, 1), 0);
	ifl unit = {};
	// Four different bytes, so a wrong byte order in the cookie shows.
	unit.ifl_index = 0x01020304;
	struct row {
		int id;
		uint32_t token;
	};
	for (const row r : {row{1, t->vrtb_token_re_flood}, row{2, t->vrtb_token_ce_flood},
		 row{3, 0}}) {
		uint8_t c[8];
		// The fill makes any of the eight bytes left unwritten show up, the zero ones included.
		std::memset(c, 0xee, sizeof c);
		uint32_t len = 0;
		ASSERT_EQ(vpls_get_bmcast_cookie(t, &unit, r.id, c, &len), 0) << r.id;
		EXPECT_EQ(len, 8u);
		// Unit index first, high byte first, then the token's low 16 bits, then its bit 16 as the
		// top bit of byte 6. Token 0x12345 gives 0x23, 0x45, 0x80, 0.
		const uint8_t want[8] = {1, 2, 3, 4, uint8_t(r.token >> 8), uint8_t(r.token),
		    uint8_t((r.token & 0x10000) ? 0x80 : 0), 0};
		EXPECT_EQ(std::memcmp(c, want, 8), 0) << r.id;
	}
	// Without a unit: the local device's unit of the table's number, if any.
	const ifl *local = ifl_find(&ifd_local, t->vrtb_rtb.rtb_index);
	const uint32_t want = local != nullptr ? local->ifl_index : 0;
	uint8_t c[8];
	uint32_t len = 0;
	ASSERT_EQ(vpls_get_bmcast_cookie(t, nullptr, 2, c, &len), 0);
	EXPECT_EQ(uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3], want);
	ASSERT_EQ(vpls_rtb_aux_op(&t->vrtb_rtb, 3), 0);
	// The table was made with the re_flood option, so these are four distinct numbers and each is
	// freed once.
	for (uint32_t k : {t->vrtb_token_ce_flood, t->vrtb_token_flood_all, t->vrtb_token_lc_flood,
		 t->vrtb_token_re_flood})
		vpls_token_free(k);
	// Without the VPLS layer a frame goes without a cookie.
	if_pfe_vpls = nullptr;
	// A non-zero start proves that the call itself writes the length 0.
	len = 5;
	EXPECT_EQ(vpls_get_bmcast_cookie(t, nullptr, 1, c, &len), 0);
	EXPECT_EQ(len, 0u);
}

TEST(VplsBrevik, AShortTokenSpaceKeepsNothing)
{
	switching_platform p;
	// Take the whole general range, then give two back: the third token
	// of an instance cannot be had.
	std::vector<uint32_t> held;
	// Only its address matters, as the owner of the tokens held here.
	int dummy;
	for (;;) {
		uint32_t k = 0;
		if (vpls_token_alloc(&k, &dummy, 0, VPLS_TOKEN_GENERAL) != 0)
			break;
		held.push_back(k);
	}
	ASSERT_GE(held.size(), 2u);
	for (int i = 0; i < 2; i++) {
		vpls_token_free(held.back());
		held.pop_back();
	}
	vrtb *t = make_vrtb();
	// Without the re_flood option an instance needs three numbers, so two succeed and the third
	// fails. The create must then undo everything: no aux, no VRTB_TOKENS.
	EXPECT_NE(vpls_rtb_aux_op(&t->vrtb_rtb, 1), 0);
	EXPECT_EQ(get_vpls_rtb_aux(t->vrtb_rtb.rtb_index), nullptr);
	EXPECT_FALSE(t->vrtb_flags & VRTB_TOKENS);
	// Both tokens it took are free again.
	uint32_t k1 = 0, k2 = 0;
	// The rest of the range is still held, so both calls succeed only if the failed create gave
	// back both numbers.
	EXPECT_EQ(vpls_token_alloc(&k1, &dummy, 0, VPLS_TOKEN_GENERAL), 0);
	EXPECT_EQ(vpls_token_alloc(&k2, &dummy, 0, VPLS_TOKEN_GENERAL), 0);
	held.push_back(k1);
	held.push_back(k2);
	for (uint32_t k : held)
		vpls_token_free(k);
}

} // namespace
} // namespace vplstest
