// The member tree of group next hops: every key inserted is found, keys
// not inserted are not, and removals in any order leave the others
// reachable.

#include <algorithm>
#include <random>
#include <set>
#include <vector>
#include <gtest/gtest.h>

#include "netinet/in_mcast.h"

namespace {

using namespace kernel;

// Checks the member tree, which is keyed by interface index, against a std::set that holds the
// keys expected to be present. The nodes live in a vector sized once in the constructor, so the
// pointers handed to the tree stay valid. One test tries every order of three keys and probes
// present and absent ones, one shuffles keys spread over the 32-bit range, and one covers
// duplicates and the empty tree.
struct tree {
	ingrentry *root = nullptr;
	std::vector<ingrentry> nodes;
	explicit tree(const std::vector<uint32_t> &keys) : nodes(keys.size())
	{
		for (size_t i = 0; i < keys.size(); i++)
			nodes[i].ige_ifl = keys[i];
	}
	ingrentry *node(uint32_t key)
	{
		for (auto &n : nodes)
			if (n.ige_ifl == key)
				return &n;
		return nullptr;
	}
	void expect_exactly(const std::set<uint32_t> &in, uint32_t probe_max)
	{
		for (uint32_t k = 0; k <= probe_max; k++) {
			ingrentry *e = ingr_lookup(root, k);
			if (in.count(k))
				ASSERT_EQ(e, node(k)) << "key " << k;
			else
				ASSERT_EQ(e, nullptr) << "key " << k;
		}
	}
};

// Inserts in one order, removes in another, checking every key after
// each step.
void
run(const std::vector<uint32_t> &ins, const std::vector<uint32_t> &rem, uint32_t probe_max)
{
	tree t(ins);
	std::set<uint32_t> in;
	for (uint32_t k : ins) {
		ASSERT_TRUE(ingr_insert(&t.root, t.node(k)));
		in.insert(k);
		t.expect_exactly(in, probe_max);
	}
	for (uint32_t k : rem) {
		ingr_remove(&t.root, t.node(k));
		in.erase(k);
		t.expect_exactly(in, probe_max);
	}
	EXPECT_EQ(t.root, nullptr);
}

TEST(InMcastTree, ThreeKeysEveryOrder)
{
	// In binary 010, 011 and 110: 2 and 3 part at the lowest bit, 2 and 6 at the third. Ascending
	// order matters, as next_permutation reaches all 6 orders only from the sorted one, giving 36
	// pairs.
	std::vector<uint32_t> keys = {2, 3, 6};
	std::vector<uint32_t> ins = keys;
	do {
		std::vector<uint32_t> rem = keys;
		do {
			SCOPED_TRACE(::testing::PrintToString(ins) + " / " + ::testing::PrintToString(rem));
			run(ins, rem, 8);
		} while (std::next_permutation(rem.begin(), rem.end()));
	} while (std::next_permutation(ins.begin(), ins.end()));
}

TEST(InMcastTree, ManyKeysRandomOrders)
{
	// Indexes across the bytes the bit search walks.
	std::vector<uint32_t> keys = {1, 2, 7, 8, 255, 256, 257, 0x1234, 0x8000, 0xffff,
	    0x10000, 0x123456, 0x800000, 0x1000000, 0x7fffffff, 0x80000000u, 0xfffffffeu};
	// The fixed seed makes a failing round repeatable.
	std::mt19937 rng(7);
	for (int round = 0; round < 30; round++) {
		std::vector<uint32_t> ins = keys, rem = keys;
		std::shuffle(ins.begin(), ins.end(), rng);
		std::shuffle(rem.begin(), rem.end(), rng);
		tree t(ins);
		std::set<uint32_t> in;
		for (uint32_t k : ins) {
			ASSERT_TRUE(ingr_insert(&t.root, t.node(k)));
			in.insert(k);
		}
		for (uint32_t k : rem) {
			ingr_remove(&t.root, t.node(k));
			in.erase(k);
			// Probing every 32-bit value would take too long, so just the known keys are tried.
			for (uint32_t x : keys)
				ASSERT_EQ(ingr_lookup(t.root, x) != nullptr, in.count(x) == 1)
				    << "round " << round << " key " << x;
		}
		EXPECT_EQ(t.root, nullptr);
	}
}

TEST(InMcastTree, DuplicateRefusedAndEmptyTree)
{
	EXPECT_EQ(ingr_lookup(nullptr, 3), nullptr);
	ingrentry a = {}, b = {};
	a.ige_ifl = b.ige_ifl = 5;
	ingrentry *root = nullptr;
	ASSERT_TRUE(ingr_insert(&root, &a));
	// A lone node has no other key to differ from and carries the top marker.
	EXPECT_EQ(a.ige_bit, INGR_TOP);
	// The refused duplicate must not replace the node already in the tree.
	EXPECT_FALSE(ingr_insert(&root, &b));
	EXPECT_EQ(ingr_lookup(root, 5), &a);
	ingr_remove(&root, &a);
	EXPECT_EQ(root, nullptr);
}

} // namespace
