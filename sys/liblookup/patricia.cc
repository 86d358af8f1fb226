// PATRICIA trees keyed by byte strings, compared from the most significant
// bit of the first byte. A bit position is (byte << 8) | ~mask, so positions
// sort in key order and a key's length value is the position past its last
// bit. Every search descends from the top; nothing here allocates a node.

#include "sys/patricia.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

const uint8_t patricia_bit_masks[8] = {
	0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE,
};

// Highest set bit of each byte value, as a mask.
static constexpr struct hi_bits {
	uint8_t v[256];
	constexpr hi_bits() : v()
	{
		for (int x = 1; x < 256; x++) {
			int m = 0x80;
			while (!(x & m))
				m >>= 1;
			v[x] = static_cast<uint8_t>(m);
		}
	}
} hi_bit_values;

const uint8_t bit_hi_bit_table[256] = {
#define HB(x) hi_bit_values.v[x]
#define HB8(x) HB(x), HB(x + 1), HB(x + 2), HB(x + 3), HB(x + 4), HB(x + 5), \
	HB(x + 6), HB(x + 7)
#define HB64(x) HB8(x), HB8(x + 8), HB8(x + 16), HB8(x + 24), HB8(x + 32), \
	HB8(x + 40), HB8(x + 48), HB8(x + 56)
	HB64(0), HB64(64), HB64(128), HB64(192),
#undef HB64
#undef HB8
#undef HB
};

static inline bool
bit_set(const uint8_t *key, uint16_t pos)
{
	return (key[pos >> 8] & ~pos & 0xFF) != 0;
}

// A link is a back link when it does not lead further down.
static inline bool
is_back(const patnode *from, const patnode *to)
{
	return to->bit <= from->bit;
}

// First differing bit of a and b over bytes 0..limit >> 8, else limit.
static uint16_t
first_diff(const uint8_t *a, const uint8_t *b, uint16_t limit)
{
	unsigned last = limit >> 8;
	for (unsigned i = 0; i <= last; i++) {
		if (a[i] != b[i]) {
			unsigned f = (i << 8) | (0xFF ^ bit_hi_bit_table[a[i] ^ b[i]]);
			return f < limit ? static_cast<uint16_t>(f) : limit;
		}
	}
	return limit;
}

// Length value for a byte count; 0 when the count is 0.
static inline uint16_t
length_value(unsigned bytes)
{
	return bytes ? pat_key_length(bytes) : 0;
}

// Common descent: bits at or above `limit` count as clear.
static patnode *
descend(const patroot *root, const uint8_t *key, uint16_t limit)
{
	patnode *x = root->root;
	for (;;) {
		uint16_t b = x->bit;
		patnode *c = (b < limit && bit_set(key, b)) ? x->right : x->left;
		if (is_back(x, c))
			return c;
		x = c;
	}
}

// Smallest key of x's right subtree.
static patnode *
successor(patnode *x)
{
	patnode *c = x->right;
	while (!is_back(x, c)) {
		x = c;
		c = x->left;
	}
	return c;
}

// Largest key of x's left subtree.
static patnode *
predecessor(patnode *x)
{
	patnode *c = x->left;
	while (!is_back(x, c)) {
		x = c;
		c = x->right;
	}
	return c;
}

static patnode *
first_node(patroot *root)
{
	patnode *x = root->root;
	patnode *c = x->left;
	while (!is_back(x, c)) {
		x = c;
		c = x->left;
	}
	return c;
}

static patnode *
last_node(patroot *root)
{
	patnode *x = root->root;
	patnode *c = x->right;
	while (!is_back(x, c)) {
		x = c;
		c = x->right;
	}
	return c;
}

// Last turns of a descent with `key` limited to `limit`.
struct turns {
	patnode *cand;
	patnode *last_left;
	patnode *last_right;
};

static turns
descend_turns(const patroot *root, const uint8_t *key, uint16_t limit)
{
	turns t = {nullptr, nullptr, nullptr};
	patnode *x = root->root;
	if (x->bit == 0) {
		// a one-node tree: its node tests nothing
		t.cand = x;
		return t;
	}
	for (;;) {
		uint16_t b = x->bit;
		patnode *c;
		if (b < limit && bit_set(key, b)) {
			c = x->right;
			t.last_right = x;
		} else {
			c = x->left;
			t.last_left = x;
		}
		if (is_back(x, c)) {
			t.cand = c;
			return t;
		}
		x = c;
	}
}

patroot *
patricia_root_init(patroot *root, bool key_is_ptr, uint16_t key_bytes,
    uint8_t key_offset)
{
	if (root == nullptr) {
		root = static_cast<patroot *>(malloc(sizeof(*root), M_TEMP, M_NOWAIT));
		if (root == nullptr)
			return nullptr;
	}
	root->root = nullptr;
	root->key_bytes = key_bytes;
	root->key_offset = key_offset;
	root->key_is_ptr = key_is_ptr ? 1 : 0;
	return root;
}

