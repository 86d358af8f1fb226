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

int
fr_tree_walk(fr_dlci *root, int (*fn)(void *arg, fr_dlci *n), void *arg)
{
	return tree::walk(root, fn, arg);
}

} // namespace kernel
