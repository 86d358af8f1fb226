// Prefix radix trees. An internal node tests one bit; all prefixes below it
// are longer than that bit and agree on the bits before it. A prefix whose
// length equals the bit is attached to the node and comes, in key order,
// before both subtrees; a side with nothing on it shows the attached prefix.

#include "sys/radix_tree.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Keeps prefixes, each a key with a bit length, in a binary tree with parent pointers, and answers
// exact, longest-match, ordered and subtree queries. Most work starts with closest, which follows
// only the tested bits; match_bits then compares whole keys to show where the two really part, and
// the parent pointers lead on to neighbours or covering prefixes. Equal prefixes share one list
// ordered by instance, and the tree links to its head. The root's rr_internals must stay exact,
// because zero is what marks rr_top as a list and not an internal node. radix_mem_alloc can stock
// nodes ahead of radix_add.
MALLOC_DEFINE(M_RNODE, "rnode", "radix tree internal nodes");

// Leading zero bits of each byte value (8 for 0).
static constexpr struct lz_bits {
	uint8_t v[256];
	// The v() initializer is needed before C++20, where a constexpr constructor must initialize
	// every member.
	constexpr lz_bits() : v()
	{
		// x is an int because a uint8_t would wrap at 255 and the loop would not end.
		for (int x = 0; x < 256; x++) {
			int n = 0;
			while (n < 8 && !(x & (0x80 >> n)))
				n++;
			v[x] = static_cast<uint8_t>(n);
		}
	}
} lz_values;

// Indexed by the XOR of two bytes, an entry gives the first bit where they differ: 0x80 gives 0,
// 0x10 gives 3, 1 gives 7.
const uint8_t prf_highbit[256] = {
#define LZ(x) lz_values.v[x]
#define LZ8(x) LZ(x), LZ(x + 1), LZ(x + 2), LZ(x + 3), LZ(x + 4), LZ(x + 5), \
	LZ(x + 6), LZ(x + 7)
#define LZ64(x) LZ8(x), LZ8(x + 8), LZ8(x + 16), LZ8(x + 24), LZ8(x + 32), \
	LZ8(x + 40), LZ8(x + 48), LZ8(x + 56)
	LZ64(0), LZ64(64), LZ64(128), LZ64(192),
#undef LZ64
#undef LZ8
#undef LZ
};

