// Block lists. Inner nodes whose span is entirely free or entirely
// allocated do not keep their children up to date: the children are set
// up when an operation first has to look below such a node.

#include "sys/blist.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Allocates, frees and reserves runs of block numbers in a radix tree laid out as one flat array,
// where a node's children follow it at strides of next_skip. Leaves are 32-bit maps with a set bit
// for each free block; nodes above them count free blocks, and bm_bighint hints at the largest run
// worth seeking below. blist_create starts with everything allocated, so blist_free has to supply
// blocks before blist_alloc can return them. The blist_ functions pick the leaf or meta routine by
// the root's span and keep bl_free in step. No lock is taken here, so callers serialise their
// calls.
MALLOC_DEFINE(M_SWAP, "SWAP", "Swap space");

namespace {

constexpr u_daddr_t BMAP_ALL = ~u_daddr_t(0);

// Bits n .. n + count - 1 of a leaf, 1 <= count, n + count <= 32.
u_daddr_t
leaf_mask(daddr_t blk, daddr_t count)
{
	int n = static_cast<int>(blk & (BLIST_BMAP_RADIX - 1));
	int c = static_cast<int>(count);
	// The two shifts cut off the bits below and above the range. Block 36 with count 4 gives n = 4
	// and a right shift of 24, so 0xfffffff0 & 0xff = 0xf0.
	return (BMAP_ALL << n) & (BMAP_ALL >> (BLIST_BMAP_RADIX - c - n));
}

int
popcount(u_daddr_t v)
{
	int n = 0;
	// Each step clears the lowest set bit, so 0xf0 takes four rounds.
	for (; v != 0; v &= v - 1)
		n++;
	return n;
}

// Sets the children of an entirely free node (span radix) up as free.
void
meta_init_free_children(blmeta *scan, daddr_t radix, daddr_t skip)
{
	daddr_t next_skip = skip / BLIST_META_RADIX;
	daddr_t child = radix / BLIST_META_RADIX;
	// Only direct children are written. A child that is itself an inner node now reads as entirely
	// free, so its own children are set up when it is entered in turn.
	for (daddr_t i = 1; i <= skip; i += next_skip) {
		if (scan[i].bm_bighint == -1)
			break;
		if (next_skip == 1) {
			scan[i].u.bmu_bitmap = BMAP_ALL;
			scan[i].bm_bighint = BLIST_BMAP_RADIX;
		} else {
			scan[i].bm_bighint = child;
			scan[i].u.bmu_avail = child;
		}
	}
}

daddr_t
leaf_alloc(blmeta *scan, daddr_t blk, daddr_t count)
{
	u_daddr_t orig = scan->u.bmu_bitmap;
	if (orig == 0) {
		scan->bm_bighint = 0;
		return SWAPBLK_NONE;
	}
	if (count == 1) {
		// Halving search for the lowest free block.
		int j = BLIST_BMAP_RADIX / 2;
		int r = 0;
		u_daddr_t mask = BMAP_ALL >> (BLIST_BMAP_RADIX / 2);
		// If the lower half of the window is empty, the search moves to the upper half. For map
		// 0x50 the windows of 16 and 8 hit, the lowest 4 bits are empty, so r = 4 and the map
		// becomes 0x5, whose lowest bit is set: block blk + 4.
		while (j != 0) {
			if ((orig & mask) == 0) {
				r += j;
				orig >>= j;
			}
			j >>= 1;
			mask >>= j;
		}
		scan->u.bmu_bitmap &= ~(u_daddr_t(1) << r);
		return blk + r;
	}
	if (count <= BLIST_BMAP_RADIX) {
		int n = static_cast<int>(BLIST_BMAP_RADIX - count);
		u_daddr_t mask = BMAP_ALL >> n;
		// Slides a window of count bits upwards, so the lowest fitting run wins. Count 3 on map
		// 0x1c matches at j = 2. A run never crosses into the next leaf.
		for (int j = 0; j <= n; j++, mask <<= 1) {
			if ((orig & mask) == mask) {
				scan->u.bmu_bitmap &= ~mask;
				return blk + j;
			}
		}
	}
	// Remembers the failure, so that the parent skips this leaf for requests of this size until a
	// free raises the hint.
	scan->bm_bighint = count - 1;
	return SWAPBLK_NONE;
}

daddr_t
meta_alloc(blmeta *scan, daddr_t blk, daddr_t count, daddr_t radix, daddr_t skip)
{
	daddr_t next_skip = skip / BLIST_META_RADIX;
	if (scan->u.bmu_avail == 0) {
		scan->bm_bighint = count;
		return SWAPBLK_NONE;
	}
	// The children may be stale while the node is entirely free, so they must be written before
	// the loop reads their hints.
	if (scan->u.bmu_avail == radix)
		meta_init_free_children(scan, radix, skip);
	radix /= BLIST_META_RADIX;

	for (daddr_t i = 1; i <= skip; i += next_skip, blk += radix) {
		if (count <= scan[i].bm_bighint) {
			// A stride of 1 means the children are leaves. The child's own skip leaves out the
			// child itself, hence next_skip - 1.
			daddr_t r = next_skip == 1 ?
			    leaf_alloc(&scan[i], blk, count) :
			    meta_alloc(&scan[i], blk, count, radix, next_skip - 1);
			if (r != SWAPBLK_NONE) {
				// Done on the way back up, so each ancestor's count drops by the same amount.
				scan->u.bmu_avail -= count;
				if (scan->bm_bighint > scan->u.bmu_avail)
					scan->bm_bighint = scan->u.bmu_avail;
				return r;
			}
		} else if (scan[i].bm_bighint == -1) {
			break;
		} else if (count > radix) {
			// A run has to fit within one child, so a request above the child's span can never
			// succeed here.
			panic("blist_meta_alloc: allocation too large");
		}
	}
	if (scan->bm_bighint >= count)
		scan->bm_bighint = count - 1;
	return SWAPBLK_NONE;
}

void
leaf_free(blmeta *scan, daddr_t blk, daddr_t count)
{
	u_daddr_t mask = leaf_mask(blk, count);
	if (scan->u.bmu_bitmap & mask)
		panic("blst_radix_free: freeing free block");
	scan->u.bmu_bitmap |= mask;
	// Set to the maximum without measuring; a hint that is too high costs one failed search, which
	// lowers it again.
	scan->bm_bighint = BLIST_BMAP_RADIX;
}

// Frees count blocks from freeblk in the node whose span starts at blk.
void
meta_free(blmeta *scan, daddr_t freeblk, daddr_t count, daddr_t radix,
    daddr_t skip, daddr_t blk)
{
	daddr_t next_skip = skip / BLIST_META_RADIX;
	if (scan->u.bmu_avail == 0) {
		// The children of an allocated node may be stale: they are
		// set to allocated unless the whole span becomes free.
		scan->u.bmu_avail = count;
		scan->bm_bighint = count;
		if (count != radix) {
			for (daddr_t i = 1; i <= skip; i += next_skip) {
				if (scan[i].bm_bighint == -1)
					break;
				scan[i].bm_bighint = 0;
				if (next_skip == 1)
					scan[i].u.bmu_bitmap = 0;
				else
					scan[i].u.bmu_avail = 0;
			}
		}
	} else {
		scan->u.bmu_avail += count;
	}
	// An entirely free node speaks for its whole subtree, so the descent ends and the children may
	// go stale.
	if (scan->u.bmu_avail == radix)
		return;
	if (scan->u.bmu_avail > radix)
		panic("blst_meta_free: freeing already free blocks (%lld) %lld/%lld",
		    static_cast<long long>(count),
		    static_cast<long long>(scan->u.bmu_avail),
		    static_cast<long long>(radix));

	radix /= BLIST_META_RADIX;
	// Finds the child holding freeblk, then its array index. With leaves of 32, freeing 40 blocks
	// from 70 starts at child 2 (block 64, index 3) and splits into 26 blocks there and 14 from
	// block 96.
	daddr_t i = (freeblk - blk) / radix;
	blk += i * radix;
	i = i * next_skip + 1;
	while (i <= skip && blk < freeblk + count) {
		daddr_t v = blk + radix - freeblk;
		if (v > count)
			v = count;
		if (scan[i].bm_bighint == -1)
			panic("blst_meta_free: freeing unexpected range");
		if (next_skip == 1)
			leaf_free(&scan[i], freeblk, v);
		else
			meta_free(&scan[i], freeblk, v, radix, next_skip - 1, blk);
		if (scan->bm_bighint < scan[i].bm_bighint)
			scan->bm_bighint = scan[i].bm_bighint;
		count -= v;
		freeblk += v;
		blk += radix;
		i += next_skip;
	}
}

daddr_t
leaf_fill(blmeta *scan, daddr_t blk, daddr_t count)
{
	u_daddr_t mask = leaf_mask(blk, count);
	// Only blocks that were still free are counted, so the range may include allocated ones: map
	// 0x0f filled over blocks 2 to 5 returns 2.
	daddr_t n = popcount(scan->u.bmu_bitmap & mask);
	scan->u.bmu_bitmap &= ~mask;
	return n;
}

daddr_t
meta_fill(blmeta *scan, daddr_t allocblk, daddr_t count, daddr_t radix,
    daddr_t skip, daddr_t blk)
{
	daddr_t next_skip = skip / BLIST_META_RADIX;
	// Taking the whole span, or finding nothing free, needs no descent: a zero count alone marks
	// everything below as allocated.
	if (count == radix || scan->u.bmu_avail == 0) {
		daddr_t n = scan->u.bmu_avail;
		scan->u.bmu_avail = 0;
		scan->bm_bighint = count;
		return n;
	}
	if (scan->u.bmu_avail == radix)
		meta_init_free_children(scan, radix, skip);
	radix /= BLIST_META_RADIX;
	// Past the shortcut above, a range may not exceed one child's span, so the loop touches two
	// children at most.
	if (count > radix)
		panic("blist_meta_fill: allocation too large");

	daddr_t nblks = 0;
	daddr_t i = (allocblk - blk) / radix;
	blk += i * radix;
	i = i * next_skip + 1;
	while (i <= skip && blk < allocblk + count) {
		daddr_t v = blk + radix - allocblk;
		if (v > count)
			v = count;
		if (scan[i].bm_bighint == -1)
			panic("blst_meta_fill: filling unexpected range");
		if (next_skip == 1)
			nblks += leaf_fill(&scan[i], allocblk, v);
		else
			nblks += meta_fill(&scan[i], allocblk, v, radix, next_skip - 1, blk);
		count -= v;
		allocblk += v;
		blk += radix;
		i += next_skip;
	}
	scan->u.bmu_avail -= nblks;
	return nblks;
}

// Initialises (scan non-null) or only measures the subtree of span radix
// holding count blocks: every node allocated, a terminator after the last
// used child. Returns the index of the last node the subtree needs.
daddr_t
radix_init(blmeta *scan, daddr_t radix, daddr_t skip, daddr_t count)
{
	if (radix == BLIST_BMAP_RADIX) {
		if (scan != nullptr) {
			scan->bm_bighint = 0;
			scan->u.bmu_bitmap = 0;
		}
		return 0;
	}
	if (scan != nullptr) {
		scan->bm_bighint = 0;
		scan->u.bmu_avail = 0;
	}
	radix /= BLIST_META_RADIX;
	daddr_t next_skip = skip / BLIST_META_RADIX;
	daddr_t memindex = 0;
	daddr_t i;
	// Over leaves of 32, 100 blocks make three full leaves and one for the last 4, then a
	// terminator at index 5 if the node has room for more children; blist_create then asks for 6
	// nodes.
	for (i = 1; i <= skip; i += next_skip) {
		if (count >= radix) {
			memindex = i + radix_init(scan ? &scan[i] : nullptr, radix,
			    next_skip - 1, radix);
			count -= radix;
		} else if (count > 0) {
			memindex = i + radix_init(scan ? &scan[i] : nullptr, radix,
			    next_skip - 1, count);
			count = 0;
		} else {
			if (scan != nullptr)
				scan[i].bm_bighint = -1;
			break;
		}
	}
	if (memindex < i)
		memindex = i;
	return memindex;
}

// Frees in dest what is free in the subtree (span radix, starting at blk)
// among its first count blocks.
void
radix_copy(const blmeta *scan, daddr_t blk, daddr_t radix, daddr_t skip,
    blist_t dest, daddr_t count)
{
	if (radix == BLIST_BMAP_RADIX) {
		u_daddr_t v = scan->u.bmu_bitmap;
		daddr_t n = count < BLIST_BMAP_RADIX ? count : BLIST_BMAP_RADIX;
		// Joins neighbouring free bits into one call: map 0x36 frees blocks 1 to 2 and 4 to 5.
		for (daddr_t i = 0; i < n;) {
			if (!(v & (u_daddr_t(1) << i))) {
				i++;
				continue;
			}
			daddr_t j = i;
			while (j < n && (v & (u_daddr_t(1) << j)))
				j++;
			blist_free(dest, blk + i, j - i);
			i = j;
		}
		return;
	}
	// At both extremes the children may be stale, so the count decides and they are not read.
	if (scan->u.bmu_avail == 0)
		return;
	if (scan->u.bmu_avail == radix) {
		blist_free(dest, blk, count < radix ? count : radix);
		return;
	}
	radix /= BLIST_META_RADIX;
	daddr_t next_skip = skip / BLIST_META_RADIX;
	for (daddr_t i = 1; count > 0 && i <= skip; i += next_skip) {
		if (scan[i].bm_bighint == -1)
			break;
		daddr_t n = count < radix ? count : radix;
		radix_copy(&scan[i], blk, radix, next_skip - 1, dest, n);
		count -= n;
		blk += radix;
	}
}

} // namespace

