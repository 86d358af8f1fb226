#pragma once
// The member tree of a group next hop, keyed by logical-interface index,
// for every family alike. Every node is a branch testing one bit and the
// leaf of its own key; a link to a node whose mask is not below the
// current one points upwards and ends a descent. The first member is the
// all-ones top node with both links to itself. No allocation: the entries
// are the nodes. An entry type names its links ige_left and ige_right,
// its key ige_ifl and its tested bit ige_bit.

#include "sys/radix_tree.h"
#include "sys/systm.h"
#include "sys/types.h"

namespace kernel::mcast_tree {

constexpr uint32_t TOP = 0xffffffffu;

template <class E>
E *&
side(E *n, uint32_t key)
{
	return (key & n->ige_bit) ? n->ige_right : n->ige_left;
}

// The only node a search for key can end at.
template <class E>
E *
candidate(E *root, uint32_t key)
{
	E *n = root;
	if (n->ige_bit == TOP)
		return n;
	for (;;) {
		E *next = side(n, key);
		if (next->ige_bit >= n->ige_bit)
			return next;
		n = next;
	}
}

// The highest set bit of a nonzero word, byte by byte from the top.
inline uint32_t
highbit(uint32_t x)
{
	if (x >> 24)
		return 0x80000000u >> prf_highbit[x >> 24];
	if (x >> 16)
		return 0x800000u >> prf_highbit[(x >> 16) & 0xff];
	if (x >> 8)
		return 0x8000u >> prf_highbit[(x >> 8) & 0xff];
	return 0x80u >> prf_highbit[x & 0xff];
}

template <class E>
E *
lookup(E *root, uint32_t key)
{
	if (root == nullptr)
		return nullptr;
	E *c = candidate(root, key);
	return c->ige_ifl == key ? c : nullptr;
}

// Refuses (false) a key already present.
template <class E>
bool
insert(E **root, E *e)
{
	uint32_t key = e->ige_ifl;
	if (*root == nullptr) {
		e->ige_bit = TOP;
		e->ige_left = e->ige_right = e;
		*root = e;
		return true;
	}
	uint32_t x = key ^ candidate(*root, key)->ige_ifl;
	if (x == 0)
		return false;
	uint32_t bit = highbit(x);
	E **link = root;
	E *n = *root;
	while (n->ige_bit != TOP && n->ige_bit > bit) {
		E **next = &side(n, key);
		if ((*next)->ige_bit >= n->ige_bit) {
			link = next;
			break;
		}
		link = next;
		n = *next;
	}
	E *replaced = *link;
	e->ige_bit = bit;
	if (key & bit) {
		e->ige_right = e;
		e->ige_left = replaced;
	} else {
		e->ige_left = e;
		e->ige_right = replaced;
	}
	*link = e;
	return true;
}

// e must be in the tree; otherwise the system stops with what.
template <class E>
void
remove(E **root, E *e, const char *what)
{
	E *n = *root;
	if (n == nullptr)
		panic("%s", what);
	if (n->ige_bit == TOP) {
		if (n != e)
			panic("%s", what);
		*root = nullptr;
		return;
	}
	uint32_t key = e->ige_ifl;
	E **link = root, **elink = nullptr, **slink, **sside;
	E *s;
	for (;;) {
		if (n == e)
			elink = link;
		E **next = &side(n, key);
		if ((*next)->ige_bit >= n->ige_bit) {
			s = n;
			slink = link;
			sside = next;
			break;
		}
		link = next;
		n = *next;
	}
	if (*sside != e)
		panic("%s", what);
	// S leaves its place to its other link, then stands in for E.
	E *other = sside == &s->ige_right ? s->ige_left : s->ige_right;
	*slink = other;
	if (s == e)
		return;
	if (e->ige_bit == TOP) {
		s->ige_bit = TOP;
		s->ige_left = s->ige_right = s;
		return;
	}
	s->ige_bit = e->ige_bit;
	s->ige_left = e->ige_left == e ? s : e->ige_left;
	s->ige_right = e->ige_right == e ? s : e->ige_right;
	*elink = s;
}

} // namespace kernel::mcast_tree