namespace {

// What a side pointer stands for: another internal node, a list head, or (K_SHOWS) nothing of its
// own, in which case the pointer is null and searches use the attached prefix.
enum kind { K_NONE, K_INTERNAL, K_LIST, K_SHOWS };
constexpr int LEFT = 0, RIGHT = 1;

// Bit 0 is the top bit of byte 0. For b = 10 this tests byte 1 with mask 0x20.
inline bool
key_bit(const uint8_t *key, unsigned b)
{
	return (key[b >> 3] & (0x80 >> (b & 7))) != 0;
}

// Equal leading bits of a and b, at most max.
unsigned
match_bits(const uint8_t *a, const uint8_t *b, unsigned max)
{
	for (unsigned i = 0; i * 8 < max; i++) {
		uint8_t x = a[i] ^ b[i];
		if (x) {
			unsigned r = i * 8 + prf_highbit[x];
			// The last byte may differ only past max, so the result is clamped. Bytes 0xC0 and
			// 0xD0 differ by 0x10, giving 3 with max 8 but 2 with max 2.
			return r < max ? r : max;
		}
	}
	return max;
}

// Valid only for nodes allocated as rinternal_attach, since a plain rinternal has no room for the
// field. The cast relies on ri being the first member.
inline radix_node *&
attached(rinternal *x)
{
	return reinterpret_cast<rinternal_attach *>(x)->ri_attached;
}

// RI_ATTACHED says a prefix is attached now, while RI_FORM_ATTACH says the memory has room for
// one. A node can have the second without the first.
inline bool
has_attached(const rinternal *x)
{
	return x->ri_flags & RI_ATTACHED;
}

inline radix_node *
attached_or_null(rinternal *x)
{
	return has_attached(x) ? attached(x) : nullptr;
}

// The pointer is untyped; side_kind must be asked before it is cast.
inline void *&
side_ptr(rinternal *x, int s)
{
	return s ? x->ri_right : x->ri_left;
}

kind
side_kind(const rinternal *x, int s)
{
	uint16_t f = x->ri_flags;
	if (f & (s ? RI_RIGHT_LIST : RI_LEFT_LIST))
		return K_LIST;
	if (f & (s ? RI_RIGHT_SHOWS : RI_LEFT_SHOWS))
		return K_SHOWS;
	return K_INTERNAL;
}

inline bool
real(const rinternal *x, int s)
{
	return side_kind(x, s) != K_SHOWS;
}

// Every member carries the parent, not just the head, so that head_of can start from any of them.
void
set_list_parent(radix_node *head, rinternal *p)
{
	for (radix_node *m = head; m != nullptr; m = m->rnode_next)
		m->rnode_parent = p;
}

// Puts child (an internal node or a list) on side s of p, or at the top.
void
set_side(rroot *root, rinternal *p, int s, void *child, kind k)
{
	if (k == K_INTERNAL)
		static_cast<rinternal *>(child)->ri_parent = p;
	else if (k == K_LIST)
		set_list_parent(static_cast<radix_node *>(child), p);
	// The top has no flags to record the kind. Callers keep rr_internals in step instead.
	if (p == nullptr) {
		root->rr_top = child;
		return;
	}
	uint16_t list = s ? RI_RIGHT_LIST : RI_LEFT_LIST;
	uint16_t shows = s ? RI_RIGHT_SHOWS : RI_LEFT_SHOWS;
	// Both flags are cleared first because a side may change from any kind to any other; no flag
	// left means an internal node.
	p->ri_flags &= ~(list | shows);
	if (k == K_LIST)
		p->ri_flags |= list;
	else if (k == K_SHOWS)
		p->ri_flags |= shows;
	side_ptr(p, s) = k == K_SHOWS ? nullptr : child;
}

// Which side of p holds the internal node or list head c.
int
side_of(const rinternal *p, const void *c)
{
	// Anything not on the right is taken to be on the left, so c must really be a child of p.
	return p->ri_right == c ? RIGHT : LEFT;
}

// Where a list head sits.
struct place {
	rinternal *x;	// parent internal node; null at the top
	bool att;	// attached to x
	int s;		// else on this side of x
};

// Pass a list head only: another member matches none of the links and would be reported as on the
// left side.
place
place_of(radix_node *head)
{
	rinternal *x = head->rnode_parent;
	if (x == nullptr)
		return {nullptr, false, LEFT};
	if (has_attached(x) && attached(x) == head)
		return {x, true, LEFT};
	return {x, false, side_of(x, head)};
}

// The list head of node's prefix, or null when node is in no list here.
radix_node *
head_of(rroot *root, radix_node *node)
{
	// The parent alone does not tell which of its up to three lists holds node, so each is
	// searched by address. A node that was initialized or deleted has a null parent and is found
	// only if it is in the tree's single list.
	rinternal *x = node->rnode_parent;
	radix_node *cands[3] = {nullptr, nullptr, nullptr};
	if (x == nullptr) {
		if (root->rr_internals == 0)
			cands[0] = static_cast<radix_node *>(root->rr_top);
	} else {
		cands[0] = attached_or_null(x);
		if (side_kind(x, LEFT) == K_LIST)
			cands[1] = static_cast<radix_node *>(x->ri_left);
		if (side_kind(x, RIGHT) == K_LIST)
			cands[2] = static_cast<radix_node *>(x->ri_right);
	}
	for (radix_node *h : cands)
		for (radix_node *m = h; m != nullptr; m = m->rnode_next)
			if (m == node)
				return h;
	return nullptr;
}

radix_node *first_of(rinternal *x);

radix_node *
first_of_side(rinternal *x, int s)
{
	switch (side_kind(x, s)) {
	case K_LIST: return static_cast<radix_node *>(side_ptr(x, s));
	case K_INTERNAL: return first_of(static_cast<rinternal *>(side_ptr(x, s)));
	default: return nullptr;
	}
}

// First prefix of x's subtree, its attached prefix included.
radix_node *
first_of(rinternal *x)
{
	// The loop ends because a side is K_SHOWS only while a prefix is attached. Without one, the
	// left side is a list or an internal node.
	for (;;) {
		if (has_attached(x))
			return attached(x);
		if (side_kind(x, LEFT) == K_LIST)
			return static_cast<radix_node *>(x->ri_left);
		x = static_cast<rinternal *>(x->ri_left);
	}
}

// First prefix below x, its attached prefix excluded.
radix_node *
first_below(rinternal *x)
{
	if (radix_node *n = first_of_side(x, LEFT))
		return n;
	return first_of_side(x, RIGHT);
}

radix_node *last_of(rinternal *x);

radix_node *
last_of_side(rinternal *x, int s)
{
	switch (side_kind(x, s)) {
	case K_LIST: return static_cast<radix_node *>(side_ptr(x, s));
	case K_INTERNAL: return last_of(static_cast<rinternal *>(side_ptr(x, s)));
	default: return nullptr;
	}
}

radix_node *
last_of(rinternal *x)
{
	// Reverse of key order: right, left, and the attached prefix last, since it sorts before both
	// sides.
	if (radix_node *n = last_of_side(x, RIGHT))
		return n;
	if (radix_node *n = last_of_side(x, LEFT))
		return n;
	return attached_or_null(x);
}

radix_node *after_node(rinternal *x);

// The first prefix after everything on side s of x.
radix_node *
after_side(rinternal *x, int s)
{
	// A right side that only shows the attached prefix holds nothing later, so the search goes on
	// above x.
	if (s == LEFT && real(x, RIGHT))
		return first_of_side(x, RIGHT);
	return after_node(x);
}

// The first prefix after x's whole subtree.
radix_node *
after_node(rinternal *x)
{
	// Together with after_side this climbs until it leaves a left side whose right neighbour is
	// real. Reaching the top means there is no later prefix.
	rinternal *p = x->ri_parent;
	return p ? after_side(p, side_of(p, x)) : nullptr;
}

radix_node *before_node(rinternal *x);

// The last prefix before everything on side s of x.
radix_node *
before_side(rinternal *x, int s)
{
	// Going backwards from the right side, the left subtree comes first, then the attached prefix,
	// and only then what lies before x.
	if (s == RIGHT && real(x, LEFT))
		return last_of_side(x, LEFT);
	if (has_attached(x))
		return attached(x);
	return before_node(x);
}

radix_node *
before_node(rinternal *x)
{
	rinternal *p = x->ri_parent;
	return p ? before_side(p, side_of(p, x)) : nullptr;
}

radix_node *
after_prefix(radix_node *head)
{
	place pl = place_of(head);
	if (pl.x == nullptr)
		return nullptr;
	// An attached prefix is followed by its own subtree; one in a side list has nothing below it.
	if (pl.att) {
		if (radix_node *n = first_below(pl.x))
			return n;
		return after_node(pl.x);
	}
	return after_side(pl.x, pl.s);
}

radix_node *
before_prefix(radix_node *head)
{
	place pl = place_of(head);
	if (pl.x == nullptr)
		return nullptr;
	if (pl.att)
		return before_node(pl.x);
	return before_side(pl.x, pl.s);
}

// Descent limited to bits below len: the closest prefix, as insertion and
// ordered searches need it.
radix_node *
closest(rroot *root, const uint8_t *key, unsigned len, bool skip_equal = false)
{
	// With no internal nodes the one list is the answer, or null for an empty tree.
	if (root->rr_internals == 0)
		return static_cast<radix_node *>(root->rr_top);
	rinternal *x = static_cast<rinternal *>(root->rr_top);
	for (;;) {
		// Everything below x agrees on the first len bits, so one prefix is enough for the
		// caller's comparison. first_of is used because a prefix of exactly len bits, if present,
		// is attached here and comes first.
		if (x->ri_bit >= len) {
			// radix_subtree_match wants prefixes longer than len, so the attached one of equal
			// length is passed over.
			if (skip_equal && x->ri_bit == len) {
				radix_node *n = first_below(x);
				return n ? n : attached_or_null(x);
			}
			return first_of(x);
		}
		int s = key_bit(key, x->ri_bit);
		switch (side_kind(x, s)) {
		case K_LIST: return static_cast<radix_node *>(side_ptr(x, s));
		case K_SHOWS: return attached(x);
		default: x = static_cast<rinternal *>(side_ptr(x, s));
		}
	}
}

// The subtree a prefix sits in, seen from above: its parent and side (or
// the top), climbed while the parent's bit lies above `bit`.
struct slot {
	rinternal *p;	// null: the top
	int s;
	void *child;
	kind k;
};

// Tells what a new internal node testing `bit` has to be put above. It starts at head's own place,
// or at the whole node when head is attached, and stops at the first parent whose bit is not
// greater.
slot
slot_above(rroot *root, radix_node *head, unsigned bit)
{
	place pl = place_of(head);
	slot sl;
	if (pl.x == nullptr) {
		sl = {nullptr, LEFT, head, K_LIST};
	} else if (pl.att) {
		rinternal *p = pl.x->ri_parent;
		sl = {p, p ? side_of(p, pl.x) : LEFT, pl.x, K_INTERNAL};
	} else {
		sl = {pl.x, pl.s, head, K_LIST};
	}
	while (sl.p != nullptr && sl.p->ri_bit > bit) {
		rinternal *c = sl.p;
		sl.p = c->ri_parent;
		sl.s = sl.p ? side_of(sl.p, c) : LEFT;
		sl.child = c;
		sl.k = K_INTERNAL;
	}
	return sl;
}

radix_node *
first_of_slot(const slot &sl)
{
	return sl.k == K_LIST ? static_cast<radix_node *>(sl.child) :
	    first_of(static_cast<rinternal *>(sl.child));
}

radix_node *
after_slot(const slot &sl)
{
	return sl.p ? after_side(sl.p, sl.s) : nullptr;
}

// Covering prefixes above a position: the nearest attaching ancestor of x
// (x included) whose bit is at most m, skipping `own`.
radix_node *
climb(rinternal *x, unsigned m, radix_node *own)
{
	for (; x != nullptr; x = x->ri_parent)
		if (has_attached(x) && attached(x) != own && x->ri_bit <= m)
			return attached(x);
	return nullptr;
}

radix_node *
member(radix_node *head, uint16_t instance)
{
	for (radix_node *m = head; m != nullptr; m = m->rnode_next)
		if (m->rnode_instance == instance)
			return m;
	return nullptr;
}

rinternal *
internal_of(radix_node *head)
{
	return head->rnode_parent;
}

} // namespace

