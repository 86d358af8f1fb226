#pragma once
// Prefix radix trees: keys with a bit length (route-style prefixes), several
// instances per prefix. Prefix nodes live in the caller's records; the tree
// allocates only its internal nodes, on demand or from two spares reserved
// beforehand with radix_mem_alloc. The owner serialises every call.

#include "sys/types.h"

namespace kernel {

struct rinternal;

// Embedded by the caller; the key (or a pointer to it, as the root says)
// follows the four fields, at the root's key offset.
struct radix_node {
	uint16_t rnode_len;		// prefix length in bits
	uint16_t rnode_instance;
	radix_node *rnode_next;		// next higher instance of this prefix
	rinternal *rnode_parent;	// internal node above; null at the top
};
static_assert(sizeof(radix_node) == 12);

enum : uint16_t {
	RI_ATTACHED = 0x01,	// a prefix of length ri_bit is attached
	RI_LEFT_LIST = 0x02,
	RI_LEFT_SHOWS = 0x04,	// left side empty, shows the attached prefix
	RI_RIGHT_LIST = 0x08,
	RI_RIGHT_SHOWS = 0x10,
	RI_FORM_ATTACH = 0x8000,	// allocated in the attaching form
};

struct rinternal {
	rinternal *ri_parent;
	void *ri_left;		// bit clear: internal node or prefix list
	void *ri_right;		// bit set
	uint16_t ri_bit;
	uint16_t ri_flags;
};
static_assert(sizeof(rinternal) == 16);

struct rinternal_attach {
	rinternal ri;
	radix_node *ri_attached;	// head of the instance list of length ri_bit
};
static_assert(sizeof(rinternal_attach) == 20);

struct rroot {
	void *rr_top;		// prefix list while there is no internal node
	uint16_t rr_key_is_ptr;
	uint16_t rr_key_offset;
	uint32_t rr_prefixes;	// every instance counts
	uint32_t rr_internals;
	uint32_t rr_attached;
	rinternal *rr_spare;		// plain form
	rinternal_attach *rr_spare_attach;
};
static_assert(sizeof(rroot) == 28);

extern const uint8_t prf_highbit[256];

rroot *radix_init_root(rroot *root, bool key_is_ptr, uint16_t key_offset);
// Only for a root that radix_init_root allocated; the tree must be empty.
void radix_delete_root(rroot *root);
[[nodiscard]] int radix_mem_alloc(rroot *root, int mflags);
void radix_mem_free(rroot *root);
rinternal *radix_noattach_get(rroot *root);
rinternal_attach *radix_attach_get(rroot *root);
void radix_node_init(radix_node *node, uint16_t prefix_len, uint16_t instance);

// 0 (or 1 for the first prefix of an empty tree), ENOMEM or EEXIST.
[[nodiscard]] int radix_add(rroot *root, radix_node *node);
void radix_delete(rroot *root, radix_node *node);

radix_node *radix_get(rroot *root, uint16_t len, const void *key);
radix_node *radix_get_instance(rroot *root, uint16_t len, const void *key,
    uint16_t instance);
radix_node *radix_lookup(rroot *root, const void *key);
radix_node *radix_match(rroot *root, uint16_t len, const void *key);
radix_node *radix_match_instance(rroot *root, uint16_t len, const void *key,
    uint16_t instance);
radix_node *radix_getnext(rroot *root, uint16_t len, const void *key);
radix_node *radix_getnext_instance(rroot *root, uint16_t len, const void *key,
    uint16_t instance);
radix_node *radix_find_next(rroot *root, radix_node *node);
radix_node *radix_find_prev(rroot *root, radix_node *node);
radix_node *radix_find_next_instance(rroot *root, radix_node *node);
radix_node *radix_find_prev_instance(rroot *root, radix_node *node);
radix_node *radix_find_parent(rroot *root, radix_node *node);
radix_node *radix_find_parent_instance(rroot *root, radix_node *node, uint16_t instance);
radix_node *radix_subtree_first(rroot *root, radix_node *node);
radix_node *radix_subtree_match(rroot *root, uint16_t len, const void *key);
radix_node *radix_subtree_next(rroot *root, radix_node *node, uint16_t len);
radix_node *radix_subtree_prune(rroot *root, radix_node *node, uint16_t len);

inline const uint8_t *
radix_key(const rroot *root, const radix_node *node)
{
	const uint8_t *k;
	if (root->rr_key_is_ptr)
		k = *reinterpret_cast<const uint8_t *const *>(node + 1);
	else
		k = reinterpret_cast<const uint8_t *>(node + 1);
	return k + root->rr_key_offset;
}

} // namespace kernel