blist_t
blist_create(daddr_t blocks)
{
	KASSERT(blocks >= 0 && blocks <= SWAPBLK_NONE,
	    ("blist_create: %lld blocks", static_cast<long long>(blocks)));
	daddr_t radix = BLIST_BMAP_RADIX;
	daddr_t skip = 0;
	// Adds levels until the root spans all blocks; up to 32 blocks need only a single leaf. skip
	// grows to the number of nodes below the root of a full tree.
	while (radix < blocks) {
		radix *= BLIST_META_RADIX;
		skip = (skip + 1) * BLIST_META_RADIX;
	}
	auto *bl = static_cast<blist *>(malloc(sizeof(blist), M_SWAP, M_WAITOK | M_ZERO));
	bl->bl_blocks = blocks;
	bl->bl_radix = radix;
	bl->bl_skip = skip;
	// A first pass without memory measures the tree, so that the array holds only the nodes this
	// size needs.
	bl->bl_rootblks = 1 + radix_init(nullptr, radix, skip, blocks);
	bl->bl_root = static_cast<blmeta *>(malloc(
	    sizeof(blmeta) * static_cast<unsigned long>(bl->bl_rootblks), M_SWAP,
	    M_WAITOK | M_ZERO));
	radix_init(bl->bl_root, radix, skip, blocks);
	return bl;
}