rroot *
radix_init_root(rroot *root, bool key_is_ptr, uint16_t key_offset)
{
	if (root == nullptr) {
		root = static_cast<rroot *>(malloc(sizeof(*root), M_RNODE, M_NOWAIT));
		if (root == nullptr)
			return nullptr;
	}
	// This wipes the counters, the top and the spares, so a root passed in must not be in use.
	bzero(root, sizeof(*root));
	root->rr_key_is_ptr = key_is_ptr;
	root->rr_key_offset = key_offset;
	return root;
}

void
radix_delete_root(rroot *root)
{
	if (root == nullptr)
		return;
	// The prefixes belong to the callers, so the tree must be emptied with radix_delete first.
	if (root->rr_top != nullptr)
		panic("radix_delete_root not free");
	radix_mem_free(root);
	free(root, M_RNODE);
}

int
radix_mem_alloc(rroot *root, int mflags)
{
	// One spare of each form is enough for a single radix_add, which takes at most one node. If
	// the second allocation fails the first spare is kept, and a later call asks only for the
	// missing one.
	if (root->rr_spare == nullptr) {
		root->rr_spare = static_cast<rinternal *>(malloc(sizeof(rinternal),
		    M_RNODE, mflags | M_ZERO));
		if (root->rr_spare == nullptr)
			return ENOMEM;
	}
	if (root->rr_spare_attach == nullptr) {
		root->rr_spare_attach = static_cast<rinternal_attach *>(malloc(
		    sizeof(rinternal_attach), M_RNODE, mflags | M_ZERO));
		if (root->rr_spare_attach == nullptr)
			return ENOMEM;
	}
	return 0;
}

