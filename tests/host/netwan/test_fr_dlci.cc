// The DLCI tree's keys for each address form, and the tree itself: every
// key found, walked once in order, and the tree's shape kept through
// random adds and removes.

#include <gtest/gtest.h>

#include <map>
#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "netwan/fr/fr_dlci.h"

using namespace kernel;

namespace {

// Packs up to four address bytes with the first one lowest, as a little-endian load of the header
// would: {0x18, 0x41} becomes 0x4118. Missing bytes stay zero. The key has the opposite order,
// first byte on top.
uint32_t
word(std::vector<uint8_t> b)
{
	uint32_t w = 0;
	for (size_t i = 0; i < b.size() && i < 4; i++)
		w |= uint32_t(b[i]) << (8 * i);
	return w;
}

TEST(FrDlciKey, EachAddressFormMasksItsControlBits)
{
	// The lowest bit of a byte marks the last address byte, which gives the length. In the 2-byte
	// form the DLCI is the top six bits of the first byte and the top four of the second: 0x18
	// gives 6, 0x41 gives 4, and 6 * 16 + 4 = 100.
	struct {
		const char *what;
		std::vector<uint8_t> addr;
		uint32_t key;
		int len;
		uint32_t dlci;
	} rows[] = {
	    {"2 bytes, DLCI 100", {0x18, 0x41}, 0x18410000, 2, 100},
	    {"2 bytes, C/R FECN BECN DE set", {0x1a, 0x4f}, 0x18410000, 2, 100},
	    {"2 bytes, bytes past the address", {0x18, 0x41, 0xaa, 0xbb}, 0x18410000, 2, 100},
	    {"2 bytes, DLCI 0", {0x00, 0x01}, FR_LMI_KEY, 2, 0},
	    {"2 bytes, DLCI 1023", {0xfc, 0xf1}, 0xfcf10000, 2, 1023},
	    {"3 bytes", {0x00, 0x10, 0x91}, 0x00109100, 3, 100},
	    {"3 bytes, DE and C/R set", {0x02, 0x12, 0x91, 0x77}, 0x00109100, 3, 100},
	    {"4 bytes", {0x00, 0x00, 0x02, 0x91}, 0x00000291, 4, 100},
	    {"4 bytes, FECN set", {0x00, 0x08, 0x02, 0x91}, 0x00000291, 4, 100},
	};
	for (auto &r : rows) {
		const uint32_t k = fr_dlci_key(word(r.addr));
		EXPECT_EQ(k, r.key) << r.what;
		EXPECT_EQ(fr_key_len(k), r.len) << r.what;
		EXPECT_EQ(fr_key_dlci(k), r.dlci) << r.what;
		EXPECT_EQ(fr_key_elemsize(k), r.len + 3) << r.what;
		// Turning a key back into a header word and keying that again must change nothing.
		EXPECT_EQ(fr_dlci_key(fr_key_hdlci(k)), k) << r.what;
	}
	for (uint32_t d : {0u, 1u, 16u, 100u, 700u, 1023u}) {
		EXPECT_EQ(fr_key_dlci(fr_dlci_key_of(d)), d);
		EXPECT_EQ(fr_key_len(fr_dlci_key_of(d)), 2);
	}
	// Key order is DLCI order.
	EXPECT_LT(fr_dlci_key_of(16), fr_dlci_key_of(17));
	EXPECT_LT(fr_dlci_key_of(17), fr_dlci_key_of(500));
}

// A tree beside a plain map of the same nodes. The map owns them and is what the tree is checked
// against; root only links them.
struct Tree {
	fr_dlci *root = nullptr;
	std::map<uint32_t, fr_dlci *> nodes;

