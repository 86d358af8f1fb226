// The chain order at one prefix, clones and their parents, walks that
// delete what they visit, the first-byte cache without a node, and the
// route-type selector the tree and the IPv4 lookups share.

#include "net_fixture.h"
#include "sys/time.h"

namespace nettest {
namespace {

// Deletes every route of t but the default, by a walk that deletes what
// it visits.
void
delete_all_but_default(rtb *t)
{
	t->rtb_ops->rn_walk(t, nullptr, 4, 0, nullptr, 0, [](void *arg, rt *r) {
		if (r->rt_plen != 0)
			rt_delete(static_cast<rtb *>(arg), r);
		return 0;
	}, t);
}

TEST(PrefixTreeChains, OrderFindsClonesAndWalks)
{
	rtb *t = make_table(AF_INET_RT, RTB_INDEX_ANY, "chains");
	ASSERT_NE(t, nullptr);
	const rn_table_ops *ops = t->rtb_ops;
	rnh *nh = t->rtb_nh_discard;
	static const uint8_t k[4] = {10, 0, 0, 0};
	rt *a = rt_add(t, 8, k, 0, 7, 5, 0, nh, nullptr);
	rt *b = rt_add(t, 8, k, 0, 7, 2, 0, nh, nullptr);
	ASSERT_TRUE(a && b);
	EXPECT_EQ(ops->rn_find(t, 8, k, 0, 0, 0, 0), b);	// lower interface first
	EXPECT_EQ(ops->rn_find(t, 8, k, 7, 5, 0, 0), a);
	EXPECT_EQ(ops->rn_find(t, 8, k, 7, 6, 0, 0), nullptr);
	EXPECT_EQ(ops->rn_find(t, 8, k, 0x17, 5, 0, 0), a);	// types 1 or 7
	EXPECT_EQ(ops->rn_findnext(t, 8, k, 7, 2, 0, 0), a);
	// A type-13 clone below a type-2 route skips it for the clone parent.
	static const uint8_t k16[4] = {10, 1, 0, 0}, host[4] = {10, 1, 2, 3};
	rt *noforward = rt_add(t, 16, k16, 0, RT_NOFORWARD, 0, 0, t->rtb_nh_reject, nullptr);
	rt *c = rt_clone_add(t, 32, host, RT_CLONE, 0, nullptr);
	ASSERT_TRUE(noforward && c);
	EXPECT_EQ(c->rt_nh, nh);	// from 10/8 (type 7, a clone parent)
	EXPECT_EQ(b->rt_clonerefs, 1);
	EXPECT_EQ(c->rt_clonerefs, 1);
	// A nearer clone parent takes the clone over; its deletion gives it back.
	rt *near = rt_add(t, 24, host, 0, RT_DAEMON, 0, 0, t->rtb_nh_receive, nullptr);
	EXPECT_EQ(c->rt_nh, t->rtb_nh_receive);
	EXPECT_EQ(b->rt_clonerefs, 0);
	EXPECT_EQ(near->rt_clonerefs, 1);
	rt_delete(t, near);
	EXPECT_EQ(c->rt_nh, nh);
	EXPECT_EQ(b->rt_clonerefs, 1);
	// Kind 4 passes every route once even when the function deletes it.
	struct ctx { rtb *t; int n; } x{t, 0};
	ops->rn_walk(t, nullptr, 4, 0, nullptr, 0, [](void *arg, rt *r) {
		auto *cx = static_cast<ctx *>(arg);
		cx->n++;
		if (r->rt_plen != 0)
			rt_delete(cx->t, r);
		return 0;
	}, &x);
	EXPECT_EQ(x.n, 5);
	EXPECT_EQ(t->rtb_routes, 1u);
	EXPECT_EQ(t->rtb_clones, 0u);
	EXPECT_EQ(drop_table(t), 0);
}

// A walk that may yield gives the processor away once per
// net.rn_walk_yield_time seconds and goes on from the saved next route:
// each visit here takes two seconds, so it yields after every prefix but
// the last, and visits what a walk without yields visits.
TEST(PrefixTreeChains, YieldingWalksGoOnFromTheSavedRoute)
{
	rtb *t = make_table(AF_INET_RT, RTB_INDEX_ANY, "yields");
	ASSERT_NE(t, nullptr);
	const rn_table_ops *ops = t->rtb_ops;
	for (uint8_t i = 1; i <= 6; i++) {
		const uint8_t k[4] = {10, i, 0, 0};
		ASSERT_NE(rt_add(t, 16, k, 0, 7, 1, 0, t->rtb_nh_discard, nullptr), nullptr);
	}
	static const uint8_t k8[4] = {10, 0, 0, 0};
	rt *top = rt_add(t, 8, k8, 0, 7, 1, 0, t->rtb_nh_discard, nullptr);
	ASSERT_NE(top, nullptr);
	struct ctx { std::vector<unsigned> seen; bool slow; } plain{{}, false}, slow{{}, true};
	auto visit = [](void *arg, rt *r) {
		auto *cx = static_cast<ctx *>(arg);
		cx->seen.push_back(unsigned(r->rt_plen) << 8 | r->rt_key[1]);
		if (cx->slow)
			time_uptime += 2;
		return 0;
	};
	int32_t uptime = time_uptime;
	for (rt *start : {static_cast<rt *>(nullptr), top}) {
		plain.seen.clear();
		slow.seen.clear();
		ops->rn_walk(t, start, 0, 0, nullptr, 0, visit, &plain);
		uint32_t before = rn_walk_yielded;
		ops->rn_walk(t, start, 0, 0, nullptr, 1, visit, &slow);
		EXPECT_EQ(slow.seen, plain.seen);
		ASSERT_FALSE(plain.seen.empty());
		EXPECT_EQ(rn_walk_yielded - before, plain.seen.size() - 1);
	}
	// Without the flag, no yields however long the walk takes.
	uint32_t before = rn_walk_yielded;
	ops->rn_walk(t, nullptr, 0, 0, nullptr, 0, visit, &slow);
	EXPECT_EQ(rn_walk_yielded, before);
	time_uptime = uptime;
	delete_all_but_default(t);
	EXPECT_EQ(drop_table(t), 0);
}

// A walk keeps its place from route to route: over a tree of many
// prefixes and chains, kind 0 visits the chain heads in the order of
// rn_getnext over whole chains and kind 4 every route in its order, from
// the top and below a route; and a walk whose function deletes what it
// visits (every route, or every other one, reshaping the tree under the
// walk) still visits each route once.
TEST(PrefixTreeChains, WalksVisitTheGetnextOrder)
{
	rtb *t = make_table(AF_INET_RT, RTB_INDEX_ANY, "walkorder");
	ASSERT_NE(t, nullptr);
	const rn_table_ops *ops = t->rtb_ops;
	auto fill = [&] {
		uint32_t x = 12345;
		static const uint8_t lens[] = {8, 12, 16, 20, 24, 28, 31, 32};
		for (int i = 0; i < 600; i++) {
			x = x * 1103515245u + 12345u;
			uint8_t k[4] = {10, uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8)};
			uint16_t plen = lens[(x >> 4) % 8];
			// A few prefixes get a chain of three interface routes.
			int n = (x & 7) == 0 ? 3 : 1;
			for (int j = 0; j < n; j++)
				(void)rt_add(t, plen, k, 0, 7, uint32_t(1 + j), 0, t->rtb_nh_discard, nullptr);
		}
	};
	auto below_of = [](const rt *r, const rt *s) {
		if (r->rt_plen <= s->rt_plen)
			return false;
		for (unsigned b = 0; b < s->rt_plen; b++)
			if (rn_keybit(r->rt_key, b) != rn_keybit(s->rt_key, b))
				return false;
		return true;
	};
	auto order = [&](rt *start, int whole) {
		std::vector<rt *> v;
		rt *r = start != nullptr ? ops->rn_getnext(t, start, 1) : ops->rn_getnext(t, nullptr, 1);
		for (; r != nullptr && (start == nullptr || below_of(r, start));
		    r = ops->rn_getnext(t, r, whole))
			v.push_back(r);
		return v;
	};
	auto walk = [&](rt *start, int kind) {
		std::vector<rt *> v;
		ops->rn_walk(t, start, kind, 0, nullptr, 0, [](void *arg, rt *r) {
			static_cast<std::vector<rt *> *>(arg)->push_back(r);
			return 0;
		}, &v);
		return v;
	};
	fill();
	ASSERT_GT(t->rtb_routes, 500u);
	EXPECT_EQ(walk(nullptr, 0), order(nullptr, 1));
	EXPECT_EQ(walk(nullptr, 4), order(nullptr, 0));
	std::vector<rt *> all = order(nullptr, 0);
	int below = 0;
	for (rt *start : all) {
		if (start->rt_plen > 16 || start->rt_next != nullptr)
			continue;
		SCOPED_TRACE(testing::Message() << "below /" << start->rt_plen);
		EXPECT_EQ(walk(start, 0), order(start, 1));
		EXPECT_EQ(walk(start, 4), order(start, 0));
		below++;
	}
	EXPECT_GT(below, 5);
	for (int every : {1, 2}) {
		SCOPED_TRACE(testing::Message() << "deleting every " << every);
		std::vector<rt *> want = order(nullptr, 0);
		struct ctx { rtb *t; int every; int i; std::vector<rt *> seen; } x{t, every, 0, {}};
		ops->rn_walk(t, nullptr, 4, 0, nullptr, 0, [](void *arg, rt *r) {
			auto *cx = static_cast<ctx *>(arg);
			cx->seen.push_back(r);
			if (r->rt_plen != 0 && cx->i++ % cx->every == 0)
				rt_delete(cx->t, r);
			return 0;
		}, &x);
		EXPECT_EQ(x.seen, want);
		if (every == 2) {
			EXPECT_EQ(walk(nullptr, 4), order(nullptr, 0));
			delete_all_but_default(t);
		}
		EXPECT_EQ(t->rtb_routes, 1u);
		fill();
	}
	delete_all_but_default(t);
	EXPECT_EQ(drop_table(t), 0);
}

TEST(PrefixTreeChains, CacheEntryWithoutNodeFindsNothingLonger)
{
	rtb *t = rt_table_find(AF_INET_RT, 0);
	ASSERT_NE(t->rtb_cache, nullptr);
	static const uint8_t k[4] = {77, 1, 0, 0};
	EXPECT_EQ(t->rtb_cache[77].rc_node, nullptr);
	EXPECT_EQ(t->rtb_ops->rn_find(t, 16, k, 0, 0, 0, 0), nullptr);
	rt *r = rt_add(t, 16, k, 0, RT_DAEMON, 0, 0, t->rtb_nh_discard, nullptr);
	ASSERT_NE(r, nullptr);
	EXPECT_NE(t->rtb_cache[77].rc_node, nullptr);
	EXPECT_EQ(t->rtb_ops->rn_find(t, 16, k, 0, 0, 0, 0), r);
	rt_delete(t, r);
	EXPECT_EQ(t->rtb_cache[77].rc_node, nullptr);
}

// Below 15 a selector names one type; from 15 its two nibbles name two.
TEST(RouteTypeSelector, PicksOneTypeOrTwo)
{
	static const struct {
		int sel;
		uint8_t type;
		bool picks;
		int max;
	} cases[] = {
		{0, 0, true, 0}, {7, 7, true, 7}, {7, 6, false, 7}, {14, 14, true, 14},
		{14, 0, false, 14}, {15, 0, true, 15}, {15, 15, true, 15}, {15, 1, false, 15},
		{0xc9, 12, true, 12}, {0xc9, 9, true, 12}, {0xc9, 0xc9, false, 12},
		{0x17, 1, true, 7}, {0x17, 7, true, 7}, {0x71, 7, true, 7}, {0x17, 0x17, false, 7},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(rt_sel_picks(c.sel, c.type), c.picks) << c.sel << " " << int(c.type);
		EXPECT_EQ(rt_sel_max(c.sel), c.max) << c.sel;
	}
}

} // namespace
} // namespace nettest
