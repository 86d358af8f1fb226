#pragma once
// Block lists: a radix tree of bitmaps that allocates contiguous runs of
// blocks. Leaves hold a bitmap of 32 blocks (1 = free); each inner node has
// 16 children and counts the free blocks below it. Every node carries a
// hint, an upper bound on the largest run an allocation below it can find,
// so that searches skip subtrees that cannot serve them. The tree is kept
// in preorder in one array; a hint of -1 ends the valid nodes of a level.
//
// A list is created with every block allocated. Requests are limited to
// one leaf's 32 blocks. A list has no lock of its own.

#include "sys/types.h"

namespace kernel {

using daddr_t = int64_t;	// block numbers and counts
using u_daddr_t = uint32_t;	// a leaf's bitmap

constexpr daddr_t SWAPBLK_NONE = 0x80000000;	// no block
constexpr daddr_t BLIST_BMAP_RADIX = 32;	// blocks per leaf
constexpr daddr_t BLIST_META_RADIX = 16;	// children per inner node
constexpr daddr_t BLIST_MAX_ALLOC = BLIST_BMAP_RADIX;

struct blmeta {
	union {
		u_daddr_t bmu_bitmap;	// leaf: 1 = free
		daddr_t bmu_avail;	// inner node: free blocks below
	} u;
	daddr_t bm_bighint;	// largest run below, at most; -1: terminator
};
static_assert(sizeof(blmeta) == 16);

struct blist {
	daddr_t bl_blocks;	// size of the managed range
	daddr_t bl_radix;	// span of the root: 32 * 16^k
	daddr_t bl_skip;	// nodes below the root in a full tree
	daddr_t bl_free;	// free blocks
	blmeta *bl_root;	// the node array
	daddr_t bl_rootblks;	// nodes in the array
};
using blist_t = blist *;

blist_t blist_create(daddr_t blocks);
void blist_destroy(blist_t bl);
// First block of a free run of count blocks, now allocated, or SWAPBLK_NONE.
daddr_t blist_alloc(blist_t bl, daddr_t count);
void blist_free(blist_t bl, daddr_t blkno, daddr_t count);
// Allocates what is free of the range; returns how many blocks that was.
daddr_t blist_fill(blist_t bl, daddr_t blkno, daddr_t count);
// Replaces *pbl by a list of the given size with the allocation state of
// the common part; added blocks are freed when freenew is set.
void blist_resize(blist_t *pbl, daddr_t count, int freenew);

} // namespace kernel