void
patricia_root_delete(patroot *root)
{
	if (root != nullptr)
		free(root, M_TEMP);
}

void
patricia_node_init_length(patnode *node, uint16_t key_bytes)
{
	node->length = length_value(key_bytes);
	node->bit = 0;
	node->left = node->right = nullptr;
}

bool
patricia_node_in_tree(const patnode *node)
{
	return node->bit != 0 || node->right != nullptr || node->left != nullptr;
}

int
patricia_add(patroot *root, patnode *node)
{
	uint16_t deflen = length_value(root->key_bytes);
	if (node->length == 0)
		node->length = deflen;
	// A node without a length, or longer than the tree's keys, would be
	// compared past its key.
	if (node->length == 0 || (deflen != 0 && node->length > deflen))
		return 0;
	if (root->root == nullptr) {
		node->bit = 0;
		node->left = node->right = node;
		root->root = node;
		return 1;
	}
	const uint8_t *key = patricia_key(root, node);
	patnode *cand = descend(root, key, node->length);
	uint16_t e = node->length < cand->length ? node->length : cand->length;
	uint16_t f = first_diff(key, patricia_key(root, cand), e);
	if (f >= e)
		return 0;

	patnode **link = &root->root;
	if (root->root->bit != 0 && root->root->bit < f) {
		patnode *x = root->root;
		for (;;) {
			link = bit_set(key, x->bit) ? &x->right : &x->left;
			patnode *c = *link;
			if (is_back(x, c) || c->bit >= f)
				break;
			x = c;
		}
	}
	patnode *displaced = *link;
	node->bit = f;
	if (bit_set(key, f)) {
		node->right = node;
		node->left = displaced;
	} else {
		node->left = node;
		node->right = displaced;
	}
	*link = node;
	return 1;
}

int
patricia_delete(patroot *root, patnode *node)
{
	if (root->root == nullptr)
		return 0;
	const uint8_t *key = patricia_key(root, node);
	uint16_t limit = node->length;

	patnode **node_link = nullptr;	// link holding node as an inner node
	patnode **owner_link = &root->root;	// link holding the owner
	patnode *owner = root->root;
	patnode **back_link;
	if (owner == node)
		node_link = owner_link;
	for (;;) {
		uint16_t b = owner->bit;
		back_link = (b < limit && bit_set(key, b)) ? &owner->right :
		    &owner->left;
		patnode *c = *back_link;
		if (is_back(owner, c))
			break;
		owner_link = back_link;
		owner = c;
		if (owner == node)
			node_link = owner_link;
	}
	if (*back_link != node)
		return 0;

	if (owner->bit == 0) {
		// one-node tree
		root->root = nullptr;
	} else {
		patnode *other = back_link == &owner->right ? owner->left :
		    owner->right;
		*owner_link = other;
		if (node_link == nullptr) {
			owner->bit = 0;
			owner->left = owner->right = owner;
		} else if (owner != node) {
			owner->bit = node->bit;
			owner->left = node->left;
			owner->right = node->right;
			*node_link = owner;
		}
	}
	node->bit = 0;
	node->left = node->right = nullptr;
	return 1;
}

patnode *
patricia_get(patroot *root, uint16_t key_bytes, const void *key)
{
	if (root->root == nullptr || key_bytes > PAT_MAXKEY ||
	    (root->key_bytes != 0 && key_bytes > root->key_bytes))
		return nullptr;
	uint16_t len = key_bytes ? pat_key_length(key_bytes) :
	    length_value(root->key_bytes);
	if (len == 0)
		return nullptr;
	auto *k = static_cast<const uint8_t *>(key);
	patnode *cand = descend(root, k, len);
	if (cand->length != len ||
	    bcmp(k, patricia_key(root, cand), (len >> 8) + 1) != 0)
		return nullptr;
	return cand;
}

patnode *
patricia_getnext(patroot *root, uint16_t key_bytes, const void *key, bool eq)
{
	if (root->root == nullptr || key_bytes > PAT_MAXKEY)
		return nullptr;
	if (key_bytes == 0)
		return first_node(root);
	auto *k = static_cast<const uint8_t *>(key);
	uint16_t len = pat_key_length(key_bytes);
	turns t = descend_turns(root, k, len);
	uint16_t m = t.cand->length < len ? t.cand->length : len;
	uint16_t d = first_diff(k, patricia_key(root, t.cand), m);

	if (d >= m) {
		if (t.cand->length > len || (eq && t.cand->length == len))
			return t.cand;
		return t.last_left ? successor(t.last_left) : nullptr;
	}
	if (!bit_set(k, d)) {
		// The key sorts before the candidate.
		if (t.last_right == nullptr || t.last_right->bit < d)
			return t.cand;
		patnode *x = root->root;
		for (;;) {
			patnode *c = (x->bit < d && bit_set(k, x->bit)) ? x->right :
			    x->left;
			if (is_back(x, c))
				return c;
			x = c;
		}
	}
	// The key sorts after the candidate.
	if (t.last_left == nullptr)
		return nullptr;
	if (t.last_left->bit <= d)
		return successor(t.last_left);
	patnode *x = root->root, *left = nullptr;
	while (x->bit < d) {
		patnode *c;
		if (bit_set(k, x->bit)) {
			c = x->right;
		} else {
			c = x->left;
			left = x;
		}
		if (is_back(x, c))
			break;
		x = c;
	}
	return left ? successor(left) : nullptr;
}