void
radix_mem_free(rroot *root)
{
	free(root->rr_spare, M_RNODE);
	free(root->rr_spare_attach, M_RNODE);
	root->rr_spare = nullptr;
	root->rr_spare_attach = nullptr;
}

rinternal *
radix_noattach_get(rroot *root)
{
	// The spare is used up first. The fallback does not wait, so callers must handle null.
	rinternal *x = root->rr_spare;
	if (x != nullptr)
		root->rr_spare = nullptr;
	else
		x = static_cast<rinternal *>(malloc(sizeof(*x), M_RNODE, M_NOWAIT));
	if (x != nullptr)
		bzero(x, sizeof(*x));
	return x;
}

rinternal_attach *
radix_attach_get(rroot *root)
{
	rinternal_attach *x = root->rr_spare_attach;
	if (x != nullptr)
		root->rr_spare_attach = nullptr;
	else
		x = static_cast<rinternal_attach *>(malloc(sizeof(*x), M_RNODE,
		    M_NOWAIT));
	if (x != nullptr) {
		bzero(x, sizeof(*x));
		// The form flag lets radix_add tell later that a prefix can be attached to this node
		// without replacing it.
		x->ri.ri_flags = RI_FORM_ATTACH;
	}
	return x;
}

void
radix_node_init(radix_node *node, uint16_t prefix_len, uint16_t instance)
{
	node->rnode_len = prefix_len;
	node->rnode_instance = instance;
	node->rnode_next = nullptr;
	node->rnode_parent = nullptr;
}

