// MAC learning: installs, re-learns and moves, the table and interface
// limits (a flood of random sources stops at them), statics making room,
// status-down families, the age-out of random addresses, the oldest-first
// release of a family's addresses, and the key tree's operations.

#include <random>

#include "learn_fixture.h"

#include "netvpls/vpls_stat.h"
#include "sys/errno.h"

namespace vplstest {
namespace {

TEST(VplsLearn, InstallsRouteOverTheFamilysNextHop)
{
	instance in;
	learning_unit a("ge-1/0/0", in.index());
	mac m(1);
	ASSERT_EQ(learn(a, m), 0);
	rt *r = in.route(m.b);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_type, VPLS_RT_LEARNT);
	EXPECT_EQ(r->rt_ifindex, a.index());
	EXPECT_EQ(r->rt_nh, a.fam.iff_ext);
	EXPECT_EQ(in.aux()->vra_num_learnt, 1);
	EXPECT_EQ(a.learnt(), 1u);
	EXPECT_EQ(a.aux()->viff_learnt_list.head->vla_rt, r);
}

TEST(VplsLearn, RelearnAndMove)
{
	instance in;
	learning_unit a("ge-1/0/1", in.index());
	learning_unit b("ge-1/0/2", in.index());
	mac m(2);
	ASSERT_EQ(learn(a, m), 0);
	uint64_t moves = vpls_stat.vs_moves;
	EXPECT_EQ(learn(a, m), EEXIST);
	EXPECT_EQ(a.learnt(), 1u);
	ASSERT_EQ(learn(b, m), 0);
	EXPECT_EQ(vpls_stat.vs_moves, moves + 1);
	EXPECT_EQ(a.learnt(), 0u);
	EXPECT_EQ(b.learnt(), 1u);
	EXPECT_EQ(in.aux()->vra_num_learnt, 1) << "a move keeps one record";
	rt *r = in.route(m.b);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_ifindex, b.index());
	EXPECT_EQ(r->rt_nh, b.fam.iff_ext);
}

TEST(VplsLearn, RefusalsLeaveNothing)
{
	instance in;
	learning_unit a("ge-1/0/3", in.index());
	vpls_unit no_aux("ge-1/0/4", in.index());
	mac m(3);
	uint8_t long_addr[VPLS_L2ADDR_MAX + 1] = {};
	struct row {
		const char *what;
		vpls_learn_req rq;
		int want;
	} rows[] = {
		{"unknown unit", {0xfffff, 8, m.b}, ENOENT},
		{"unit without aux", {no_aux.index(), 8, m.b}, ENOENT},
		{"empty address", {a.index(), 0, m.b}, EINVAL},
		{"too long an address", {a.index(), VPLS_L2ADDR_MAX + 1, long_addr}, EINVAL},
	};
	for (const row &w : rows)
		EXPECT_EQ(vpls_learn_l2addr(nullptr, &w.rq, nullptr), w.want) << w.what;
	a.aux()->viff_status_down = 1;
	EXPECT_EQ(learn(a, m), EACCES);
	a.aux()->viff_status_down = 0;
	EXPECT_EQ(in.aux()->vra_num_learnt, 0);
	EXPECT_EQ(in.route(m.b), nullptr);
}

TEST(VplsLearn, RandomSourceFloodStopsAtTheLimits)
{
	struct row {
		int32_t table_limit;
		uint32_t iff_limit;
		int32_t want_table;
		uint32_t want_iff;
	} rows[] = {
		{100, 0, 100, 100},
		{100, 40, 40, 40},
		{5000, 0, 2000, 2000},	// below the limit: all of them
	};
	std::mt19937 rng(117);
	for (const row &w : rows) {
		instance in(w.table_limit);
		learning_unit a("ge-1/1/0", in.index(), w.iff_limit);
		int refused = 0;
		for (int i = 0; i < 2000; i++)
			if (learn(a, mac(rng())) == ENOMEM)
				refused++;
		EXPECT_EQ(in.aux()->vra_num_learnt, w.want_table);
		EXPECT_EQ(a.learnt(), w.want_iff);
		EXPECT_EQ(refused, 2000 - int(w.want_iff));
		EXPECT_EQ(in.t->vrtb_rtb.rtb_routes, uint32_t(w.want_table) + 1);
	}
}