void
blist_destroy(blist_t bl)
{
	free(bl->bl_root, M_SWAP);
	free(bl, M_SWAP);
}

// Returns the first block of a contiguous run, or SWAPBLK_NONE. A failure leaves bl_free alone but
// may lower hints.
daddr_t
blist_alloc(blist_t bl, daddr_t count)
{
	if (bl == nullptr || count < 1)
		return SWAPBLK_NONE;
	daddr_t blk = bl->bl_radix == BLIST_BMAP_RADIX ?
	    leaf_alloc(bl->bl_root, 0, count) :
	    meta_alloc(bl->bl_root, 0, count, bl->bl_radix, bl->bl_skip);
	if (blk != SWAPBLK_NONE)
		bl->bl_free -= count;
	return blk;
}

void
blist_free(blist_t bl, daddr_t blkno, daddr_t count)
{
	if (bl == nullptr || count < 1)
		return;
	KASSERT(blkno >= 0 && blkno + count <= bl->bl_blocks,
	    ("blist_free: blocks %lld+%lld beyond %lld",
	    static_cast<long long>(blkno), static_cast<long long>(count),
	    static_cast<long long>(bl->bl_blocks)));
	if (bl->bl_radix == BLIST_BMAP_RADIX)
		leaf_free(bl->bl_root, blkno, count);
	else
		meta_free(bl->bl_root, blkno, count, bl->bl_radix, bl->bl_skip, 0);
	bl->bl_free += count;
}