// Moves every link that pointed at list head old to head nw.
static void
replace_head(rroot *root, radix_node *old, radix_node *nw)
{
	// The place is worked out from old's parent and the links still pointing at old, so this must
	// run before those links change. The caller sets nw's own parent.
	place pl = place_of(old);
	if (pl.x == nullptr)
		root->rr_top = nw;
	else if (pl.att)
		attached(pl.x) = nw;
	else
		side_ptr(pl.x, pl.s) = nw;
}

// Puts a new internal node x (bit set, flags empty) in place of the
// subtree in sl, with that subtree on side `old_side`.
static void
splice(rroot *root, const slot &sl, rinternal *x, int old_side)
{
	// sl was filled in beforehand, so the link above can be overwritten before the old subtree is
	// hung under x.
	set_side(root, sl.p, sl.s, x, K_INTERNAL);
	set_side(root, x, old_side, sl.child, sl.k);
	root->rr_internals++;
}

int
radix_add(rroot *root, radix_node *node)
{
	node->rnode_next = nullptr;
	const uint8_t *key = radix_key(root, node);
	unsigned len = node->rnode_len;
	// The first prefix needs no internal node. This case returns 1, later successes return 0.
	if (root->rr_top == nullptr) {
		node->rnode_parent = nullptr;
		root->rr_top = node;
		root->rr_prefixes = 1;
		return 1;
	}
	radix_node *p = closest(root, key, len);
	unsigned plen = p->rnode_len;
	unsigned lim = len < plen ? len : plen;
	// m picks the case below: equal prefixes, keys that part at bit m, p covering node, or node
	// covering p.
	unsigned m = match_bits(key, radix_key(root, p), lim);

	if (m == len && m == plen) {
		// Another instance of a present prefix.
		radix_node **pp = &p;
		radix_node *head = p;
		// The list is kept in ascending instance order. pp starts at the local p, so an insertion
		// before the head has to go through replace_head to reach the tree's real link.
		while (*pp != nullptr && (*pp)->rnode_instance < node->rnode_instance)
			pp = &(*pp)->rnode_next;
		if (*pp != nullptr && (*pp)->rnode_instance == node->rnode_instance)
			return EEXIST;
		node->rnode_parent = head->rnode_parent;
		node->rnode_next = *pp;
		if (*pp == head) {
			replace_head(root, head, node);
		} else {
			*pp = node;
		}
		root->rr_prefixes++;
		return 0;
	}

	if (m < len && m < plen) {
		// The keys part at bit m.
		rinternal *x = radix_noattach_get(root);
		// In each case the allocation comes before any link changes, so ENOMEM leaves the tree as
		// it was.
		if (x == nullptr)
			return ENOMEM;
		x->ri_bit = static_cast<uint16_t>(m);
		slot sl = slot_above(root, p, m);
		int s = key_bit(key, m);
		splice(root, sl, x, !s);
		set_side(root, x, s, node, K_LIST);
	} else if (m == plen) {
		// p covers node.
		int s = key_bit(key, plen);
		place pl = place_of(p);
		// closest returned an attached p because the side for this key was empty, so node simply
		// fills that side.
		if (pl.att) {
			set_side(root, pl.x, s, node, K_LIST);
		} else {
			rinternal_attach *a = radix_attach_get(root);
			if (a == nullptr)
				return ENOMEM;
			rinternal *x = &a->ri;
			x->ri_bit = static_cast<uint16_t>(plen);
			set_side(root, pl.x, pl.s, x, K_INTERNAL);
			root->rr_internals++;
			x->ri_flags |= RI_ATTACHED;
			a->ri_attached = p;
			set_list_parent(p, x);
			set_side(root, x, s, node, K_LIST);
			set_side(root, x, !s, nullptr, K_SHOWS);
			root->rr_attached++;
		}
	} else {
		// node covers p: it is attached at bit len.
		slot sl = slot_above(root, p, len);
		// A node already tests bit len but has nothing attached; otherwise closest would have
		// returned that prefix, and its length would equal len.
		if (sl.p != nullptr && sl.p->ri_bit == len) {
			rinternal *x = sl.p;
			// A plain node has no room for the prefix, so a larger copy takes over its bit, both
			// children and its link from above. One node replaces another, so rr_internals does
			// not change.
			if (!(x->ri_flags & RI_FORM_ATTACH)) {
				rinternal_attach *a = radix_attach_get(root);
				if (a == nullptr)
					return ENOMEM;
				a->ri.ri_bit = x->ri_bit;
				a->ri.ri_flags |= x->ri_flags;
				rinternal *up = x->ri_parent;
				int us = up ? side_of(up, x) : LEFT;
				for (int s = LEFT; s <= RIGHT; s++)
					set_side(root, &a->ri, s, side_ptr(x, s),
					    side_kind(x, s));
				set_side(root, up, us, &a->ri, K_INTERNAL);
				free(x, M_RNODE);
				x = &a->ri;
			}
			x->ri_flags |= RI_ATTACHED;
			attached(x) = node;
			set_list_parent(node, x);
		} else {
			rinternal_attach *a = radix_attach_get(root);
			if (a == nullptr)
				return ENOMEM;
			rinternal *x = &a->ri;
			x->ri_bit = static_cast<uint16_t>(len);
			// All of the old subtree shares p's bit at len, so it fits on one side and the other
			// side shows the new prefix.
			int s = key_bit(radix_key(root, p), len);
			splice(root, sl, x, s);
			x->ri_flags |= RI_ATTACHED;
			a->ri_attached = node;
			set_list_parent(node, x);
			set_side(root, x, !s, nullptr, K_SHOWS);
		}
		root->rr_attached++;
	}
	root->rr_prefixes++;
	return 0;
}