// A node that is not in the tree is placed by its key through getnext,
// since the descent's last turns only bracket keys that are stored.
patnode *
patricia_find_next(patroot *root, patnode *node)
{
	if (root->root == nullptr)
		return nullptr;
	if (node == nullptr)
		return first_node(root);
	const uint8_t *key = patricia_key(root, node);
	turns t = descend_turns(root, key, node->length);
	if (t.cand != node)
		return patricia_getnext(root, (node->length >> 8) + 1, key, false);
	return t.last_left ? successor(t.last_left) : nullptr;
}

patnode *
patricia_find_prev(patroot *root, patnode *node)
{
	if (root->root == nullptr)
		return nullptr;
	if (node == nullptr)
		return last_node(root);
	const uint8_t *key = patricia_key(root, node);
	turns t = descend_turns(root, key, node->length);
	if (t.cand != node) {
		patnode *ge = patricia_getnext(root, (node->length >> 8) + 1, key,
		    true);
		return ge ? patricia_find_prev(root, ge) : last_node(root);
	}
	return t.last_right ? predecessor(t.last_right) : nullptr;
}

// The first bit after a prefix of p bits; 0 bits gives 0xFFFF.
static uint16_t
prefix_position(uint16_t p)
{
	if (p & 7)
		return static_cast<uint16_t>(((p >> 3) << 8) |
		    patricia_bit_masks[p & 7]);
	return static_cast<uint16_t>((((p >> 3) - 1) << 8) | 0xFF);
}

patnode *
patricia_subtree_match(patroot *root, uint16_t prefix_bits, const void *key)
{
	if (root->root == nullptr)
		return nullptr;
	auto *k = static_cast<const uint8_t *>(key);
	uint16_t pos = prefix_position(prefix_bits);
	patnode *cand = descend(root, k, pos);
	if (cand->length < pos)
		return nullptr;
	if (first_diff(k, patricia_key(root, cand), pos) < pos)
		return nullptr;
	return cand;
}

patnode *
patricia_subtree_next(patroot *root, patnode *node, uint16_t prefix_bits)
{
	if (root->root == nullptr)
		return nullptr;
	uint16_t pos = prefix_position(prefix_bits);
	turns t = descend_turns(root, patricia_key(root, node), node->length);
	if (t.last_left == nullptr || t.last_left->bit < pos)
		return nullptr;
	return successor(t.last_left);
}

patnode *
patricia_name_match(patroot *root, uint16_t name_bytes, const void *name)
{
	if (root->root == nullptr)
		return nullptr;
	auto *nm = static_cast<const uint8_t *>(name);
	int n = name_bytes;
	if (n > 0 && nm[n - 1] == '\0')
		n--;
	if (n == 0)
		return nullptr;
	if (n > PAT_MAXKEY)
		n = PAT_MAXKEY;
	int pos = ((n - 1) << 8) | 0xFF;
	for (;;) {
		bool right = false;
		patnode *x = root->root, *cand = x;
		while (x->bit != 0) {
			patnode *c;
			if (x->bit < pos && bit_set(nm, x->bit)) {
				c = x->right;
				right = true;
			} else {
				c = x->left;
			}
			if (is_back(x, c)) {
				cand = c;
				break;
			}
			x = c;
		}
		const uint8_t *ck = patricia_key(root, cand);
		int klen = cand->length;
		if (ck[klen >> 8] == '\0')
			klen -= 0x100;	// the stored terminator is not counted
		int lim = klen < pos ? klen : pos;
		int d = lim;
		for (int i = 0; i <= (lim >> 8) && lim >= 0; i++) {
			if (nm[i] != ck[i]) {
				int f = (i << 8) | (0xFF ^ bit_hi_bit_table[nm[i] ^ ck[i]]);
				d = f < lim ? f : lim;
				break;
			}
		}
		if (d >= klen)
			return cand;
		if (!right || (d >> 8) == 0)
			return nullptr;
		pos = (d - 0x100) | 0xFF;
	}
}

} // namespace kernel
