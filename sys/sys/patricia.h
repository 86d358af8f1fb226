#pragma once
// PATRICIA trees: one bit tested per level, one node per key, upward back
// links instead of leaves. Nodes live inside the caller's records; the tree
// never allocates them. The owner serialises every call on one tree.

#include "sys/types.h"

namespace kernel {

// Embedded in the caller's record; the key (or a pointer to it) follows
// the four fields directly, at the offset the root gives.
struct patnode {
	uint16_t length;	// key length value: (bytes - 1) << 8 | 0xFF
	uint16_t bit;		// position tested here; 0 for the bit-0 node
	patnode *left;		// tested bit clear
	patnode *right;		// tested bit set
};
static_assert(sizeof(patnode) == 12);
static_assert(offsetof(patnode, left) == 4 && offsetof(patnode, right) == 8);

struct patroot {
	patnode *root;
	uint16_t key_bytes;	// default key length; 0: nodes carry their own
	uint8_t key_offset;
	uint8_t key_is_ptr;	// the node holds a pointer to the key
};
static_assert(sizeof(patroot) == 8);

extern const uint8_t patricia_bit_masks[8];
extern const uint8_t bit_hi_bit_table[256];

constexpr uint16_t PAT_MAXKEY = 256;

// Length value of a key of `bytes` bytes (1..256).
constexpr uint16_t
pat_key_length(unsigned bytes)
{
	return static_cast<uint16_t>(((bytes - 1) << 8) | 0xFF);
}

patroot *patricia_root_init(patroot *root, bool key_is_ptr, uint16_t key_bytes,
    uint8_t key_offset);
void patricia_root_delete(patroot *root);
void patricia_node_init_length(patnode *node, uint16_t key_bytes);
bool patricia_node_in_tree(const patnode *node);

[[nodiscard]] int patricia_add(patroot *root, patnode *node);
[[nodiscard]] int patricia_delete(patroot *root, patnode *node);
patnode *patricia_get(patroot *root, uint16_t key_bytes, const void *key);
patnode *patricia_getnext(patroot *root, uint16_t key_bytes, const void *key,
    bool eq);
patnode *patricia_find_next(patroot *root, patnode *node);
patnode *patricia_find_prev(patroot *root, patnode *node);
patnode *patricia_subtree_match(patroot *root, uint16_t prefix_bits,
    const void *key);
patnode *patricia_subtree_next(patroot *root, patnode *node,
    uint16_t prefix_bits);
patnode *patricia_name_match(patroot *root, uint16_t name_bytes,
    const void *name);

// Where a node's key starts.
inline const uint8_t *
patricia_key(const patroot *root, const patnode *node)
{
	const uint8_t *k;
	if (root->key_is_ptr)
		k = *reinterpret_cast<const uint8_t *const *>(node + 1);
	else
		k = reinterpret_cast<const uint8_t *>(node + 1);
	return k + root->key_offset;
}

} // namespace kernel