// Takes x out of the tree, putting what lies on side s of it in its place.
static void
lift(rroot *root, rinternal *x, int s)
{
	rinternal *up = x->ri_parent;
	int us = up ? side_of(up, x) : LEFT;
	// Kind and child are read before x is freed. A side that only shows the attached prefix turns
	// into that list itself, so it keeps its place in the tree.
	kind k = side_kind(x, s);
	void *child = k == K_SHOWS ? static_cast<void *>(attached(x)) : side_ptr(x, s);
	if (k == K_SHOWS)
		k = K_LIST;
	set_side(root, up, us, child, k);
	free(x, M_RNODE);
	root->rr_internals--;
}

void
radix_delete(rroot *root, radix_node *node)
{
	radix_node *head = head_of(root, node);
	if (head == nullptr)
		return;
	// Other instances of the prefix remain, so the tree keeps its shape and only the list or its
	// head link changes.
	if (head != node || node->rnode_next != nullptr) {
		if (head != node) {
			radix_node *m = head;
			while (m->rnode_next != node)
				m = m->rnode_next;
			m->rnode_next = node->rnode_next;
		} else {
			replace_head(root, node, node->rnode_next);
		}
	} else {
		place pl = place_of(node);
		rinternal *x = pl.x;
		if (x == nullptr) {
			root->rr_top = nullptr;
		} else if (pl.att) {
			// A node left with two real sides must stay to test its bit. If no plain node can be
			// had it keeps the attach form with RI_ATTACHED clear, and radix_add can use it again.
			x->ri_flags &= ~RI_ATTACHED;
			attached(x) = nullptr;
			root->rr_attached--;
			// The empty side has nothing left to show and the node no longer decides anything, so
			// its real side moves up.
			if (!real(x, LEFT)) {
				x->ri_flags &= ~RI_LEFT_SHOWS;
				lift(root, x, RIGHT);
			} else if (!real(x, RIGHT)) {
				x->ri_flags &= ~RI_RIGHT_SHOWS;
				lift(root, x, LEFT);
			} else if (rinternal *c = radix_noattach_get(root)) {
				// Back to the plain form when one can be had.
				c->ri_bit = x->ri_bit;
				rinternal *up = x->ri_parent;
				int us = up ? side_of(up, x) : LEFT;
				for (int s = LEFT; s <= RIGHT; s++)
					set_side(root, c, s, side_ptr(x, s), side_kind(x, s));
				set_side(root, up, us, c, K_INTERNAL);
				free(x, M_RNODE);
			}
		} else {
			int o = !pl.s;
			// The node is still needed while it has both an attached prefix and a real other side.
			// Otherwise the other side takes its place, or the attached prefix does when that side
			// only showed it.
			if (has_attached(x) && real(x, o))
				set_side(root, x, pl.s, nullptr, K_SHOWS);
			else {
				if (has_attached(x))
					root->rr_attached--;
				lift(root, x, o);
			}
		}
	}
	root->rr_prefixes--;
	node->rnode_next = nullptr;
	node->rnode_parent = nullptr;
}

