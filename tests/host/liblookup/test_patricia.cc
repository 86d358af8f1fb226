/*
 * Checks a Patricia tree of records that embed a node, first on small hand-made trees and then
 * against a std::map under random adds, deletes, lookups and walks. The root is told whether the
 * key bytes follow the node or are reached through a pointer there, and a default key length. A
 * node gets its length before it is added, and its key must not change while it is in the tree. In
 * the random runs the map and the tree change together, and a difference in result or order stops
 * the run.
 */
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "sys/patricia.h"

using namespace kernel;

namespace {

// A record with an inline fixed-length key.
template <int N>
struct rec {
	// The roots are set up with offset 0, so the key, or in named the pointer to it, has to come
	// straight after the node.
	patnode node;
	uint8_t key[N];
};

// A record with a variable-length name reached through a pointer.
struct named {
	patnode node;
	const char *name;
};

// The length field holds bytes * 256 - 1: 4 bytes are 0x3FF, and (0x3FF >> 8) + 1 gives 4 back.
std::string
key_of(const patroot *r, const patnode *n)
{
	const uint8_t *k = patricia_key(r, n);
	return std::string(reinterpret_cast<const char *>(k), (n->length >> 8) + 1);
}

// Bits count from the top of a byte, so mask 0 clears 0x80 and mask 7 clears 0x01. The other table
// gives the highest set bit: 0x37 is 00110111, hence 0x20. A length of 0 stays 0 until the tree
// supplies its default.
TEST(Patricia, TablesAndLengths)
{
	EXPECT_EQ(patricia_bit_masks[0], 0x7F);
	EXPECT_EQ(patricia_bit_masks[7], 0xFE);
	EXPECT_EQ(bit_hi_bit_table[0], 0);
	EXPECT_EQ(bit_hi_bit_table[1], 1);
	EXPECT_EQ(bit_hi_bit_table[0x37], 0x20);
	EXPECT_EQ(bit_hi_bit_table[0xFF], 0x80);
	patnode n;
	patricia_node_init_length(&n, 4);
	EXPECT_EQ(n.length, 0x3FF);
	EXPECT_FALSE(patricia_node_in_tree(&n));
	patricia_node_init_length(&n, 256);
	EXPECT_EQ(n.length, 0xFFFF);
	patricia_node_init_length(&n, 0);
	EXPECT_EQ(n.length, 0);
}

// The lengths leave out the terminator, so "abc" is a true prefix of "abcd" and the tree refuses
// to hold both. Delete goes by node, not by key, so b cannot remove a.
TEST(Patricia, AddRefusesDuplicatesAndPrefixes)
{
	patroot root;
	patricia_root_init(&root, true, 0, 0);
	named a{{}, "abc"}, b{{}, "abc"}, c{{}, "abcd"};
	patricia_node_init_length(&a.node, 3);
	patricia_node_init_length(&b.node, 3);
	patricia_node_init_length(&c.node, 4);
	ASSERT_EQ(patricia_add(&root, &a.node), 1);
	EXPECT_EQ(patricia_add(&root, &b.node), 0);
	EXPECT_EQ(patricia_add(&root, &c.node), 0);	// "abc" is its prefix
	EXPECT_FALSE(patricia_node_in_tree(&b.node));
	EXPECT_EQ(patricia_find_next(&root, nullptr), &a.node);
	EXPECT_EQ(patricia_find_next(&root, &a.node), nullptr);
	// The same key in another node is not this node.
	EXPECT_EQ(patricia_delete(&root, &b.node), 0);
	EXPECT_EQ(patricia_delete(&root, &a.node), 1);
	EXPECT_EQ(root.root, nullptr);
	EXPECT_EQ(patricia_delete(&root, &a.node), 0);
}

// A length of 0 is filled in from the tree's 4 bytes on adding, which sets the field to 0x3FF.
TEST(Patricia, KeyLongerThanTreeIsRefused)
{
	patroot root;
	patricia_root_init(&root, false, 4, 0);
	rec<8> r{};
	patricia_node_init_length(&r.node, 8);
	EXPECT_EQ(patricia_add(&root, &r.node), 0);
	patricia_node_init_length(&r.node, 0);
	ASSERT_EQ(patricia_add(&root, &r.node), 1);
	EXPECT_EQ(r.node.length, 0x3FF);
	uint8_t k[8] = {};
	EXPECT_EQ(patricia_get(&root, 8, k), nullptr);
	EXPECT_EQ(patricia_get(&root, 0, k), &r.node);	// default length
	EXPECT_EQ(patricia_get(&root, 4, k), &r.node);
}

// The first node added has bit 0. After its deletion exactly one of the other two must take that
// role, and both must still be found.
TEST(Patricia, FirstNodeStaysBitZeroAndDeletePromotesOwner)
{
	patroot root;
	patricia_root_init(&root, false, 1, 0);
	rec<1> r[3] = {{{}, {0x40}}, {{}, {0x80}}, {{}, {0x10}}};
	for (auto &x : r) {
		patricia_node_init_length(&x.node, 0);
		ASSERT_EQ(patricia_add(&root, &x.node), 1);
	}
	EXPECT_EQ(r[0].node.bit, 0);
	ASSERT_EQ(patricia_delete(&root, &r[0].node), 1);
	int zero = 0;
	for (auto &x : r)
		if (patricia_node_in_tree(&x.node) && x.node.bit == 0)
			zero++;
	EXPECT_EQ(zero, 1);
	EXPECT_EQ(patricia_get(&root, 1, r[1].key), &r[1].node);
	EXPECT_EQ(patricia_get(&root, 1, r[2].key), &r[2].node);
	EXPECT_EQ(patricia_get(&root, 1, r[0].key), nullptr);
}

// Length 9 is eight characters and the terminator. The last argument tells whether an equal key
// may be returned. The two bytes "so" equal no stored key, so both forms go on to "so-1/0/0".
TEST(Patricia, GetnextEqAndExtension)
{
	patroot root;
	patricia_root_init(&root, true, 0, 0);
	named n[] = {{{}, "ge-0/0/1"}, {{}, "ge-0/0/3"}, {{}, "so-1/0/0"}};
	for (auto &x : n) {
		patricia_node_init_length(&x.node, strlen(x.name) + 1);
		ASSERT_EQ(patricia_add(&root, &x.node), 1);
	}
	EXPECT_EQ(patricia_getnext(&root, 9, "ge-0/0/1", true), &n[0].node);
	EXPECT_EQ(patricia_getnext(&root, 9, "ge-0/0/1", false), &n[1].node);
	EXPECT_EQ(patricia_getnext(&root, 0, nullptr, false), &n[0].node);
	// A stored key that extends the given one comes next either way.
	EXPECT_EQ(patricia_getnext(&root, 2, "so", false), &n[2].node);
	EXPECT_EQ(patricia_getnext(&root, 2, "so", true), &n[2].node);
	EXPECT_EQ(patricia_getnext(&root, 2, "zz", true), nullptr);
}

// The names are stored with terminators, but the match ignores them, so "fxp" is found for "fxp0".
TEST(Patricia, NameMatch)
{
	patroot root;
	patricia_root_init(&root, true, 0, 0);
	named a{{}, "fxp"}, b{{}, "ge-"};
	patricia_node_init_length(&a.node, 4);
	ASSERT_EQ(patricia_add(&root, &a.node), 1);
	EXPECT_EQ(patricia_name_match(&root, 5, "fxp0"), &a.node);
	EXPECT_EQ(patricia_name_match(&root, 4, "fxp"), &a.node);
	EXPECT_EQ(patricia_name_match(&root, 5, "fxq0"), nullptr);
	EXPECT_EQ(patricia_name_match(&root, 0, "fxp"), nullptr);
	patricia_node_init_length(&b.node, 4);
	ASSERT_EQ(patricia_add(&root, &b.node), 1);
	EXPECT_EQ(patricia_name_match(&root, 9, "ge-1/0/0"), &b.node);
	EXPECT_EQ(patricia_name_match(&root, 5, "fxp1"), &a.node);
	EXPECT_EQ(patricia_name_match(&root, 3, "ab"), nullptr);
}

// Zero bits asks for the whole key, not for any node: a and b differ only in the last byte, and a
// key ending in 2 finds nothing.
TEST(Patricia, SubtreeZeroBitsMeansWholeKey)
{
	patroot root;
	patricia_root_init(&root, false, 256, 0);
	static rec<256> a{}, b{};
	b.key[255] = 1;
	patricia_node_init_length(&a.node, 0);
	patricia_node_init_length(&b.node, 0);
	ASSERT_EQ(patricia_add(&root, &a.node), 1);
	ASSERT_EQ(patricia_add(&root, &b.node), 1);
	EXPECT_EQ(patricia_subtree_match(&root, 0, b.key), &b.node);
	uint8_t other[256] = {};
	other[255] = 2;
	EXPECT_EQ(patricia_subtree_match(&root, 0, other), nullptr);
}

// Model check: random keys of `N` bytes, random adds and deletes, every
// walk compared with an ordered set.
template <int N>
void
model_run(uint32_t seed, int ops, int keyspace_bits)
{
	std::mt19937 rng(seed);
	patroot root;
	patricia_root_init(&root, false, N, 0);
	// The pool keeps its size, so node pointers in the tree, the model and the free list stay
	// valid.
	std::vector<rec<N>> pool(4096);
	std::map<std::string, rec<N> *> model;
	std::vector<rec<N> *> freelist;
	for (auto &r : pool)
		freelist.push_back(&r);
	auto rand_key = [&](uint8_t *k) {
		for (int i = 0; i < N; i++)
			k[i] = 0;
		uint32_t v = rng() & ((1u << keyspace_bits) - 1);
		// Spread the bits over the key so that every byte is exercised.
		for (int i = 0; i < keyspace_bits; i++)
			if (v & (1u << i)) {
				// 7919 is odd and N * 8 is a power of two in the runs below, so each i gets its
				// own bit as long as keyspace_bits is at most N * 8. For N = 4, i = 1 gives 7919 %
				// 32 = 15, the lowest bit of byte 1.
				int pos = (i * 7919) % (N * 8);
				k[pos / 8] |= 0x80 >> (pos % 8);
			}
	};
	auto str = [](const uint8_t *k) {
		return std::string(reinterpret_cast<const char *>(k), N);
	};
	for (int op = 0; op < ops; op++) {
		uint8_t k[N];
		rand_key(k);
		std::string ks = str(k);
		int what = rng() % 8;
		if (what < 3 && !freelist.empty()) {
			// Taken off the free list only once the add succeeds, so a refused record is used
			// again.
			rec<N> *r = freelist.back();
			memcpy(r->key, k, N);
			patricia_node_init_length(&r->node, 0);
			int added = patricia_add(&root, &r->node);
			ASSERT_EQ(added, model.count(ks) ? 0 : 1);
			if (added) {
				model[ks] = r;
				freelist.pop_back();
			}
		} else if (what < 5) {
			auto it = model.lower_bound(ks);
			if (it == model.end())
				continue;
			ASSERT_EQ(patricia_delete(&root, &it->second->node), 1);
			ASSERT_FALSE(patricia_node_in_tree(&it->second->node));
			freelist.push_back(it->second);
			model.erase(it);
		} else if (what == 5) {
			auto it = model.find(ks);
			patnode *got = patricia_get(&root, N, k);
			ASSERT_EQ(got, it == model.end() ? nullptr : &it->second->node);
			auto ge = model.lower_bound(ks);
			ASSERT_EQ(patricia_getnext(&root, N, k, true),
			    ge == model.end() ? nullptr : &ge->second->node);
			auto gt = model.upper_bound(ks);
			ASSERT_EQ(patricia_getnext(&root, N, k, false),
			    gt == model.end() ? nullptr : &gt->second->node);
			// Predecessor and successor of a key that need not be stored.
			rec<N> probe;
			// The probe is not added; the calls below only need its key and length.
			memcpy(probe.key, k, N);
			patricia_node_init_length(&probe.node, N);
			ASSERT_EQ(patricia_find_next(&root, &probe.node),
			    gt == model.end() ? nullptr : &gt->second->node);
			auto lt = model.lower_bound(ks);
			patnode *want = lt == model.begin() ? nullptr :
			    &std::prev(lt)->second->node;
			ASSERT_EQ(patricia_find_prev(&root, &probe.node), want);
		} else {
			// Subtree walk over a random prefix.
			int bits = 1 + rng() % (N * 8);
			auto same = [&](const std::string &a) {
				for (int b = 0; b < bits; b++) {
					int m = 0x80 >> (b % 8);
					if ((a[b / 8] & m) != (ks[b / 8] & m))
						return false;
				}
				return true;
			};
			std::vector<patnode *> want;
			for (auto &[key, r] : model)
				if (same(key))
					want.push_back(&r->node);
			std::vector<patnode *> got;
			patnode *n = patricia_subtree_match(&root, bits, k);
			if (n != nullptr) {
				// Start from the first of the subtree in key order.
				patnode *p;
				// The match can return a node anywhere in the subtree and subtree_next only goes
				// forward, so step back to the first one before collecting.
				while ((p = patricia_find_prev(&root, n)) != nullptr &&
				    same(key_of(&root, p)))
					n = p;
			}
			for (; n != nullptr; n = patricia_subtree_next(&root, n, bits))
				got.push_back(n);
			ASSERT_EQ(got, want) << "prefix bits " << bits;
		}
	}
	// Full walks both ways.
	std::vector<patnode *> fwd, want;
	for (patnode *n = patricia_find_next(&root, nullptr); n;
	     n = patricia_find_next(&root, n))
		fwd.push_back(n);
	for (auto &[key, r] : model)
		want.push_back(&r->node);
	ASSERT_EQ(fwd, want);
	std::vector<patnode *> back;
	for (patnode *n = patricia_find_prev(&root, nullptr); n;
	     n = patricia_find_prev(&root, n))
		back.insert(back.begin(), n);
	ASSERT_EQ(back, want);
}

// 12 bits allow only 4096 keys, so adds often meet a stored key.
TEST(PatriciaModel, FourByteKeys) { model_run<4>(1, 100000, 12); }
TEST(PatriciaModel, SixteenByteKeys) { model_run<16>(2, 100000, 13); }
TEST(PatriciaModel, OneByteKeys) { model_run<1>(3, 20000, 8); }

// Variable-length names with their terminators: names never are byte
// prefixes of one another, and getnext also takes keys that are prefixes.
TEST(PatriciaModel, Names)
{
	std::mt19937 rng(7);
	patroot root;
	patricia_root_init(&root, true, 0, 0);
	std::vector<std::string> names(3000);
	std::vector<named> recs(3000);
	std::map<std::string, named *> model;
	for (int op = 0; op < 100000; op++) {
		int i = rng() % names.size();
		if (!patricia_node_in_tree(&recs[i].node) && rng() % 2) {
			std::string s;
			int len = 1 + rng() % 6;
			for (int c = 0; c < len; c++)
				s += "ab-/0"[rng() % 5];
			// recs[i].name points into names[i], so this string may change only while the node is
			// out of the tree.
			names[i] = s;
			recs[i].name = names[i].c_str();
			patricia_node_init_length(&recs[i].node, s.size() + 1);
			int added = patricia_add(&root, &recs[i].node);
			ASSERT_EQ(added, model.count(s) ? 0 : 1);
			if (added)
				model[s] = &recs[i];
		} else if (patricia_node_in_tree(&recs[i].node)) {
			ASSERT_EQ(patricia_delete(&root, &recs[i].node), 1);
			model.erase(names[i]);
		} else {
			std::string s;
			int len = 1 + rng() % 7;
			for (int c = 0; c < len; c++)
				s += "ab-/0"[rng() % 5];
			// Keys compare with their terminators included.
			std::string kz = s + '\0';
			auto it = model.upper_bound(s);
			named *want = nullptr;
			// Scans for the first name above kz with the terminator added to both sides, as the
			// tree compares them.
			for (auto j = model.begin(); j != model.end(); ++j)
				if (std::string(j->first) + '\0' > kz) {
					want = j->second;
					break;
				}
			ASSERT_EQ(patricia_getnext(&root, s.size() + 1, s.c_str(), false),
			    want ? &want->node : nullptr);
			(void)it;
			// Name match returns a stored name that prefixes s, if any.
			patnode *m = patricia_name_match(&root, s.size(), s.c_str());
			if (m != nullptr) {
				// The name pointer lies straight after the node, so m + 1 is its address. Any
				// stored prefix is accepted, not just the longest.
				std::string got(*reinterpret_cast<const char *const *>(m + 1));
				ASSERT_EQ(s.compare(0, got.size(), got), 0);
			} else if (model.count(s)) {
				FAIL() << "exact name not matched: " << s;
			}
		}
	}
}

} // namespace