TEST(VplsLearn, InterfaceLimitLeavesOtherUnitsLearning)
{
	instance in;
	learning_unit a("ge-1/2/0", in.index(), 2);
	learning_unit b("ge-1/2/1", in.index());
	ASSERT_EQ(learn(a, mac(10)), 0);
	ASSERT_EQ(learn(a, mac(11)), 0);
	EXPECT_TRUE(vpls_iff_mac_limit_reached(&a.fam));
	EXPECT_EQ(learn(a, mac(12)), ENOMEM);
	EXPECT_EQ(learn(b, mac(12)), 0);
	EXPECT_FALSE(vpls_iff_mac_limit_reached(&b.fam));
}

// A move onto a unit at its limit is refused and leaves the address, its
// route and its record on the unit it was on; a move on a full table
// goes ahead, since the address frees its own place.
TEST(VplsLearn, MovesWithinTheLimits)
{
	instance in(3);
	learning_unit a("ge-1/2/2", in.index(), 1);
	learning_unit b("ge-1/2/3", in.index());
	ASSERT_EQ(learn(a, mac(20)), 0);
	ASSERT_EQ(learn(b, mac(21)), 0);
	ASSERT_EQ(learn(b, mac(22)), 0);
	EXPECT_EQ(learn(a, mac(21)), ENOMEM);
	rt *r = in.route(mac(21).b);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_ifindex, b.index());
	EXPECT_EQ(b.learnt(), 2u);
	EXPECT_EQ(in.aux()->vra_num_learnt, 3);
	EXPECT_EQ(in.t->vrtb_rtb.rtb_routes, 4u) << "a route without its record";
	ASSERT_EQ(learn(b, mac(20)), 0) << "a move on a full table";
	EXPECT_EQ(a.learnt(), 0u);
	EXPECT_EQ(b.learnt(), 3u);
	EXPECT_EQ(in.aux()->vra_num_learnt, 3);
	EXPECT_EQ(in.t->vrtb_rtb.rtb_routes, 4u);
}

// A static source MAC on a full table takes the place of one learnt
// address; a learnt one is refused.
TEST(VplsLearn, StaticRouteMakesRoomOnAFullTable)
{
	instance in(3);
	learning_unit a("ge-1/3/0", in.index());
	for (uint32_t n : {30u, 31u, 32u})
		ASSERT_EQ(learn(a, mac(n)), 0);
	EXPECT_EQ(learn(a, mac(33)), ENOMEM);
	mac s(34);
	rt *sr = rt_add(&in.t->vrtb_rtb, VPLS_MAC_PLEN, s.b, 0, VPLS_RT_STATIC_SMAC, a.index(),
	    VPLS_RTF_STATIC, static_cast<rnh *>(a.fam.iff_ext), nullptr);
	ASSERT_NE(sr, nullptr);
	ASSERT_EQ(learn(a, s, sr), 0);
	EXPECT_EQ(in.aux()->vra_num_learnt, 3);
	EXPECT_EQ(in.route(mac(30).b), nullptr) << "the lowest key was aged out";
	EXPECT_NE(in.route(mac(31).b), nullptr);
	// The static address neither moves nor ages.
	learning_unit b("ge-1/3/1", in.index());
	EXPECT_EQ(learn(b, s), EINVAL);
	EXPECT_EQ(vpls_ageout_random_learnt_routes(in.aux(), 3), ENOENT);
	EXPECT_EQ(in.aux()->vra_num_learnt, 1);
	EXPECT_EQ(in.route(s.b), sr);
}

TEST(VplsLearn, StatusDownTakesOnlyStatics)
{
	instance in;
	learning_unit a("ge-1/4/0", in.index());
	a.aux()->viff_status_down = 1;
	mac s(40);
	rt *sr = rt_add(&in.t->vrtb_rtb, VPLS_MAC_PLEN, s.b, 0, VPLS_RT_STATIC_SMAC, a.index(),
	    VPLS_RTF_STATIC, static_cast<rnh *>(a.fam.iff_ext), nullptr);
	ASSERT_NE(sr, nullptr);
	EXPECT_EQ(learn(a, mac(41)), EACCES);
	EXPECT_EQ(learn(a, s, sr), 0);
	EXPECT_EQ(a.learnt(), 1u);
	a.aux()->viff_status_down = 0;
}