radix_node *
radix_get(rroot *root, uint16_t len, const void *key)
{
	if (root->rr_top == nullptr)
		return nullptr;
	auto *k = static_cast<const uint8_t *>(key);
	radix_node *c;
	if (root->rr_internals == 0) {
		c = static_cast<radix_node *>(root->rr_top);
	} else {
		rinternal *x = static_cast<rinternal *>(root->rr_top);
		for (;;) {
			// A prefix of exactly len bits can only be attached here; anything below is longer.
			if (x->ri_bit >= len) {
				c = attached_or_null(x);
				break;
			}
			int s = key_bit(k, x->ri_bit);
			kind kd = side_kind(x, s);
			if (kd == K_LIST) {
				c = static_cast<radix_node *>(side_ptr(x, s));
				break;
			}
			if (kd == K_SHOWS) {
				c = attached(x);
				break;
			}
			x = static_cast<rinternal *>(side_ptr(x, s));
		}
	}
	// The descent skips bits that no node tests, so the full key still has to be compared. A hit
	// returns the list head, the lowest instance.
	if (c == nullptr || c->rnode_len != len ||
	    match_bits(k, radix_key(root, c), len) < len)
		return nullptr;
	return c;
}

radix_node *
radix_get_instance(rroot *root, uint16_t len, const void *key, uint16_t instance)
{
	radix_node *h = radix_get(root, len, key);
	return h ? member(h, instance) : nullptr;
}

// The longest covering prefix of length at most len whose list has a
// member satisfying want.
template <class Want>
static radix_node *
match_where(rroot *root, unsigned len, const uint8_t *k, Want want)
{
	if (root->rr_top == nullptr)
		return nullptr;
	radix_node *c = closest(root, k, len);
	// Only bits that both c and the request have may be compared.
	unsigned lim = c->rnode_len < len ? c->rnode_len : len;
	unsigned m = match_bits(k, radix_key(root, c), lim);
	if (c->rnode_len <= len && m >= c->rnode_len) {
		if (radix_node *w = want(c))
			return w;
	}
	rinternal *x = internal_of(c);
	radix_node *own = c;
	while ((c = climb(x, m, own)) != nullptr) {
		if (radix_node *w = want(c))
			return w;
		own = c;
		x = internal_of(c)->ri_parent;
	}
	return nullptr;
}

radix_node *
radix_lookup(rroot *root, const void *key)
{
	// This length lets the descent test every bit the tree uses, so key must be at least as long
	// as the longest prefix stored.
	return radix_match(root, 0xFFFF, key);
}

radix_node *
radix_match(rroot *root, uint16_t len, const void *key)
{
	return match_where(root, len, static_cast<const uint8_t *>(key),
	    [](radix_node *h) { return h; });
}

radix_node *
radix_match_instance(rroot *root, uint16_t len, const void *key, uint16_t instance)
{
	return match_where(root, len, static_cast<const uint8_t *>(key),
	    [=](radix_node *h) { return member(h, instance); });
}

// Returns the first prefix that sorts after (key, len), whether or not that one is in the tree.
// Where closest and the request part decides from which point the ordered walk goes on.
radix_node *
radix_getnext(rroot *root, uint16_t len, const void *key)
{
	if (root->rr_top == nullptr)
		return nullptr;
	auto *k = static_cast<const uint8_t *>(key);
	radix_node *c = closest(root, k, len);
	unsigned clen = c->rnode_len;
	unsigned lim = clen < len ? clen : len;
	unsigned e = match_bits(k, radix_key(root, c), lim);
	if (e == len && e == clen)
		return after_prefix(c);
	if (e == len) {
		// (key, len) covers c: it would sit above c's subtree.
		return first_of_slot(slot_above(root, c, len));
	}
	if (e == clen) {
		// c covers key: key would sit on c's empty side or beside c.
		place pl = place_of(c);
		if (pl.x == nullptr)
			return nullptr;
		// closest returned the attached prefix because the key's side was empty, so what follows
		// that side is the answer.
		if (pl.att)
			return after_side(pl.x, key_bit(k, clen));
		return after_side(pl.x, pl.s);
	}
	slot sl = slot_above(root, c, e);
	return key_bit(k, e) ? after_slot(sl) : first_of_slot(sl);
}

radix_node *
radix_getnext_instance(rroot *root, uint16_t len, const void *key, uint16_t instance)
{
	radix_node *h = radix_get(root, len, key);
	if (h == nullptr)
		return radix_getnext(root, len, key);
	// Instances are ascending, so the first larger one is next; when there is none, the walk moves
	// on to the next prefix.
	for (radix_node *m = h; m != nullptr; m = m->rnode_next)
		if (m->rnode_instance > instance)
			return m;
	return after_prefix(h);
}

radix_node *
radix_find_next(rroot *root, radix_node *node)
{
	if (root->rr_top == nullptr)
		return nullptr;
	if (node == nullptr) {
		if (root->rr_internals == 0)
			return static_cast<radix_node *>(root->rr_top);
		return first_of(static_cast<rinternal *>(root->rr_top));
	}
	// A node that is no longer in the tree still has its key, so a walk can go on from where it
	// used to be.
	radix_node *h = head_of(root, node);
	return h ? after_prefix(h) : radix_getnext(root, node->rnode_len,
	    radix_key(root, node));
}

