// The DLCI tree's core (fr_dlci.h): the keyed-node PATRICIA tree over the
// DLCI key.

#include "netwan/fr/fr_dlci.h"

#include "sys/keytree.h"
#include "sys/systm.h"

namespace kernel {

namespace {

struct dlci_fields {
	using node = fr_dlci;
	static uint32_t key(const fr_dlci *n) { return n->dn.dn_dlci; }
	static uint8_t &bit(fr_dlci *n) { return n->dn_bit; }
	static fr_dlci *&left(fr_dlci *n) { return n->dn_left; }
	static fr_dlci *&right(fr_dlci *n) { return n->dn_right; }
};
static_assert(FR_DLCI_LEAF == KEYTREE_LEAF);
using tree = keytree<dlci_fields>;

} // namespace

fr_dlci *
fr_tree_search(fr_dlci *root, uint32_t key)
{
	return tree::search(root, key);
}

fr_dlci *
fr_tree_find(fr_dlci *root, uint32_t key)
{
	return tree::find(root, key);
}

void
fr_tree_insert(fr_dlci **root, fr_dlci *n)
{
	KASSERT(tree::find(*root, n->dn.dn_dlci) == nullptr,
	    ("fr_tree_insert: key %#x present", n->dn.dn_dlci));
	tree::insert(root, n);
}

void
fr_tree_remove(fr_dlci **root, fr_dlci *x)
{
	const bool in = tree::remove(root, x);
	KASSERT(in, ("fr_tree_remove: %#x not in the tree", x->dn.dn_dlci));
	(void)in;
}

// The system's one in-order walk state. The masked key leaves at most 28
// bits to branch on, so a path never fills the stack.
fr_dlci *dn_stack[FR_WALK_DEPTH];
int dn_top;
uint32_t dn_state;

namespace {

// Down the left links from n, each node pushed with its right side still
// to come; the upward link that ends the descent gives the next leaf.
fr_dlci *
descend(fr_dlci *n)
{
	for (;;) {
		KASSERT(dn_top < FR_WALK_DEPTH, ("dn_top < 31"));
		dn_stack[dn_top] = n;
		dn_state &= ~(1u << dn_top);
		dn_top++;
		fr_dlci *t = n->dn_left;
		if (t->dn_bit >= n->dn_bit)
			return t;
		n = t;
	}
}

// The leaf after the current one, null at the end.
fr_dlci *
next_leaf()
{
	while (dn_top > 0 && (dn_state >> (dn_top - 1) & 1))
		dn_top--;
	if (dn_top == 0)
		return nullptr;
	dn_state |= 1u << (dn_top - 1);
	fr_dlci *n = dn_stack[dn_top - 1];
	fr_dlci *t = n->dn_right;
	return t->dn_bit >= n->dn_bit ? t : descend(t);
}

} // namespace

int
fr_tree_walk(fr_dlci *root, int (*fn)(void *arg, fr_dlci *n), void *arg)
{
	if (root == nullptr)
		return 0;
	if (root->dn_bit == FR_DLCI_LEAF)
		return fn(arg, root);
	// A status change inside a walk can reach a multilink switchover that
	// counts another device's DLCIs: the inner walk keeps the outer one's
	// place and gives it back.
	struct {
		fr_dlci *stack[FR_WALK_DEPTH];
		int top;
		uint32_t state;
	} outer;
	outer.top = dn_top;
	if (outer.top != 0) {
		memcpy(outer.stack, dn_stack, sizeof(fr_dlci *) * unsigned(dn_top));
		outer.state = dn_state;
	}
	dn_top = 0;
	dn_state = 0;
	int e = 0;
	for (fr_dlci *n = descend(root); n != nullptr; n = next_leaf())
		if ((e = fn(arg, n)) != 0)
			break;
	dn_top = outer.top;
	if (outer.top != 0) {
		memcpy(dn_stack, outer.stack, sizeof(fr_dlci *) * unsigned(outer.top));
		dn_state = outer.state;
	}
	return e;
}

} // namespace kernel