TEST(VplsLearn, FamilyReleasesOldestFirst)
{
	instance in;
	learning_unit a("ge-1/5/0", in.index());
	for (uint32_t n : {59u, 51u, 55u, 50u})
		ASSERT_EQ(learn(a, mac(n)), 0);
	ASSERT_EQ(vpls_delete_iff_learnt_routes(&a.fam, 2, true), 0);
	EXPECT_EQ(in.route(mac(59).b), nullptr);
	EXPECT_EQ(in.route(mac(51).b), nullptr);
	EXPECT_NE(in.route(mac(55).b), nullptr);
	EXPECT_EQ(a.aux()->viff_learnt_list.head->vla_key.addr[7], 55);
	EXPECT_EQ(vpls_delete_iff_learnt_routes(&a.fam, 5, true), ENOENT);
	EXPECT_EQ(a.learnt(), 0u);
	EXPECT_EQ(in.aux()->vra_num_learnt, 0);
	EXPECT_EQ(in.t->vrtb_rtb.rtb_routes, 1u);
}

TEST(VplsLearn, FamilyDeleteForgetsAll)
{
	instance in;
	learning_unit a("ge-1/6/0", in.index());
	learning_unit b("ge-1/6/1", in.index());
	for (uint32_t n = 0; n < 20; n++)
		ASSERT_EQ(learn(n % 2 ? a : b, mac(100 + n)), 0);
	ASSERT_EQ(vpls_learn_iff_delete(&a.fam), 0);
	EXPECT_EQ(a.learnt(), 0u);
	EXPECT_EQ(a.aux()->viff_learnt_list.head, nullptr);
	EXPECT_EQ(a.aux()->viff_learnt_list.tail, nullptr);
	EXPECT_EQ(b.learnt(), 10u);
	EXPECT_EQ(in.aux()->vra_num_learnt, 10);
	EXPECT_EQ(vpls_learn_iff_delete(nullptr), EINVAL);
}

TEST(VplsLearn, KeyTreeOperations)
{
	patroot tree;
	patricia_root_init(&tree, false, 0, 0);
	vpls_learnt_key k = {{0, 6}, {1, 2, 3, 4, 5, 6}};
	vpls_learnt_addr rec = {};
	rec.vla_key = k;
	vpls_learnt_addr *le = &rec;
	struct step {
		patroot *tree;
		const vpls_learnt_key *key;
		int op;
		int want;
	} steps[] = {
		{&tree, &k, 4, ENOENT}, {&tree, &k, 3, ENOENT}, {&tree, &rec.vla_key, 1, 0},
		{&tree, &k, 1, EEXIST}, {&tree, &k, 4, 0}, {&tree, &k, 2, EOPNOTSUPP},
		{nullptr, &k, 4, EINVAL}, {&tree, nullptr, 4, EINVAL}, {&tree, &k, 3, 0},
		{&tree, &k, 4, ENOENT},
	};
	int i = 0;
	for (const step &s : steps) {
		vpls_learnt_addr *p = le;
		EXPECT_EQ(patricia_learn_op(s.tree, &p, s.key, s.op), s.want) << "step " << i;
		if (s.op == 4 && s.want == 0)
			EXPECT_EQ(p, &rec);
		i++;
	}
	// Another length is another key, even over the same bytes.
	vpls_learnt_key shorter = {{0, 5}, {1, 2, 3, 4, 5}};
	ASSERT_EQ(patricia_learn_op(&tree, &le, &rec.vla_key, 1), 0);
	vpls_learnt_addr *p = nullptr;
	EXPECT_EQ(patricia_learn_op(&tree, &p, &shorter, 4), ENOENT);
	EXPECT_EQ(patricia_learn_op(&tree, &p, &k, 3), 0);
}

TEST(VplsLearn, AddressText)
{
	const uint8_t a[] = {0x00, 0x1b, 0xa0, 0xff, 0x0c, 0x09};
	struct row {
		size_t size;
		int len;
		const char *want;
	} rows[] = {
		{64, 6, "00:1b:a0:ff:0c:09"},
		{64, 1, "00"},
		{64, 0, ""},
		{9, 6, "00:1b:a0"},
		{8, 6, "00:1b"},
		{3, 6, "00"},
		{2, 6, ""},
	};
	for (const row &w : rows) {
		char buf[64];
		std::memset(buf, 'x', sizeof buf);
		print_vpls_l2_addr(buf, w.size, w.len, a);
		EXPECT_STREQ(buf, w.want) << "size " << w.size << " len " << w.len;
	}
}

} // namespace
} // namespace vplstest
