// The member tree of a group next hop, keyed by logical-interface index.
// Every node is a branch testing one bit and the leaf of its own key; a
// link to a node whose mask is not below the current one points upwards
// and ends a descent. The first member is the all-ones top node with both
// links to itself. No allocation: the entries are the nodes.

#include "netinet/in_mcast.h"

#include "sys/radix_tree.h"
#include "sys/systm.h"

namespace kernel {

namespace {

ingrentry *&
side(ingrentry *n, uint32_t key)
{
	return (key & n->ige_bit) ? n->ige_right : n->ige_left;
}

// The only node a search for key can end at.
ingrentry *
candidate(ingrentry *root, uint32_t key)
{
	ingrentry *n = root;
	if (n->ige_bit == INGR_TOP)
		return n;
	for (;;) {
		ingrentry *next = side(n, key);
		if (next->ige_bit >= n->ige_bit)
			return next;
		n = next;
	}
}

// The highest set bit of a nonzero word, byte by byte from the top.
uint32_t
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

} // namespace

ingrentry *
ingr_lookup(ingrentry *root, uint32_t key)
{
	if (root == nullptr)
		return nullptr;
	ingrentry *c = candidate(root, key);
	return c->ige_ifl == key ? c : nullptr;
}

bool
ingr_insert(ingrentry **root, ingrentry *e)
{
	uint32_t key = e->ige_ifl;
	if (*root == nullptr) {
		e->ige_bit = INGR_TOP;
		e->ige_left = e->ige_right = e;
		*root = e;
		return true;
	}
	uint32_t x = key ^ candidate(*root, key)->ige_ifl;
	if (x == 0)
		return false;
	uint32_t bit = highbit(x);
	ingrentry **link = root;
	ingrentry *n = *root;
	while (n->ige_bit != INGR_TOP && n->ige_bit > bit) {
		ingrentry **next = &side(n, key);
		if ((*next)->ige_bit >= n->ige_bit) {
			link = next;
			break;
		}
		link = next;
		n = *next;
	}
	ingrentry *replaced = *link;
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

void
ingr_remove(ingrentry **root, ingrentry *e)
{
	ingrentry *n = *root;
	if (n == nullptr)
		panic("in_remgroup no entry");
	if (n->ige_bit == INGR_TOP) {
		if (n != e)
			panic("in_remgroup no entry");
		*root = nullptr;
		return;
	}
	uint32_t key = e->ige_ifl;
	ingrentry **link = root, **elink = nullptr, **slink, **sside;
	ingrentry *s;
	for (;;) {
		if (n == e)
			elink = link;
		ingrentry **next = &side(n, key);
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
		panic("in_remgroup no entry");
	// S leaves its place to its other link, then stands in for E.
	ingrentry *other = sside == &s->ige_right ? s->ige_left : s->ige_right;
	*slink = other;
	if (s == e)
		return;
	if (e->ige_bit == INGR_TOP) {
		s->ige_bit = INGR_TOP;
		s->ige_left = s->ige_right = s;
		return;
	}
	s->ige_bit = e->ige_bit;
	s->ige_left = e->ige_left == e ? s : e->ige_left;
	s->ige_right = e->ige_right == e ? s : e->ige_right;
	*elink = s;
}

} // namespace kernel