daddr_t
blist_fill(blist_t bl, daddr_t blkno, daddr_t count)
{
	if (bl == nullptr || count < 1)
		return 0;
	KASSERT(blkno >= 0 && blkno + count <= bl->bl_blocks,
	    ("blist_fill: blocks %lld+%lld beyond %lld",
	    static_cast<long long>(blkno), static_cast<long long>(count),
	    static_cast<long long>(bl->bl_blocks)));
	daddr_t filled = bl->bl_radix == BLIST_BMAP_RADIX ?
	    leaf_fill(bl->bl_root, blkno, count) :
	    meta_fill(bl->bl_root, blkno, count, bl->bl_radix, bl->bl_skip, 0);
	// Falls by the blocks that were really free, not by count.
	bl->bl_free -= filled;
	return filled;
}

void
blist_resize(blist_t *pbl, daddr_t count, int freenew)
{
	// The new list is made first: the old one is untouched until then.
	blist_t newbl = blist_create(count);
	blist_t save = *pbl;
	*pbl = newbl;
	if (count > save->bl_blocks)
		count = save->bl_blocks;
	radix_copy(save->bl_root, 0, save->bl_radix, save->bl_skip, newbl, count);
	// Growing from 100 to 150 blocks frees the 50 from block 100 if freenew is set; otherwise they
	// stay allocated. When shrinking, blocks past the new end are dropped.
	if (freenew && count < newbl->bl_blocks)
		blist_free(newbl, count, newbl->bl_blocks - count);
	blist_destroy(save);
}

} // namespace kernel
