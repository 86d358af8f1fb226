#pragma once
// The bit-test tree of the ATM layer: a device's circuits and the key
// maps both live in one. Each node tests one key bit (0 = least
// significant) and is also a leaf reached by exactly one upward link;
// bits fall strictly along downward links. The first node of a tree has
// bit 255 and stays the bottom node with no links of its own.
//
// N provides bt_bit (uint8_t), bt_left, bt_right (N *) and bt_key
// (uint32_t).

#include "sys/types.h"

namespace kernel::atmbt {

constexpr uint8_t NOBIT = 255;

template <class N>
inline N **
dir(N *x, uint32_t key)
{
	return (key >> x->bt_bit) & 1 ? &x->bt_right : &x->bt_left;
}

// The candidate for key (its key may differ), or null in an empty tree.
template <class N>
N *
lookup(N *root, uint32_t key)
{
	if (root == nullptr || root->bt_bit == NOBIT)
		return root;
	for (N *x = root;;) {
		N *c = *dir(x, key);
		if (c->bt_bit >= x->bt_bit)
			return c;
		x = c;
	}
}

template <class N>
N *
find(N *root, uint32_t key)
{
	N *c = lookup(root, key);
	return c != nullptr && c->bt_key == key ? c : nullptr;
}

// Links n (key set) into the tree; the node already holding the key is
// returned instead, the tree left as it was.
template <class N>
N *
insert(N **root, N *n)
{
	const uint32_t k = n->bt_key;
	if (*root == nullptr) {
		n->bt_bit = NOBIT;
		n->bt_left = n->bt_right = nullptr;
		*root = n;
		return nullptr;
	}
	N **slot = root, *p = nullptr, *c = *root;
	if (c->bt_bit != NOBIT) {
		for (N *x = *root;;) {
			N **next = dir(x, k);
			if ((*next)->bt_bit >= x->bt_bit) {
				p = x;
				c = *next;
				slot = next;
				break;
			}
			x = *next;
		}
	}
	if (c->bt_key == k)
		return c;
	const uint8_t b = uint8_t(31 - __builtin_clz(k ^ c->bt_key));
	if (p != nullptr && p->bt_bit < b) {
		// The new bit lies above the parent: the place is higher up.
		slot = root;
		for (N *x = *root; x->bt_bit > b;) {
			N **next = dir(x, k);
			slot = next;
			if ((*next)->bt_bit >= x->bt_bit)
				break;
			x = *next;
		}
		c = *slot;
	}
	n->bt_bit = b;
	if ((k >> b) & 1) {
		n->bt_right = n;
		n->bt_left = c;
	} else {
		n->bt_left = n;
		n->bt_right = c;
	}
	*slot = n;
	return nullptr;
}

// Unlinks the node holding key and returns it, or null.
template <class N>
N *
remove(N **root, uint32_t key)
{
	N *x = *root;
	if (x == nullptr)
		return nullptr;
	if (x->bt_bit == NOBIT) {
		if (x->bt_key != key)
			return nullptr;
		*root = nullptr;
		return x;
	}
	// p: the node whose leaf link leads to the candidate, pslot the link
	// to p; xslot the link to the candidate in its internal role.
	N **slot = root, **pslot = nullptr, **xslot = nullptr, **cslot = nullptr;
	N *p = nullptr, *c = nullptr;
	for (;;) {
		if (x->bt_key == key)
			xslot = slot;
		N **next = dir(x, key);
		if ((*next)->bt_bit >= x->bt_bit) {
			p = x;
			pslot = slot;
			c = *next;
			cslot = next;
			break;
		}
		slot = next;
		x = *next;
	}
	if (c->bt_key != key)
		return nullptr;
	*pslot = cslot == &p->bt_left ? p->bt_right : p->bt_left;
	if (c->bt_bit == NOBIT) {
		p->bt_bit = NOBIT;
		p->bt_left = p->bt_right = nullptr;
	} else if (p != c) {
		*xslot = p;
		p->bt_bit = c->bt_bit;
		p->bt_left = c->bt_left;
		p->bt_right = c->bt_right;
	}
	return c;
}

// Every node once, right subtrees before left ones and a node after
// them; fn may not change the tree.
template <class N, class F>
void
walk(N *x, F &&fn)
{
	if (x == nullptr)
		return;
	if (x->bt_bit != NOBIT) {
		N *const kids[2] = {x->bt_right, x->bt_left};
		for (N *c : kids) {
			if (c->bt_bit < x->bt_bit)
				walk(c, fn);
			else if (c->bt_bit == NOBIT)
				fn(c);	// the bottom node: one leaf link reaches it
		}
	}
	fn(x);
}

} // namespace kernel::atmbt
