#pragma once
// PATRICIA trees in which every node carries a key: a node is a branch
// testing one key bit and, through the upward links that end searches, a
// leaf. A link whose target does not test a lower bit goes back up; the one
// node that only is a leaf (the first node of a tree, or the one left after
// deletes) tests bit KEYTREE_LEAF. Bit numbers count from the least
// significant bit and fall along downward links.
//
// The nodes live in the caller's records. T names their fields:
//   using node = ...;
//   static uint32_t key(const node *);
//   static uint8_t &bit(node *);
//   static node *&left(node *);
//   static node *&right(node *);

#include "sys/systm.h"
#include "sys/types.h"

namespace kernel {

inline constexpr uint8_t KEYTREE_LEAF = 255;

// The fields of a node whose key, bit and links are its own members.
template <class N, class K, K N::*Key, uint8_t N::*Bit, N *N::*Left, N *N::*Right>
struct keytree_members {
	using node = N;
	static uint32_t key(const N *n) { return n->*Key; }
	static uint8_t &bit(N *n) { return n->*Bit; }
	static N *&left(N *n) { return n->*Left; }
	static N *&right(N *n) { return n->*Right; }
};

template <class T> struct keytree {
	using node = typename T::node;

	static constexpr bool bit_set(uint32_t key, uint8_t b) { return (key >> b) & 1; }
	static node *&link_of(node *n, uint32_t key)
	{
		return bit_set(key, T::bit(n)) ? T::right(n) : T::left(n);
	}
	// A link from a node testing bit from to t goes down.
	static bool down(node *t, uint8_t from) { return T::bit(t) < from; }

	// The node the search for key ends at (the one carrying it, or the one
	// sharing the most bits with it), null in an empty tree.
	static node *search(node *root, uint32_t key)
	{
		node *n = root;
		while (n != nullptr && T::bit(n) != KEYTREE_LEAF) {
			node *t = link_of(n, key);
			if (!down(t, T::bit(n)))
				return t;
			n = t;
		}
		return n;
	}
	static node *find(node *root, uint32_t key)
	{
		node *n = search(root, key);
		return n != nullptr && T::key(n) == key ? n : nullptr;
	}

	// Links n (its key set, the key not in the tree); its bit and links
	// are set here.
	static void insert(node **root, node *n)
	{
		const uint32_t key = T::key(n);
		node *x = search(*root, key);
		if (x == nullptr) {
			T::bit(n) = KEYTREE_LEAF;
			T::left(n) = T::right(n) = nullptr;
			*root = n;
			return;
		}
		const uint8_t b = uint8_t(31 - __builtin_clz(T::key(x) ^ key));
		// The first link whose target tests a bit not above b, or goes up.
		node **at = root;
		unsigned from = 256;
		for (node *t = *at; T::bit(t) != KEYTREE_LEAF && T::bit(t) > b && T::bit(t) < from;
		    t = *at) {
			from = T::bit(t);
			at = &link_of(t, key);
		}
		T::bit(n) = b;
		if (bit_set(key, b)) {
			T::right(n) = n;
			T::left(n) = *at;
		} else {
			T::left(n) = n;
			T::right(n) = *at;
		}
		*at = n;
	}

	// Unlinks x; false (the tree unchanged) when x is not in it.
	static bool remove(node **root, node *x)
	{
		const uint32_t key = T::key(x);
		node **at_p = nullptr;	// the link that reached p
		node **at_x = nullptr;	// the link that reached x as a branch
		node *p = nullptr;	// the branch whose upward link reaches x
		node **at = root;
		for (node *n = *root; n != nullptr && T::bit(n) != KEYTREE_LEAF;) {
			if (n == x)
				at_x = at;
			p = n;
			at_p = at;
			at = &link_of(n, key);
			node *t = *at;
			if (!down(t, T::bit(n)))
				break;
			n = t;
		}
		if (*at != x && *root != x)
			return false;
		if (p == nullptr) {
			*root = nullptr;	// x was the only node
			return true;
		}
		// p's branch goes: its other link takes its place.
		*at_p = bit_set(key, T::bit(p)) ? T::left(p) : T::right(p);
		if (T::bit(x) == KEYTREE_LEAF) {
			T::bit(p) = KEYTREE_LEAF;
			T::left(p) = T::right(p) = nullptr;
		} else if (p != x) {
			// p's key lives on in x's branch position.
			T::bit(p) = T::bit(x);
			T::left(p) = T::left(x);
			T::right(p) = T::right(x);
			*at_x = p;
		}
		T::left(x) = T::right(x) = nullptr;
		return true;
	}

	// fn(arg, node) for every node in key order until fn returns non-zero
	// (that result; 0 after the last node). fn may change the nodes' state
	// but not the tree.
	static int walk(node *root, int (*fn)(void *arg, node *n), void *arg)
	{
		if (root == nullptr)
			return 0;
		if (T::bit(root) == KEYTREE_LEAF)
			return fn(arg, root);
		// Bit numbers fall strictly along downward links: 32 levels hold
		// any path.
		struct {
			node *n;
			bool right;
		} stack[32];
		int top = 0;
		stack[top++] = {root, false};
		while (top > 0) {
			auto &s = stack[top - 1];
			if (s.right && s.n == nullptr) {
				top--;
				continue;
			}
			node *b = s.n;
			node *t = s.right ? T::right(b) : T::left(b);
			if (s.right)
				s.n = nullptr;	// both sides done after this one
			else
				s.right = true;
			if (down(t, T::bit(b))) {
				KASSERT(top < 32, ("keytree walk: too deep"));
				stack[top++] = {t, false};
			} else if (int e = fn(arg, t)) {
				return e;
			}
		}
		return 0;
	}
};

} // namespace kernel
