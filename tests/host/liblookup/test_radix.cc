/*
 * Checks the radix tree in two ways: small fixed cases with hand-picked IPv4-style prefixes, and
 * long random runs against a std::map that serves as the reference. The fixed cases cover
 * instances of one prefix, longest match, parents and subtrees, teardown, and behaviour when
 * allocation fails. The random run applies the same add or delete to tree and map, then works out
 * the expected search answers by scanning the map. Records belong to the tests and the tree links
 * to their embedded nodes, so a record has to outlive its time in the tree.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <vector>
#include <gtest/gtest.h>

#include "sys/radix_tree.h"
#include "sys/malloc.h"
#include "machine/early_alloc.h"
#include "machine/md_shutdown.h"

using namespace kernel;

namespace {

// radix_add is handed only the node, with no key pointer, so node and key have to stay together in
// one record.
template <int N>
struct rrec {
	radix_node node;
	uint8_t key[N];
};

template <int N>
using bytes = std::array<uint8_t, N>;

// Key bits past len cleared: (masked key, len) sorts like the tree.
template <int N>
bytes<N>
masked(const uint8_t *k, unsigned len)
{
	// Starts all zero, so bytes wholly past len need no branch. With len 11, byte 0 is copied and
	// byte 1 is masked with 0xFF00 >> 3, cut to 0xE0, which keeps its top three bits.
	bytes<N> b{};
	for (unsigned i = 0; i < unsigned(N); i++) {
		if (i * 8 + 8 <= len)
			b[i] = k[i];
		else if (i * 8 < len)
			b[i] = k[i] & uint8_t(0xFF00 >> (len - i * 8));
	}
	return b;
}

// p must already be masked to plen; a stray bit past plen would make the comparison fail for any
// k.
template <int N>
bool
covers(const bytes<N> &p, unsigned plen, const uint8_t *k)
{
	return masked<N>(k, plen) == p;
}

TEST(Radix, InstancesAndDuplicates)
{
	rroot root;
	radix_init_root(&root, false, 0);
	rrec<4> a{{}, {10, 0, 0, 0}}, b = a, c = a;
	radix_node_init(&a.node, 8, 5);
	radix_node_init(&b.node, 8, 2);
	radix_node_init(&c.node, 8, 5);
	// The add into the empty tree returns 1, later successful adds return 0.
	EXPECT_EQ(radix_add(&root, &a.node), 1);
	EXPECT_EQ(radix_add(&root, &b.node), 0);
	EXPECT_EQ(radix_add(&root, &c.node), EEXIST);
	EXPECT_EQ(root.rr_prefixes, 2u);
	EXPECT_EQ(radix_get(&root, 8, a.key), &b.node);	// lowest instance heads
	EXPECT_EQ(radix_get_instance(&root, 8, a.key, 5), &a.node);
	EXPECT_EQ(radix_find_next_instance(&root, &b.node), &a.node);
	EXPECT_EQ(radix_find_prev_instance(&root, &a.node), &b.node);
	// Within one prefix the parent of an instance is the one before it in the list, not a shorter
	// prefix.
	EXPECT_EQ(radix_find_parent(&root, &a.node), &b.node);
	radix_delete(&root, &b.node);
	EXPECT_EQ(radix_get(&root, 8, a.key), &a.node);
	radix_delete(&root, &a.node);
	EXPECT_EQ(root.rr_top, nullptr);
	EXPECT_EQ(root.rr_prefixes, 0u);
}

TEST(Radix, DefaultRouteAndLongestMatch)
{
	rroot root;
	radix_init_root(&root, false, 0);
	rrec<4> def{{}, {}}, net{{}, {10, 0, 0, 0}}, host{{}, {10, 1, 2, 3}};
	radix_node_init(&def.node, 0, 0);
	radix_node_init(&net.node, 8, 0);
	radix_node_init(&host.node, 32, 0);
	ASSERT_EQ(radix_add(&root, &net.node), 1);
	ASSERT_EQ(radix_add(&root, &host.node), 0);
	uint8_t other[4] = {192, 168, 0, 1}, inside[4] = {10, 9, 9, 9};
	EXPECT_EQ(radix_lookup(&root, other), nullptr);
	ASSERT_EQ(radix_add(&root, &def.node), 0);
	EXPECT_EQ(radix_lookup(&root, other), &def.node);
	EXPECT_EQ(radix_lookup(&root, inside), &net.node);
	EXPECT_EQ(radix_lookup(&root, host.key), &host.node);
	// A limit of 31 rules out the /32 that equals the key, so the /8 is the best remaining match.
	EXPECT_EQ(radix_match(&root, 31, host.key), &net.node);
	EXPECT_EQ(radix_find_parent(&root, &host.node), &net.node);
	EXPECT_EQ(radix_find_parent(&root, &net.node), &def.node);
	EXPECT_EQ(radix_find_parent(&root, &def.node), nullptr);
	EXPECT_EQ(radix_subtree_first(&root, &def.node), &net.node);
	EXPECT_EQ(radix_subtree_first(&root, &host.node), nullptr);
	// The exact prefix itself is never its own subtree match.
	EXPECT_EQ(radix_subtree_match(&root, 8, net.key), &host.node);
	EXPECT_EQ(radix_subtree_match(&root, 32, host.key), nullptr);
	// The attached prefix goes; its subtrees stay reachable.
	radix_delete(&root, &net.node);
	EXPECT_EQ(radix_lookup(&root, host.key), &host.node);
	EXPECT_EQ(radix_lookup(&root, inside), &def.node);
	radix_delete(&root, &def.node);
	radix_delete(&root, &host.node);
	EXPECT_EQ(root.rr_internals, 0u);
	EXPECT_EQ(root.rr_attached, 0u);
}

TEST(Radix, DeleteRootPanicsWhileNotEmpty)
{
	rroot *root = radix_init_root(nullptr, false, 0);
	ASSERT_NE(root, nullptr);
	rrec<4> a{{}, {1, 2, 3, 4}};
	radix_node_init(&a.node, 32, 0);
	ASSERT_EQ(radix_add(root, &a.node), 1);
	try {
		radix_delete_root(root);
		FAIL() << "no panic";
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "radix_delete_root not free");
	}
	// The panic arrives as an exception, so the test goes on in the same process and has to clear
	// the panic state before using the tree again.
	host_reset_panic();
	radix_delete(root, &a.node);
	// Spares held by an empty tree must not count as "not free": the deletion that follows has to
	// succeed with them in place.
	ASSERT_EQ(radix_mem_alloc(root, M_WAITOK), 0);
	radix_delete_root(root);
}

TEST(Radix, AllocationFailureChangesNothingAndSparesServe)
{
	rroot root;
	radix_init_root(&root, false, 0);
	// 10/8 and 11/8 differ in their eighth bit, so neither contains the other, while c lies below
	// a. The failures thus cover both a sibling and a longer prefix.
	rrec<4> a{{}, {10, 0, 0, 0}}, b{{}, {11, 0, 0, 0}}, c{{}, {10, 0, 0, 0}};
	radix_node_init(&a.node, 8, 0);
	radix_node_init(&b.node, 8, 0);
	radix_node_init(&c.node, 16, 0);
	ASSERT_EQ(radix_add(&root, &a.node), 1);
	// 0 makes the very next allocation fail; -1 turns the failures off again.
	host_malloc_fail_after(0);
	EXPECT_EQ(radix_add(&root, &b.node), ENOMEM);
	EXPECT_EQ(radix_add(&root, &c.node), ENOMEM);
	EXPECT_EQ(radix_mem_alloc(&root, M_NOWAIT), ENOMEM);
	host_malloc_fail_after(-1);
	EXPECT_EQ(root.rr_prefixes, 1u);
	EXPECT_EQ(root.rr_top, &a.node);
	EXPECT_EQ(radix_find_next(&root, nullptr), &a.node);
	// Reserved spares make the next insertions independent of memory.
	ASSERT_EQ(radix_mem_alloc(&root, M_WAITOK), 0);
	host_malloc_fail_after(0);
	EXPECT_EQ(radix_add(&root, &b.node), 0);
	EXPECT_EQ(radix_add(&root, &c.node), 0);
	host_malloc_fail_after(-1);
	EXPECT_EQ(radix_get(&root, 16, c.key), &c.node);
	radix_delete(&root, &c.node);
	radix_delete(&root, &b.node);
	radix_delete(&root, &a.node);
	radix_mem_free(&root);
}

// Random adds and deletes compared with an ordered map after every step
// that matters: exact, instance, longest-match, ordered and subtree walks.
template <int N>
void
model_run(uint32_t seed, int ops)
{
	using key_t = std::pair<bytes<N>, unsigned>;
	std::mt19937 rng(seed);
	rroot root;
	radix_init_root(&root, false, 0);
	// The tree and the model both keep pointers into this vector, so it must not be resized during
	// the run.
	std::vector<rrec<N>> pool(3000);
	std::vector<bool> in(pool.size());
	std::map<key_t, std::map<uint16_t, rrec<N> *>> model;
	const unsigned bits = N * 8;
	auto rand_key = [&](uint8_t *k) {
		// Few first bytes, and later bytes that two times in three keep only bits 0 and 4, make
		// random keys share long prefixes. Uniform keys would seldom nest or collide.
		static const uint8_t first[] = {0x0A, 0x0B, 0x80, 0xC0, 0x00, 0xFF};
		k[0] = first[rng() % 6];
		for (int i = 1; i < N; i++)
			k[i] = (rng() % 3 == 0) ? uint8_t(rng()) : uint8_t(rng() & 0x11);
	};
	auto rand_len = [&]() -> unsigned {
		switch (rng() % 6) {
		case 0: return rng() % 4 == 0 ? 0 : rng() % 9;
		case 1: return bits;
		default: return rng() % (bits + 1);
		}
	};
	// Only for prefixes present in the model: operator[] would insert an empty list for others,
	// and its begin() cannot be dereferenced. The inner map is ordered, so begin() is the lowest
	// instance.
	auto head = [&](const key_t &k) { return &model[k].begin()->second->node; };
	uint64_t checked = 0;
	for (int op = 0; op < ops; op++) {
		int what = rng() % 10;
		uint8_t k[N];
		rand_key(k);
		unsigned len = rand_len();
		key_t mk = {masked<N>(k, len), len};
		if (what < 4) {
			size_t i = rng() % pool.size();
			if (in[i])
				continue;
			// The key is stored unmasked. Two records that differ only past len must still be
			// treated as the same prefix.
			memcpy(pool[i].key, k, N);
			uint16_t inst = rng() % 3;
			radix_node_init(&pool[i].node, len, inst);
			int error = radix_add(&root, &pool[i].node);
			auto it = model.find(mk);
			// Decided before the model changes, since afterwards the new record itself would look
			// like a duplicate.
			bool dup = it != model.end() && it->second.count(inst);
			ASSERT_EQ(error == EEXIST, dup);
			ASSERT_TRUE(error == 0 || error == 1 || error == EEXIST);
			if (!dup) {
				model[mk][inst] = &pool[i];
				in[i] = true;
			}
		} else if (what < 7) {
			size_t i = rng() % pool.size();
			if (!in[i])
				continue;
			radix_node *n = &pool[i].node;
			key_t pk = {masked<N>(pool[i].key, n->rnode_len), n->rnode_len};
			radix_delete(&root, n);
			model[pk].erase(n->rnode_instance);
			// Empty lists are removed because the scans below take begin() of each list without
			// checking.
			if (model[pk].empty())
				model.erase(pk);
			in[i] = false;
		} else {
			// Searches.
			auto it = model.find(mk);
			ASSERT_EQ(radix_get(&root, len, k),
			    it == model.end() ? nullptr : head(mk));
			uint16_t inst = rng() % 3;
			radix_node *gi = nullptr;
			if (it != model.end() && it->second.count(inst))
				gi = &it->second[inst]->node;
			ASSERT_EQ(radix_get_instance(&root, len, k, inst), gi);
			// Longest match of length at most len, and of the full key.
			for (unsigned lim : {len, bits}) {
				radix_node *want = nullptr, *want_inst = nullptr;
				for (auto &[pk, lst] : model)
					if (pk.second <= lim && covers<N>(pk.first, pk.second, k)) {
						if (!want || pk.second > want->rnode_len)
							want = &lst.begin()->second->node;
						if (lst.count(inst) && (!want_inst ||
						    pk.second > want_inst->rnode_len))
							want_inst = &lst[inst]->node;
					}
				ASSERT_EQ(lim == bits ? radix_lookup(&root, k) :
				    radix_match(&root, lim, k), want) << "len " << lim;
				ASSERT_EQ(radix_match_instance(&root, lim, k, inst), want_inst);
			}
			// upper_bound skips mk itself, and the queried prefix need not exist: the tree must
			// return the next one in order either way.
			auto nx = model.upper_bound(mk);
			ASSERT_EQ(radix_getnext(&root, len, k),
			    nx == model.end() ? nullptr : head(nx->first));
			// Subtree: prefixes longer than len sharing its first len bits.
			std::vector<radix_node *> want, got;
			for (auto &[pk, lst] : model)
				if (pk.second > len && covers<N>(mk.first, len, pk.first.data()))
					want.push_back(&lst.begin()->second->node);
			for (radix_node *n = radix_subtree_match(&root, len, k); n;
			     n = radix_subtree_next(&root, n, len))
				got.push_back(n);
			// Without the exact prefix the walk may only start later.
			if (!want.empty() && !got.empty())
				ASSERT_EQ(got, want) << "subtree len " << len;
			else
				ASSERT_EQ(got.size(), want.size());
			checked++;
		}
		// Done only now and then, because the parent check compares each prefix with all the
		// others and so grows with the square of their number.
		if (op % 997 == 0) {
			// Whole walks both ways, parents and counts.
			std::vector<radix_node *> fwd, back, want;
			for (auto &[pk, lst] : model)
				for (auto &[i, r] : lst)
					want.push_back(&r->node);
			for (radix_node *n = radix_find_next_instance(&root, nullptr); n;
			     n = radix_find_next_instance(&root, n))
				fwd.push_back(n);
			ASSERT_EQ(fwd, want);
			// A null start means the last entry here, so the collected list is reversed before it
			// is compared.
			for (radix_node *n = radix_find_prev_instance(&root, nullptr); n;
			     n = radix_find_prev_instance(&root, n))
				back.push_back(n);
			std::reverse(back.begin(), back.end());
			ASSERT_EQ(back, want);
			// The counter counts instances, not distinct prefixes, as want does.
			ASSERT_EQ(root.rr_prefixes, want.size());
			for (auto &[pk, lst] : model) {
				radix_node *h = &lst.begin()->second->node;
				radix_node *p = nullptr;
				// The expected parent is the lowest instance of the longest strictly shorter
				// prefix that covers this one, or null if there is none.
				for (auto &[qk, ql] : model)
					if (qk.second < pk.second &&
					    covers<N>(qk.first, qk.second, pk.first.data()) &&
					    (!p || qk.second > p->rnode_len))
						p = &ql.begin()->second->node;
				ASSERT_EQ(radix_find_parent(&root, h), p);
			}
		}
	}
	EXPECT_GT(checked, 0u);
	// Deletion in pool order is unrelated to key order, so the tree shrinks through arbitrary
	// shapes before it must end up empty.
	for (size_t i = 0; i < pool.size(); i++)
		if (in[i])
			radix_delete(&root, &pool[i].node);
	EXPECT_EQ(root.rr_top, nullptr);
	EXPECT_EQ(root.rr_internals, 0u);
	EXPECT_EQ(root.rr_attached, 0u);
}

TEST(RadixModel, ThirtyTwoBitKeys) { model_run<4>(21, 100000); }
TEST(RadixModel, HundredTwentyEightBitKeys) { model_run<16>(22, 100000); }

} // namespace