radix_node *
radix_find_prev(rroot *root, radix_node *node)
{
	if (root->rr_top == nullptr)
		return nullptr;
	if (node == nullptr) {
		if (root->rr_internals == 0)
			return static_cast<radix_node *>(root->rr_top);
		return last_of(static_cast<rinternal *>(root->rr_top));
	}
	radix_node *h = head_of(root, node);
	if (h != nullptr)
		return before_prefix(h);
	// Not in the tree: its key places it.
	radix_node *n = radix_getnext(root, node->rnode_len, radix_key(root, node));
	// When no prefix sorts after node, the last one in the tree is the one before it.
	return n ? before_prefix(n) : radix_find_prev(root, nullptr);
}

radix_node *
radix_find_next_instance(rroot *root, radix_node *node)
{
	if (node != nullptr && node->rnode_next != nullptr)
		return node->rnode_next;
	return radix_find_next(root, node);
}

radix_node *
radix_find_prev_instance(rroot *root, radix_node *node)
{
	radix_node *h = node ? head_of(root, node) : nullptr;
	if (h != nullptr && h != node) {
		radix_node *m = h;
		while (m->rnode_next != node)
			m = m->rnode_next;
		return m;
	}
	radix_node *p = radix_find_prev(root, node);
	// radix_find_prev returns a list head, but going backwards the highest instance comes first.
	while (p != nullptr && p->rnode_next != nullptr)
		p = p->rnode_next;
	return p;
}

radix_node *
radix_find_parent(rroot *root, radix_node *node)
{
	radix_node *h = head_of(root, node);
	if (h == nullptr)
		return nullptr;
	// For a member other than the head, the head of the same prefix is returned, not a shorter
	// prefix.
	if (h != node)
		return h;
	return climb(internal_of(h), 0xFFFF, h);
}

radix_node *
radix_find_parent_instance(rroot *root, radix_node *node, uint16_t instance)
{
	radix_node *h = head_of(root, node);
	if (h == nullptr)
		return nullptr;
	// Another instance of the same prefix is preferred to a shorter covering prefix.
	if (node->rnode_instance != instance)
		if (radix_node *m = member(h, instance))
			return m;
	radix_node *own = h;
	for (rinternal *x = internal_of(h); x != nullptr;) {
		radix_node *c = climb(x, 0xFFFF, own);
		if (c == nullptr)
			return nullptr;
		if (radix_node *m = member(c, instance))
			return m;
		own = c;
		x = internal_of(c)->ri_parent;
	}
	return nullptr;
}

radix_node *
radix_subtree_first(rroot *root, radix_node *node)
{
	radix_node *h = head_of(root, node);
	if (h == nullptr)
		return nullptr;
	place pl = place_of(h);
	// Only an attached prefix can have longer ones below it.
	return pl.att ? first_below(pl.x) : nullptr;
}

radix_node *
radix_subtree_match(rroot *root, uint16_t len, const void *key)
{
	if (root->rr_top == nullptr)
		return nullptr;
	auto *k = static_cast<const uint8_t *>(key);
	radix_node *c = closest(root, k, len, true);
	// The closest prefix can be too short or differ in untested bits, so both length and key are
	// checked.
	if (c == nullptr || c->rnode_len <= len ||
	    match_bits(k, radix_key(root, c), len) < len)
		return nullptr;
	return c;
}

static radix_node *
within(rroot *root, radix_node *node, radix_node *n, unsigned len)
{
	// This bounds a subtree walk: a prefix belongs to it only if it is at least len long and
	// shares node's first len bits.
	if (n == nullptr || n->rnode_len < len ||
	    match_bits(radix_key(root, node), radix_key(root, n), len) < len)
		return nullptr;
	return n;
}

radix_node *
radix_subtree_next(rroot *root, radix_node *node, uint16_t len)
{
	return within(root, node, radix_find_next(root, node), len);
}

radix_node *
radix_subtree_prune(rroot *root, radix_node *node, uint16_t len)
{
	radix_node *h = head_of(root, node);
	if (h == nullptr)
		return nullptr;
	place pl = place_of(h);
	// Skips everything below node: for an attached prefix the walk goes on after its whole
	// internal node instead of entering it.
	radix_node *n = pl.att ? after_node(pl.x) : after_prefix(h);
	return within(root, node, n, len);
}

} // namespace kernel