	~Tree()
	{
		// Frees through the map, since the tree's upward links make it unfit for a simple
		// recursive delete.
		for (auto &n : nodes)
			delete n.second;
	}
	fr_dlci *add(uint32_t key)
	{
		auto *n = new fr_dlci{};
		n->dn.dn_dlci = key;
		fr_tree_insert(&root, n);
		nodes[key] = n;
		return n;
	}
	void remove(uint32_t key)
	{
		fr_dlci *n = nodes.at(key);
		// Unlinked before it is freed, as other nodes may still point at it. The key must be
		// present: at() throws otherwise.
		fr_tree_remove(&root, n);
		nodes.erase(key);
		delete n;
	}
	std::vector<uint32_t> walk()
	{
		std::vector<uint32_t> out;
		(void)fr_tree_walk(root, [](void *arg, fr_dlci *n) {
			static_cast<std::vector<uint32_t> *>(arg)->push_back(n->dn.dn_dlci);
			return 0;
		}, &out);
		return out;
	}
	// The shape: bit indexes fall along downward links, each key is the
	// target of one upward link, one node is only a leaf.
	void check()
	{
		if (root == nullptr) {
			EXPECT_TRUE(nodes.empty());
			return;
		}
		std::map<const fr_dlci *, int> up;
		int leaves = 0, reached = 0;
		std::vector<const fr_dlci *> todo = {root};
		while (!todo.empty()) {
			const fr_dlci *n = todo.back();
			todo.pop_back();
			reached++;
			if (n->dn_bit == FR_DLCI_LEAF) {
				leaves++;
				EXPECT_EQ(n->dn_left, nullptr);
				EXPECT_EQ(n->dn_right, nullptr);
				continue;
			}
			for (int side = 0; side < 2; side++) {
				const fr_dlci *t = side ? n->dn_right : n->dn_left;
				ASSERT_NE(t, nullptr);
				// Only a link to a lower bit index leads down. Any other link, including one from
				// a node to itself, ends the search at a key, and this is why the loop ends
				// although the links form cycles.
				if (t->dn_bit < n->dn_bit) {
					todo.push_back(t);
					continue;
				}
				// An upward link on a side reaches a key whose tested
				// bit names that side.
				up[t]++;
				EXPECT_EQ(int((t->dn.dn_dlci >> n->dn_bit) & 1), side);
			}
		}
		if (nodes.size() == 1) {
			EXPECT_EQ(root->dn_bit, FR_DLCI_LEAF);
		} else {
			EXPECT_EQ(leaves, 0) << "the pure leaf is reached only upward";
			EXPECT_EQ(up.size(), nodes.size());
			for (auto &u : up)
				EXPECT_EQ(u.second, 1);
			// With N keys, N - 1 nodes test a bit. For three keys, two nodes have four links: one
			// goes down and three go up, one to each key.
			EXPECT_EQ(size_t(reached), nodes.size() - 1);
		}
		for (auto &n : nodes)
			EXPECT_EQ(fr_tree_find(root, n.first), n.second);
	}
};

TEST(FrDlciTree, TheFirstNodeStaysThePureLeaf)
{
	Tree t;
	fr_dlci *a = t.add(fr_dlci_key_of(100));
	EXPECT_EQ(a->dn_bit, FR_DLCI_LEAF);
	// The keys 0x18410000 and 0x18510000 differ in bit 20 only. The new node tests that bit and
	// becomes the root, with its left link to the leaf and its right link to itself.
	fr_dlci *b = t.add(fr_dlci_key_of(101));
	EXPECT_EQ(a->dn_bit, FR_DLCI_LEAF);
	EXPECT_EQ(t.root, b);
	t.check();
	t.remove(fr_dlci_key_of(100));
	EXPECT_EQ(t.root, b);
	// The node left over takes the leaf's part: it tests no bit any more and its links are
	// cleared, so none points at the deleted node.
	EXPECT_EQ(b->dn_bit, FR_DLCI_LEAF);
	EXPECT_EQ(b->dn_left, nullptr);
	EXPECT_EQ(b->dn_right, nullptr);
	t.remove(fr_dlci_key_of(101));
	EXPECT_EQ(t.root, nullptr);
	EXPECT_TRUE(t.walk().empty());
}

TEST(FrDlciTree, WalksInKeyOrderAndStopsWhenAsked)
{
	Tree t;
	for (uint32_t d : {16u, 500u, 17u})
		t.add(fr_dlci_key_of(d));
	EXPECT_EQ(t.walk(), (std::vector<uint32_t>{fr_dlci_key_of(16), fr_dlci_key_of(17),
	    fr_dlci_key_of(500)}));
	int seen = 0;
	// A callback result other than 0 stops the walk and becomes its return value; here the second
	// call gives 7 and the third key is never visited.
	EXPECT_EQ(fr_tree_walk(t.root, [](void *arg, fr_dlci *) {
		return ++*static_cast<int *>(arg) == 2 ? 7 : 0;
	}, &seen), 7);
	EXPECT_EQ(seen, 2);
	EXPECT_EQ(dn_top, 0) << "a walk stopped early leaves the shared state at rest";
	// A walk started from another walk's callback runs whole and the outer
	// one goes on where it was.
	struct nest {
		Tree *t;
		std::vector<uint32_t> outer, inner;
	} n = {&t, {}, {}};
	(void)fr_tree_walk(t.root, [](void *arg, fr_dlci *d) {
		auto *n = static_cast<nest *>(arg);
		n->outer.push_back(d->dn.dn_dlci);
		(void)fr_tree_walk(n->t->root, [](void *arg, fr_dlci *d) {
			static_cast<nest *>(arg)->inner.push_back(d->dn.dn_dlci);
			return 0;
		}, n);
		return 0;
	}, &n);
	EXPECT_EQ(n.outer, t.walk());
	// Three outer steps, each with a full inner walk of three keys.
	EXPECT_EQ(n.inner.size(), 9u);
	EXPECT_EQ(dn_top, 0);
	// A frame with congestion bits finds the node of its DLCI.
	EXPECT_EQ(fr_tree_find(t.root, fr_dlci_key(word({0x06, 0x1f}))), t.nodes.at(fr_dlci_key_of(17)))
	    << "DLCI 16 + 1 with FECN BECN DE";
	EXPECT_EQ(fr_tree_find(t.root, fr_dlci_key_of(18)), nullptr);
}

// The deepest tree the key allows: a 4-byte address and each of its other
// free bits flipped in turn, with a 2-byte and a 3-byte address beside.
TEST(FrDlciTree, TheDeepestPathFitsTheWalk)
{
	Tree t;
	const uint32_t base = fr_dlci_key(word({0x00, 0x00, 0x00, 0x01}));
	std::set<uint32_t> want = {base, fr_dlci_key_of(5), fr_dlci_key(word({0x00, 0x00, 0x01}))};
	for (int b = 0; b < 32; b++) {
		// Each flipped key parts from the base at a bit of its own, which makes for a long chain
		// of tests. Flips outside the key's mask, or that change the address length, are left out.
		const uint32_t k = base ^ (1u << b);
		if ((k & FR_KEY_MASK4) == k && fr_key_len(k) == 4)
			want.insert(k);
	}
	// The base, the two shorter addresses and at least 24 flipped keys.
	ASSERT_GE(want.size(), 27u);
	for (uint32_t k : want)
		t.add(k);
	t.check();
	struct seen {
		std::vector<uint32_t> keys;
		int deepest = 0;
	} s;
	(void)fr_tree_walk(t.root, [](void *arg, fr_dlci *d) {
		auto *s = static_cast<seen *>(arg);
		s->keys.push_back(d->dn.dn_dlci);
		// Read inside the callback, while the walk is under way, because dn_top is back at 0 once
		// it returns.
		s->deepest = std::max(s->deepest, dn_top);
		return 0;
	}, &s);
	EXPECT_EQ(s.keys, std::vector<uint32_t>(want.begin(), want.end()));
	EXPECT_GE(s.deepest, 20);
	EXPECT_LE(s.deepest, FR_WALK_DEPTH);
}

TEST(FrDlciTree, RandomAddsAndRemovesKeepEveryKey)
{
	// A fixed seed, so a failing sequence comes back on every run.
	std::mt19937 rng(20261230);
	for (int round = 0; round < 40; round++) {
		Tree t;
		std::set<uint32_t> want;
		for (int step = 0; step < 300; step++) {
			uint32_t key;
			switch (rng() % 3) {
			case 0:
				key = fr_dlci_key_of(rng() % 1024);
				break;
			case 1:
				// Clearing the low bit of the second byte and setting that of the third makes the
				// address end there; the 4-byte case moves the end one byte on.
				key = fr_dlci_key(word({uint8_t(rng()), uint8_t(rng() & 0xfe),
				    uint8_t(rng() | 1)}));
				break;
			default:
				key = fr_dlci_key(word({uint8_t(rng()), uint8_t(rng() & 0xfe),
				    uint8_t(rng() & 0xfe), uint8_t(rng() | 1)}));
				break;
			}
			// A key already in the tree is not added twice; that step removes a random key
			// instead, as does about a third of the others. At step 0 the set is empty, so the
			// step must add, and the check below sees a tree of one node.
			if (want.count(key) || (!want.empty() && rng() % 3 == 0)) {
				auto it = want.begin();
				std::advance(it, rng() % want.size());
				// The removal reads the key through the iterator, so it has to come before the
				// erase that invalidates it.
				t.remove(*it);
				want.erase(it);
			} else {
				t.add(key);
				want.insert(key);
			}
			if (step % 25 == 0)
				t.check();
		}
		t.check();
		// The set is sorted, so this compares the order of the walk as well as its keys.
		EXPECT_EQ(t.walk(), std::vector<uint32_t>(want.begin(), want.end()));
		while (!want.empty()) {
			t.remove(*want.begin());
			want.erase(want.begin());
		}
		EXPECT_EQ(t.root, nullptr);
	}
}

} // namespace
