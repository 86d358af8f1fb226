// The DLCI tree's core (fr_dlci.h): a PATRICIA tree whose every node is a
// key. A branch tests one key bit; a link whose target does not have a
// lower bit index goes back up and ends a search; the one node with bit
// index FR_DLCI_LEAF is reached only that way.

#include "netwan/fr/fr_dlci.h"

#include "sys/systm.h"

namespace kernel {

namespace {

constexpr bool
bit_set(uint32_t key, uint8_t bit)
{
	return (key >> bit) & 1;
}

fr_dlci *&
link_of(fr_dlci *n, uint32_t key)
{
	return bit_set(key, n->dn_bit) ? n->dn_right : n->dn_left;
}

// A link from a node of bit index from to t goes down.
bool
down(const fr_dlci *t, uint8_t from)
{
	return t->dn_bit < from;
}

} // namespace

fr_dlci *
fr_tree_search(fr_dlci *root, uint32_t key)
{
	fr_dlci *n = root;
	while (n != nullptr && n->dn_bit != FR_DLCI_LEAF) {
		fr_dlci *t = link_of(n, key);
		if (!down(t, n->dn_bit))
			return t;
		n = t;
	}
	return n;
}

fr_dlci *
fr_tree_find(fr_dlci *root, uint32_t key)
{
	fr_dlci *n = fr_tree_search(root, key);
	return n != nullptr && n->dn.dn_dlci == key ? n : nullptr;
}

void
fr_tree_insert(fr_dlci **root, fr_dlci *n)
{
	const uint32_t key = n->dn.dn_dlci;
	fr_dlci *x = fr_tree_search(*root, key);
	if (x == nullptr) {
		n->dn_bit = FR_DLCI_LEAF;
		n->dn_left = n->dn_right = nullptr;
		*root = n;
		return;
	}
	KASSERT(x->dn.dn_dlci != key, ("fr_tree_insert: key %#x present", key));
	const uint8_t b = uint8_t(31 - __builtin_clz(x->dn.dn_dlci ^ key));
	// The first link whose target tests a bit not above b, or goes up.
	fr_dlci **at = root;
	unsigned from = 256;
	for (fr_dlci *t = *at; t->dn_bit != FR_DLCI_LEAF && t->dn_bit > b && t->dn_bit < from;
	    t = *at) {
		from = t->dn_bit;
		at = &link_of(t, key);
	}
	n->dn_bit = b;
	if (bit_set(key, b)) {
		n->dn_right = n;
		n->dn_left = *at;
	} else {
		n->dn_left = n;
		n->dn_right = *at;
	}
	*at = n;
}

void
fr_tree_remove(fr_dlci **root, fr_dlci *x)
{
	const uint32_t key = x->dn.dn_dlci;
	// The search path: the branches visited, and where the link to each
	// was kept.
	fr_dlci **at_p = nullptr;	// the link that reached p
	fr_dlci **at_x = nullptr;	// the link that reached x as a branch
	fr_dlci *p = nullptr;		// the branch whose upward link reaches x
	fr_dlci **at = root;
	for (fr_dlci *n = *root; n != nullptr && n->dn_bit != FR_DLCI_LEAF;) {
		if (n == x)
			at_x = at;
		p = n;
		at_p = at;
		at = &link_of(n, key);
		fr_dlci *t = *at;
		if (!down(t, n->dn_bit))
			break;
		n = t;
	}
	KASSERT(*at == x || *root == x, ("fr_tree_remove: %#x not in the tree", key));
	if (p == nullptr) {
		*root = nullptr;	// x was the only node
		return;
	}
	// p's branch goes: its other link takes its place.
	fr_dlci *other = bit_set(key, p->dn_bit) ? p->dn_left : p->dn_right;
	*at_p = other;
	if (x->dn_bit == FR_DLCI_LEAF) {
		p->dn_bit = FR_DLCI_LEAF;
		p->dn_left = p->dn_right = nullptr;
	} else if (p != x) {
		// p's key lives on in x's branch position.
		p->dn_bit = x->dn_bit;
		p->dn_left = x->dn_left;
		p->dn_right = x->dn_right;
		*at_x = p;
	}
	x->dn_left = x->dn_right = nullptr;
}

int
fr_tree_walk(fr_dlci *root, int (*fn)(void *arg, fr_dlci *n), void *arg)
{
	if (root == nullptr)
		return 0;
	if (root->dn_bit == FR_DLCI_LEAF)
		return fn(arg, root);
	// Branches pushed with the side taken next: bit indexes fall strictly
	// along downward links, so 32 levels hold any path.
	struct {
		fr_dlci *n;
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
		fr_dlci *b = s.n;
		fr_dlci *t = s.right ? b->dn_right : b->dn_left;
		if (s.right)
			s.n = nullptr;	// both sides done after this one
		else
			s.right = true;
		if (down(t, b->dn_bit)) {
			KASSERT(top < 32, ("fr_tree_walk: too deep"));
			stack[top++] = {t, false};
		} else if (int e = fn(arg, t)) {
			return e;
		}
	}
	return 0;
}

} // namespace kernel
