// The prefix tree against a brute-force reference: random tables of up to
// 10^5 prefixes of every length, random lookups, exact finds, longest
// matches by kind, walk order and the node counters, with and without the
// first-byte cache, before and after deleting half of the routes.

#include "net_fixture.h"

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>

namespace nettest {
namespace {

template <int N>
using key_t = std::array<uint8_t, N>;

template <int N>
key_t<N>
masked(const key_t<N> &k, unsigned len)
{
	key_t<N> m{};
	for (unsigned i = 0; i < unsigned(N); i++) {
		if (i * 8 + 8 <= len)
			m[i] = k[i];
		else if (i * 8 < len)
			m[i] = uint8_t(k[i] & (0xff00 >> (len - i * 8)));
	}
	return m;
}

// Reference: one map per prefix length from masked key to route type.
template <int N>
struct reference {
	std::map<key_t<N>, uint8_t> by_len[N * 8 + 1];

	// Longest prefix of key (at most maxlen) whose type passes pred.
	template <class P>
	int longest(const key_t<N> &k, unsigned maxlen, P pred) const
	{
		for (int l = int(maxlen); l >= 0; l--) {
			auto it = by_len[l].find(masked<N>(k, unsigned(l)));
			if (it != by_len[l].end() && pred(it->second))
				return l;
		}
		return -1;
	}
};

// Pre-order of prefixes: a prefix first, then its extensions, 0 before 1.
template <int N>
bool
preorder_less(const std::pair<unsigned, key_t<N>> &a, const std::pair<unsigned, key_t<N>> &b)
{
	unsigned m = std::min(a.first, b.first);
	for (unsigned i = 0; i < m; i++) {
		int x = (a.second[i / 8] >> (7 - i % 8)) & 1, y = (b.second[i / 8] >> (7 - i % 8)) & 1;
		if (x != y)
			return x < y;
	}
	return a.first < b.first;
}

template <int N>
void
check_tree(rtb *t, const reference<N> &ref, std::mt19937 &rng, int lookups,
    const std::vector<std::pair<unsigned, key_t<N>>> &added)
{
	const rn_table_ops *ops = t->rtb_ops;
	size_t count = 1;	// the default route
	for (unsigned l = 0; l <= N * 8; l++)
		count += ref.by_len[l].size() - (l == 0 ? ref.by_len[0].size() : 0);
	ASSERT_EQ(t->rtb_routes, count);
	ASSERT_EQ(t->rtb_prefixes, count);
	// Every branch node splits two subtrees, so nodes stay below 2n.
	ASSERT_LT(t->rtb_branches + t->rtb_rtnodes, 2 * count + 1);

	auto odd = [](uint8_t ty) { return (ty & 1) != 0; };
	for (int i = 0; i < lookups; i++) {
		key_t<N> k;
		// Half of the keys near an added prefix, half at random.
		if (!added.empty() && (i & 1)) {
			k = added[rng() % added.size()].second;
			k[N - 1] ^= uint8_t(rng());
			if (rng() & 1)
				k[rng() % N] ^= uint8_t(1u << (rng() % 8));
		} else {
			for (auto &b : k)
				b = uint8_t(rng());
		}
		int want = ref.longest(k, N * 8, odd);
		rt *got = ops->rn_lookup(t, k.data());
		if (want < 0) {
			ASSERT_EQ(got, nullptr);
		} else {
			ASSERT_NE(got, nullptr);
			ASSERT_EQ(got->rt_plen, want) << "lookup " << i;
			ASSERT_EQ(memcmp(got->rt_key, masked<N>(k, unsigned(want)).data(),
			    (want + 7) / 8), 0);
		}
		unsigned ml = unsigned(rng() % (N * 8 + 1));
		int want0 = ref.longest(k, ml, [](uint8_t) { return true; });
		rt *m0 = ops->rn_match(t, 0, uint16_t(ml), k.data(), 0);
		ASSERT_NE(m0, nullptr);
		ASSERT_EQ(m0->rt_plen, want0);
		int want1 = ref.longest(k, ml, odd);
		rt *m1 = ops->rn_match(t, 1, uint16_t(ml), k.data(), 0);
		ASSERT_EQ(m1 ? int(m1->rt_plen) : -1, want1);
		auto km = masked<N>(k, ml);
		bool present = ref.by_len[ml].count(km) || ml == 0;
		rt *f = ops->rn_find(t, uint16_t(ml), km.data(), 0, 0, 0, 0);
		ASSERT_EQ(f != nullptr, present) << "find len " << ml;
	}
	// The walk visits every prefix once, in pre-order.
	std::vector<std::pair<unsigned, key_t<N>>> walk;
	for (rt *r = ops->rn_getnext(t, nullptr, 1); r != nullptr; r = ops->rn_getnext(t, r, 1)) {
		key_t<N> k{};
		memcpy(k.data(), r->rt_key, (r->rt_plen + 7) / 8);
		walk.push_back({r->rt_plen, k});
	}
	ASSERT_EQ(walk.size(), count);
	ASSERT_TRUE(std::is_sorted(walk.begin(), walk.end(), preorder_less<N>));
	// Every successor found from a position not in the tree is the next
	// prefix after it.
	for (int i = 0; i < lookups / 4; i++) {
		std::pair<unsigned, key_t<N>> p;
		p.first = unsigned(rng() % (N * 8 + 1));
		for (auto &b : p.second)
			b = uint8_t(rng());
		p.second = masked<N>(p.second, p.first);
		auto it = std::upper_bound(walk.begin(), walk.end(), p, preorder_less<N>);
		rt *n = ops->rn_findnext(t, uint16_t(p.first), p.second.data(), 14, 0, 0, 0);
		if (it == walk.end()) {
			ASSERT_EQ(n, nullptr);
		} else {
			ASSERT_NE(n, nullptr);
			ASSERT_EQ(n->rt_plen, it->first);
			ASSERT_EQ(memcmp(n->rt_key, it->second.data(), (it->first + 7) / 8), 0);
		}
	}
}

template <int N>
void
model_run(rtb *t, unsigned seed, int prefixes, int lookups)
{
	std::mt19937 rng(seed);
	reference<N> ref;
	ref.by_len[0][key_t<N>{}] = RT_PERM;
	std::vector<std::pair<unsigned, key_t<N>>> added;
	std::vector<rt *> routes;
	rnh *nh = t->rtb_nh_discard;
	for (int i = 0; i < prefixes; i++) {
		key_t<N> k;
		for (auto &b : k)
			b = uint8_t(rng());
		// Lengths of every size, denser near the family's usual ones.
		unsigned len = (rng() & 3) ? unsigned(rng() % (N * 8) + 1)
		    : (N == 4 ? 24u : 48u);
		k = masked<N>(k, len);
		if (ref.by_len[len].count(k))
			continue;
		uint8_t type = (rng() % 5 == 0) ? RT_NOFORWARD : RT_DAEMON;
		rt *r = rt_add(t, uint16_t(len), k.data(), 0, type, 0, 0, nh, nullptr);
		ASSERT_NE(r, nullptr);
		ref.by_len[len][k] = type;
		added.push_back({len, k});
		routes.push_back(r);
	}
	check_tree<N>(t, ref, rng, lookups, added);
	// Delete every other route, in random order.
	std::vector<size_t> order(routes.size());
	for (size_t i = 0; i < order.size(); i++)
		order[i] = i;
	std::shuffle(order.begin(), order.end(), rng);
	std::vector<std::pair<unsigned, key_t<N>>> kept;
	for (size_t j = 0; j < order.size(); j++) {
		size_t i = order[j];
		if (j % 2 == 0) {
			ref.by_len[added[i].first].erase(added[i].second);
			rt_delete(t, routes[i]);
			routes[i] = nullptr;
		} else {
			kept.push_back(added[i]);
		}
	}
	check_tree<N>(t, ref, rng, lookups, kept);
	for (rt *&r : routes)
		if (r != nullptr)
			rt_delete(t, r);
	EXPECT_EQ(t->rtb_routes, 1u);
	EXPECT_EQ(t->rtb_prefixes, 1u);
	EXPECT_EQ(t->rtb_branches, 0u);
	EXPECT_EQ(t->rtb_rtnodes, 1u);
}

TEST(PrefixTreeModel, Ipv4WithoutCache)
{
	rtb *t = make_table(AF_INET_RT, RTB_INDEX_ANY, "model4");
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->rtb_cache, nullptr);
	for (unsigned seed : {1u, 2u, 3u})
		model_run<4>(t, seed, seed == 1 ? 100000 : 3000, 4000);
	EXPECT_EQ(drop_table(t), 0);
}

TEST(PrefixTreeModel, Ipv4WithFirstByteCache)
{
	// The default table carries the cache.
	rtb *t = rt_table_find(AF_INET_RT, 0);
	ASSERT_NE(t, nullptr);
	ASSERT_NE(t->rtb_cache, nullptr);
	for (unsigned seed : {7u, 8u, 9u, 10u})
		model_run<4>(t, seed, seed == 7 ? 100000 : 500, 4000);
	// Back to one default route: every entry leads to it.
	for (int b = 0; b < 256; b++) {
		EXPECT_EQ(t->rtb_cache[b].rc_node, nullptr);
		EXPECT_EQ(t->rtb_cache[b].rc_route, t->rtb_root->rn_routes);
	}
}

// A longest match whose descent ends at a chain shorter than the asked
// length compares only that chain's prefix: its key holds just the words
// of its own length (the sanitizer build catches a read past them).
TEST(PrefixTreeModel, MatchesReadNoMoreThanAShorterChainsKey)
{
	rtb *t = make_table(AF_INET6_RT, RTB_INDEX_ANY, "short6");
	ASSERT_NE(t, nullptr);
	struct route {
		uint16_t plen;
		key_t<16> key;
	} routes[] = {
	    {8, {0x20}},
	    {33, {0x30, 0x01, 0x0d, 0xb8, 0x80}},
	    {40, {0x40, 0x01, 0x0d, 0xb8, 0x7f}},
	};
	// Each route between two others of its size, which then go, so that
	// what lies past its record is memory no one holds.
	std::vector<rt *> added, neighbours;
	uint8_t spare = 0x50;
	for (const route &r : routes) {
		for (int i = 0; i < 3; i++) {
			key_t<16> k = r.key;
			if (i != 1)
				k[0] = spare++;
			rt *x = rt_add(t, r.plen, k.data(), 0, RT_DAEMON, 0, 0, t->rtb_nh_discard,
			    nullptr);
			ASSERT_NE(x, nullptr);
			(i == 1 ? added : neighbours).push_back(x);
		}
	}
	for (rt *x : neighbours)
		rt_delete(t, x);
	struct row {
		const char *name;
		uint16_t plen;
		key_t<16> key;
		int want;	// the matched route's length (0: the default route)
	} rows[] = {
	    // Keys that agree with the chain's stored words all through: the
	    // comparison would go on into the words the chain does not have.
	    {"a /8 under a full-length key", 128, {0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 8},
	    {"a /8 under a /64", 64, {0x20, 0, 0, 0, 0, 0, 0, 1}, 8},
	    {"a /33 under a full-length key", 128, {0x30, 0x01, 0x0d, 0xb8, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 33},
	    {"a /33 missed in its last bit", 128, {0x30, 0x01, 0x0d, 0xb8, 0x7f}, 0},
	    {"a /40 under a /96", 96, {0x40, 0x01, 0x0d, 0xb8, 0x7f, 0, 0, 0, 0, 0, 0, 9}, 40},
	    {"a /40 asked at its own length", 40, {0x40, 0x01, 0x0d, 0xb8, 0x7f}, 40},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		rt *m = t->rtb_ops->rn_match(t, 0, w.plen, w.key.data(), 0);
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->rt_plen, w.want);
	}
	for (rt *x : added)
		rt_delete(t, x);
	EXPECT_EQ(drop_table(t), 0);
}

TEST(PrefixTreeModel, Ipv6Random)
{
	rtb *t = make_table(AF_INET6_RT, RTB_INDEX_ANY, "model6");
	ASSERT_NE(t, nullptr);
	// The model starts from a tree holding only the default route: the
	// table's other permanent routes (::/128, and ff02::1/128 and
	// ff00::/8 on a multicast table) step aside for the run.
	struct perm {
		uint16_t plen;
		uint8_t key[16];
		rnh *nh;
	};
	perm perms[] = {
	    {128, {}, t->rtb_nh_discard},
	    {128, {0xff, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, t->rtb_nh_mcast},
	    {8, {0xff}, t->rtb_nh_mdiscard},
	};
	for (perm &p : perms) {
		rt *r = t->rtb_ops->rn_find(t, p.plen, p.key, 0, 0, 0, 0);
		ASSERT_NE(r, nullptr);
		ASSERT_EQ(r->rt_plen, p.plen);
		rt_delete(t, r);
	}
	model_run<16>(t, 11, 100000, 10000);
	for (perm &p : perms)
		ASSERT_NE(rt_add(t, p.plen, p.key, 0, RT_PERM, 0, 0, p.nh, nullptr), nullptr);
	EXPECT_EQ(drop_table(t), 0);
}

} // namespace
} // namespace nettest
