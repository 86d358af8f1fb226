// Placement and release of blocks and fragments: which group and which
// address a new block or fragment takes, and the three levels of counts
// (the group block, the in-core summaries, the superblock totals) that an
// allocation or a release keeps in step.
//
// The UFS lock guards fs_totals, fs_summaries, fs_max_cluster and the
// rotors; it is never held across a read of a group block.

#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_snapshot.h"

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/ucred.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/priv.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_snapshot.h"
#include "ufs/ffs/softdep.h"

namespace kernel {

namespace {

constexpr int around[9] = {0x3, 0x7, 0xf, 0x1f, 0x3f, 0x7f, 0xff, 0x1ff, 0x3ff};
constexpr int inside[9] = {0x0, 0x2, 0x6, 0xe, 0x1e, 0x3e, 0x7e, 0xfe, 0x1fe};

void
add_dn_blocks(inode *ip, int64_t sectors)
{
	if (I_IS_UFS2(ip))
		ip->i_dinode.din2->dn_blocks += uint64_t(sectors);
	else
		ip->i_dinode.din1->dn_blocks += int32_t(sectors);
	ip->i_state |= INF_CHANGE | INF_UPDATE;
}

// A group whose maps disagree with its counts: the operation fails and the
// volume is marked to be checked.
void
cg_damaged(superblock *fs, uint32_t cg, const char *what)
{
	printf("%s: cylinder group %u damaged: %s\n", fs->fs_mount_point, cg, what);
	fs->fs_feature_flags |= FSF_NEEDS_FSCK;
	fs->fs_modified = 1;
}

// Whether a run the free map offers may be handed out: on the volume,
// past the boot area at the start of the first group (fragment 0 is no
// block to a pointer, and an allocation of it would look failed with the
// map changed) and clear of every group's metadata. A damaged map can call
// anything free, and a block of the group's header or inodes given to a
// file would be written over them (as an indirect block, its saved copy
// for soft updates would be the inode block's own buffer). Otherwise
// reported, the volume marked for a check, and the map left as it was.
bool
map_run_usable(superblock *fs, uint32_t cg, int64_t frag, int64_t frags)
{
	if (ffs_frag_in_volume(fs, frag) && ffs_frag_in_volume(fs, frag + frags - 1) &&
	    frag >= cg_meta_start(fs, 0) + ffs_group_metadata_first(fs) &&
	    !ffs_run_in_group_metadata(fs, frag, frags))
		return true;
	printf("%s: cylinder group %u: free map offers fragment %jd, which is no data\n",
	    fs->fs_mount_point, cg, intmax_t(frag));
	fs->fs_feature_flags |= FSF_NEEDS_FSCK;
	fs->fs_modified = 1;
	return false;
}

// Tells a full volume to the log and the user, at most once a second for
// each caller (last keeps the second it last told): ENOSPC.
int
volume_full(inode *ip, int32_t *last)
{
	if (*last != time_uptime) {
		*last = time_uptime;
		ffs_fserr(ip->i_super, ip->i_inum, "filesystem full");
		uprintf("\n%s: write failed, filesystem is full\n", ip->i_super->fs_mount_point);
	}
	return ENOSPC;
}

} // namespace

uint8_t *cg_freemap(cylgroup *cgp) { return reinterpret_cast<uint8_t *>(cgp) + cgp->cg_free_map_off; }
uint8_t *cg_inodemap(cylgroup *cgp) { return reinterpret_cast<uint8_t *>(cgp) + cgp->cg_inode_map_off; }
uint8_t *cg_clustermap(cylgroup *cgp) { return reinterpret_cast<uint8_t *>(cgp) + cgp->cg_cluster_map_off; }
int32_t *
cg_clustersum(cylgroup *cgp)
{
	return reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(cgp) + cgp->cg_cluster_sum_off);
}

void
cg_stamp(cylgroup *cgp)
{
	timespec ts;
	vfs_timestamp(&ts);
	cgp->cg_old_write_time = int32_t(ts.tv_sec);
	cgp->cg_write_time = ts.tv_sec;
}

void
cg_clear_active(superblock *fs, uint32_t cg)
{
	if (fs->fs_active_map != nullptr)
		fs->fs_active_map[cg / 8] &= uint8_t(~(1u << (cg % 8)));
}

bool
ffs_cg_counts_in_range(const superblock *fs, const cg_summary *cs)
{
	int64_t ipg = fs->fs_inodes_per_cg, fpg = fs->fs_frags_per_cg;
	int64_t bpg = fs->fs_frags_per_block > 0 ? fpg / fs->fs_frags_per_block : 0;
	return cs->cs_ndir >= 0 && cs->cs_ndir <= ipg && cs->cs_nifree >= 0 &&
	    cs->cs_nifree <= ipg && cs->cs_nbfree >= 0 && cs->cs_nbfree <= bpg &&
	    cs->cs_nffree >= 0 && cs->cs_nffree <= fpg;
}

int
ffs_cg_check(const superblock *fs, const cylgroup *cgp, int size, uint32_t cg)
{
	uint64_t end = uint64_t(size);
	uint64_t frags = uint64_t(fs->fs_frags_per_cg);
	if (cgp->cg_magic_number != CG_MAGIC || cgp->cg_index != cg)
		return EIO;
	if (!ffs_cg_counts_in_range(fs, &cgp->cg_totals))
		return EIO;
	if (cgp->cg_free_map_off < sizeof(cylgroup) || cgp->cg_free_map_off + (frags + 7) / 8 > end)
		return EIO;
	if (cgp->cg_inode_map_off < sizeof(cylgroup) ||
	    cgp->cg_inode_map_off + (uint64_t(fs->fs_inodes_per_cg) + 7) / 8 > end)
		return EIO;
	if (cgp->cg_frag_rotor >= frags || cgp->cg_block_rotor >= frags ||
	    cgp->cg_inode_rotor >= uint32_t(fs->fs_inodes_per_cg))
		return EIO;
	if (fs->fs_cluster_summary_size > 0) {
		if ((cgp->cg_cluster_sum_off & 3) != 0 || cgp->cg_cluster_sum_off < sizeof(cylgroup) ||
		    cgp->cg_cluster_sum_off + 4 * (uint64_t(fs->fs_cluster_summary_size) + 1) > end)
			return EIO;
		if (cgp->cg_cluster_block_count > frags / uint64_t(fs->fs_frags_per_block) ||
		    cgp->cg_cluster_map_off < sizeof(cylgroup) ||
		    cgp->cg_cluster_map_off + (uint64_t(cgp->cg_cluster_block_count) + 7) / 8 > end)
			return EIO;
	}
	return 0;
}

int
ffs_read_cg(ufsmount *ump, uint32_t cg, buf **bpp)
{
	return ffs_read_cg_of(ump, ump->ufsm_super, ump->ufsm_devvnode, cg, bpp);
}

cylgroup *
ffs_alloc_read_cg(ufsmount *ump, uint32_t cg, buf **bpp)
{
	mtx_unlock(&ump->ufsm_lock);
	if (ffs_read_cg(ump, cg, bpp) != 0) {
		mtx_lock(&ump->ufsm_lock);
		return nullptr;
	}
	return reinterpret_cast<cylgroup *>((*bpp)->b_data);
}

int
ffs_read_cg_of(ufsmount *ump, superblock *fs, vnode *devvp, uint32_t cg, buf **bpp)
{
	buf *bp;
	*bpp = nullptr;
	// A snapshot keeps its copy of the group's block at the block's own
	// logical number.
	int error = devvp != ump->ufsm_devvnode ?
	    bread(devvp, frags_to_blocks(fs, cg_header_frag(fs, cg)), fs->fs_block_size, nullptr, &bp) :
	    bread(devvp, frag_to_sector(fs, cg_header_frag(fs, cg)), fs->fs_cg_size, nullptr, &bp);
	if (error != 0) {
		brelse(bp);
		return error;
	}
	if (ffs_cg_check(fs, reinterpret_cast<cylgroup *>(bp->b_data), fs->fs_cg_size, cg) != 0) {
		printf("%s: cylinder group %u: bad header\n", fs->fs_mount_point, cg);
		brelse(bp);
		return EIO;
	}
	*bpp = bp;
	return 0;
}

bool
ffs_reserve_refuses(superblock *fs, ucred *cred, int64_t frags)
{
	int64_t avail = blocks_to_frags(fs, fs->fs_totals.cs_nbfree) + fs->fs_totals.cs_nffree -
	    fs->fs_data_frags * fs->fs_min_free_pct / 100;
	if (cred != nullptr && suser_cred(cred, 1) == 0)
		return false;
	return avail - frags < 0;
}

int
ffs_isfreeblock(const superblock *fs, const uint8_t *cp, int64_t h)
{
	switch (fs->fs_frags_per_block) {
	case 8: return cp[h] == 0;
	case 4: return (cp[h >> 1] & (0x0f << ((h & 0x1) << 2))) == 0;
	case 2: return (cp[h >> 2] & (0x03 << ((h & 0x3) << 1))) == 0;
	case 1: return (cp[h >> 3] & (0x01 << (h & 0x7))) == 0;
	default: panic("ffs_isfreeblock");
	}
}

bool
ffs_block_in_use(ufsmount *ump, superblock *fs, vnode *devvp, int64_t bno)
{
	buf *bp;
	if (ffs_read_cg_of(ump, fs, devvp, uint32_t(frag_to_cg(fs, bno)), &bp) != 0)
		return true;
	auto *cgp = reinterpret_cast<cylgroup *>(bp->b_data);
	bool used;
	{
		mtx_guard g(&ump->ufsm_lock);
		used = ffs_isfreeblock(fs, cg_freemap(cgp), frags_to_blocks(fs, frag_in_cg(fs, bno)));
	}
	brelse(bp);
	return used;
}

void
ffs_clusteracct(ufsmount *, superblock *fs, cylgroup *cgp, int64_t blkno, int cnt)
{
	if (fs->fs_cluster_summary_size <= 0)
		return;
	uint8_t *freemapp = cg_clustermap(cgp);
	int64_t nblocks = cgp->cg_cluster_block_count;
	if (blkno < 0 || blkno >= nblocks)
		return;
	if (cnt > 0)
		freemapp[blkno / 8] |= uint8_t(1u << (blkno % 8));
	else
		freemapp[blkno / 8] &= uint8_t(~(1u << (blkno % 8)));
	auto isset = [&](int64_t b) { return (freemapp[b / 8] >> (b % 8)) & 1; };
	int64_t csize = fs->fs_cluster_summary_size;
	int64_t forw = 0;
	for (int64_t b = blkno + 1; b < nblocks && forw < csize && isset(b); b++)
		forw++;
	int64_t back = 0;
	for (int64_t b = blkno - 1; b >= 0 && back < csize && isset(b); b--)
		back++;
	int64_t len = back + forw + 1;
	if (len > csize)
		len = csize;
	// The counts come from the disk and only steer the search for free
	// clusters: a damaged one may sit at a limit of its word, so they wrap
	// as 32-bit words instead of overflowing.
	int32_t *sump = cg_clustersum(cgp);
	auto adjust = [&](int64_t at, int by) { sump[at] = int32_t(uint32_t(sump[at]) + uint32_t(by)); };
	adjust(len, cnt);
	if (back > 0)
		adjust(back, -cnt);
	if (forw > 0)
		adjust(forw, -cnt);
	int32_t best = 0;
	for (int64_t i = csize; i > 0; i--)
		if (sump[i] > 0) {
			best = int32_t(i);
			break;
		}
	if (fs->fs_max_cluster != nullptr)
		fs->fs_max_cluster[cgp->cg_index] = best;
}

int64_t
ffs_mapsearch(superblock *fs, cylgroup *cgp, int64_t bpref, int allocsiz)
{
	uint32_t start = bpref != 0 ? uint32_t(frag_in_cg(fs, bpref) / 8) : cgp->cg_frag_rotor / 8;
	uint32_t len = uint32_t((fs->fs_frags_per_cg + 7) / 8) - start;
	const uint8_t *table = fragtbl[fs->fs_frags_per_block];
	int mask = 1 << (allocsiz - 1 + (fs->fs_frags_per_block % 8));
	uint8_t *map = cg_freemap(cgp);
	int loc = scanc(len, map + start, table, mask);
	if (loc == 0) {
		len = start + 1;
		start = 0;
		loc = scanc(len, map, table, mask);
		if (loc == 0)
			return -1;
	}
	int64_t bno = int64_t(start + len - uint32_t(loc)) * 8;
	cgp->cg_frag_rotor = uint32_t(bno);
	for (int64_t i = bno + fs->fs_frags_per_block; i <= bno + 8; i += fs->fs_frags_per_block) {
		int blk = (map[(i - fs->fs_frags_per_block) / 8] >>
		    ((i - fs->fs_frags_per_block) % 8)) & ((1 << fs->fs_frags_per_block) - 1);
		blk <<= 1;
		int field = around[allocsiz];
		int subfield = inside[allocsiz];
		for (int pos = 0; pos <= fs->fs_frags_per_block - allocsiz; pos++) {
			if ((blk & field) == subfield)
				return i - fs->fs_frags_per_block + pos;
			field <<= 1;
			subfield <<= 1;
		}
	}
	return -1;
}

int64_t
ffs_alloccgblk(inode *ip, buf *bp, int64_t bpref)
{
	superblock *fs = ip->i_super;
	ufsmount *ump = ip->i_mount_rec;
	auto *cgp = reinterpret_cast<cylgroup *>(bp->b_data);
	uint8_t *blksfree = cg_freemap(cgp);
	int64_t bno;
	if (bpref == 0 || frag_to_cg(fs, bpref) != int64_t(cgp->cg_index)) {
		bpref = cgp->cg_block_rotor;
	} else {
		bpref = block_start_frag(fs, bpref);
		bno = frags_to_blocks(fs, frag_in_cg(fs, bpref));
		if (ffs_isblock(fs, blksfree, bno))
			goto gotit;
	}
	bno = ffs_mapsearch(fs, cgp, bpref, fs->fs_frags_per_block);
	if (bno < 0) {
		cg_damaged(fs, cgp->cg_index, "no free block where the counts promise one");
		return 0;
	}
	cgp->cg_block_rotor = uint32_t(bno);
	bno = frags_to_blocks(fs, bno);
gotit:
	int64_t blkno = cg_first_frag(fs, cgp->cg_index) + blocks_to_frags(fs, bno);
	if (!map_run_usable(fs, cgp->cg_index, blkno, fs->fs_frags_per_block))
		return 0;
	ffs_clrblock(fs, blksfree, bno);
	ffs_clusteracct(ump, fs, cgp, bno, -1);
	cgp->cg_totals.cs_nbfree--;
	fs->fs_totals.cs_nbfree--;
	fs->fs_summaries[cgp->cg_index].cs_nbfree--;
	fs->fs_modified = 1;
	if (DOINGSOFTDEP(ITOV(ip))) {
		mtx_unlock(&ump->ufsm_lock);
		softdep_setup_blkmapdep(bp, ump->ufsm_mount, blkno);
		mtx_lock(&ump->ufsm_lock);
	}
	return blkno;
}

// Lock held on entry; held on a refusal (0), released on success.
int64_t
ffs_alloccg(inode *ip, uint32_t cg, int64_t bpref, int size)
{
	superblock *fs = ip->i_super;
	ufsmount *ump = ip->i_mount_rec;
	if (fs->fs_summaries[cg].cs_nbfree == 0 && size == fs->fs_block_size)
		return 0;
	buf *bp;
	cylgroup *cgp = ffs_alloc_read_cg(ump, cg, &bp);
	if (cgp == nullptr)
		return 0;
	if (cgp->cg_totals.cs_nbfree == 0 && size == fs->fs_block_size) {
		brelse(bp);
		mtx_lock(&ump->ufsm_lock);
		return 0;
	}
	bp->b_xflags |= BX_BKGRDWRITE;
	cg_stamp(cgp);
	int64_t bno;
	if (size == fs->fs_block_size) {
		mtx_lock(&ump->ufsm_lock);
		bno = ffs_alloccgblk(ip, bp, bpref);
		if (bno == 0) {
			brelse(bp);
			return 0;
		}
		cg_clear_active(fs, cg);
		mtx_unlock(&ump->ufsm_lock);
		bdwrite(bp);
		return bno;
	}
	int frags = int(frags_in_bytes(fs, size));
	int allocsiz;
	for (allocsiz = frags; allocsiz < fs->fs_frags_per_block; allocsiz++)
		if (cgp->cg_frag_run_counts[allocsiz] != 0)
			break;
	uint8_t *blksfree = cg_freemap(cgp);
	if (allocsiz == fs->fs_frags_per_block) {
		// No run long enough: break up a whole block.
		if (cgp->cg_totals.cs_nbfree == 0) {
			brelse(bp);
			mtx_lock(&ump->ufsm_lock);
			return 0;
		}
		mtx_lock(&ump->ufsm_lock);
		bno = ffs_alloccgblk(ip, bp, bpref);
		if (bno == 0) {
			brelse(bp);
			return 0;
		}
		int64_t bbase = frag_in_cg(fs, bno);
		for (int64_t i = frags; i < fs->fs_frags_per_block; i++)
			blksfree[(bbase + i) / 8] |= uint8_t(1u << ((bbase + i) % 8));
		int64_t left = fs->fs_frags_per_block - frags;
		cgp->cg_totals.cs_nffree += int32_t(left);
		fs->fs_totals.cs_nffree += left;
		fs->fs_summaries[cg].cs_nffree += int32_t(left);
		cgp->cg_frag_run_counts[left]++;
		fs->fs_modified = 1;
		cg_clear_active(fs, cg);
		mtx_unlock(&ump->ufsm_lock);
		bdwrite(bp);
		return bno;
	}
	bno = ffs_mapsearch(fs, cgp, bpref, allocsiz);
	if (bno < 0) {
		mtx_lock(&ump->ufsm_lock);
		cg_damaged(fs, cg, "fragment run counts disagree with the map");
		brelse(bp);
		return 0;
	}
	mtx_lock(&ump->ufsm_lock);
	if (!map_run_usable(fs, cg, cg_first_frag(fs, cg) + bno, frags)) {
		brelse(bp);
		return 0;
	}
	mtx_unlock(&ump->ufsm_lock);
	for (int i = 0; i < frags; i++)
		blksfree[(bno + i) / 8] &= uint8_t(~(1u << ((bno + i) % 8)));
	cgp->cg_totals.cs_nffree -= frags;
	cgp->cg_frag_run_counts[allocsiz]--;
	if (frags != allocsiz)
		cgp->cg_frag_run_counts[allocsiz - frags]++;
	mtx_lock(&ump->ufsm_lock);
	fs->fs_totals.cs_nffree -= frags;
	fs->fs_summaries[cg].cs_nffree -= frags;
	fs->fs_modified = 1;
	int64_t result = cg_first_frag(fs, cg) + bno;
	cg_clear_active(fs, cg);
	mtx_unlock(&ump->ufsm_lock);
	if (DOINGSOFTDEP(ITOV(ip)))
		softdep_setup_blkmapdep(bp, ump->ufsm_mount, result);
	bdwrite(bp);
	return result;
}

int64_t
ffs_hashalloc(inode *ip, uint32_t cg, int64_t pref, int size, ffs_allocator_t *allocator)
{
	superblock *fs = ip->i_super;
	uint32_t ncg = uint32_t(fs->fs_cg_count);
	int64_t result = allocator(ip, cg, pref, size);
	if (result != 0)
		return result;
	uint32_t g = cg;
	for (uint32_t i = 1; i < ncg; i *= 2) {
		g += i;
		if (g >= ncg)
			g -= ncg;
		if ((result = allocator(ip, g, 0, size)) != 0)
			return result;
	}
	g = (cg + 2) % ncg;
	for (uint32_t i = 2; i < ncg; i++) {
		if ((result = allocator(ip, g, 0, size)) != 0)
			return result;
		if (++g == ncg)
			g = 0;
	}
	return 0;
}

// Out of space: blocks that soft updates holds until their records are
// written come back when it flushes, so an allocation asks for that once
// before it fails.
static bool
cleanup_may_free(inode *ip, bool cleaned)
{
	return !cleaned && ip->i_super->fs_pending_blocks > 0 && DOINGSOFTDEP(ITOV(ip));
}

int
ffs_alloc(inode *ip, int64_t lbn, int64_t bpref, int size, ucred *cred, int64_t *bnp)
{
	(void)lbn;
	superblock *fs = ip->i_super;
	ufsmount *ump = ip->i_mount_rec;
	*bnp = 0;
	if (size > fs->fs_block_size || size <= 0 || (size & (fs->fs_frag_size - 1)) != 0) {
		mtx_unlock(&ump->ufsm_lock);
		printf("dev = %s, bsize = %d, size = %d, fs = %s\n", devtoname(ump->ufsm_device),
		    fs->fs_block_size, size, fs->fs_mount_point);
		return EINVAL;
	}
	bool cleaned = false;
retry:
	if (!(size == fs->fs_block_size && fs->fs_totals.cs_nbfree == 0) &&
	    !ffs_reserve_refuses(fs, cred, frags_in_bytes(fs, size))) {
		// A preference made from a damaged pointer may lie anywhere.
		if (bpref < 0 || bpref >= fs->fs_total_frags)
			bpref = 0;
		uint32_t cg = bpref == 0 ? inum_to_cg(fs, ip->i_inum) : uint32_t(frag_to_cg(fs, bpref));
		int64_t bno = ffs_hashalloc(ip, cg, bpref, size, ffs_alloccg);
		if (bno > 0) {
			add_dn_blocks(ip, size / DEV_BSIZE);
			*bnp = bno;
			return 0;
		}
	}
	if (cleanup_may_free(ip, cleaned)) {
		cleaned = true;
		(void)softdep_request_cleanup(fs, ITOV(ip));
		goto retry;
	}
	mtx_unlock(&ump->ufsm_lock);
	static int32_t lastfail = -1;
	return volume_full(ip, &lastfail);
}

int64_t
ffs_blkpref(inode *ip, int64_t lbn, int indx, const void *bap, bool ufs2)
{
	superblock *fs = ip->i_super;
	auto ptr = [&](int i) -> int64_t {
		return ufs2 ? static_cast<const int64_t *>(bap)[i] : static_cast<const int32_t *>(bap)[i];
	};
	if (bap != nullptr && indx % fs->fs_max_blocks_per_group != 0 && indx > 0 && ptr(indx - 1) != 0)
		return ptr(indx - 1) + fs->fs_frags_per_block;
	if (lbn < UFS_NDADDR + fs->fs_ptrs_per_block)
		return cg_first_frag(fs, inum_to_cg(fs, ip->i_inum)) + fs->fs_frags_per_block;
	int64_t startcg;
	if (indx == 0 || bap == nullptr || ptr(indx - 1) == 0)
		startcg = inum_to_cg(fs, ip->i_inum) + lbn / fs->fs_max_blocks_per_group;
	else
		startcg = frag_to_cg(fs, ptr(indx - 1)) + 1;
	startcg %= fs->fs_cg_count;
	int64_t avgbfree = fs->fs_totals.cs_nbfree / fs->fs_cg_count;
	for (int64_t cg = startcg; cg < fs->fs_cg_count; cg++)
		if (fs->fs_summaries[cg].cs_nbfree >= avgbfree) {
			fs->fs_cg_rotor = int32_t(cg);
			return cg_first_frag(fs, cg) + fs->fs_frags_per_block;
		}
	for (int64_t cg = 0; cg <= startcg; cg++)
		if (fs->fs_summaries[cg].cs_nbfree >= avgbfree) {
			fs->fs_cg_rotor = int32_t(cg);
			return cg_first_frag(fs, cg) + fs->fs_frags_per_block;
		}
	return 0;
}

int64_t
ffs_blkpref_ufs1(inode *ip, int64_t lbn, int indx, const int32_t *bap)
{
	return ffs_blkpref(ip, lbn, indx, bap, false);
}

int64_t
ffs_blkpref_ufs2(inode *ip, int64_t lbn, int indx, const int64_t *bap)
{
	return ffs_blkpref(ip, lbn, indx, bap, true);
}

void
ffs_blkfree(ufsmount *ump, superblock *fs, vnode *devvp, int64_t bno, long size, uint32_t inum)
{
	// A snapshot releasing blocks of its own image works on its copy of
	// the maps, where a block already free is no fault.
	const bool image = devvp != ump->ufsm_devvnode;
	// The number comes from the volume, all 64 bits of it: one outside
	// the volume would name a group past the last.
	if (!ffs_frag_in_volume(fs, bno) || size <= 0 || size > fs->fs_block_size ||
	    frag_in_block(fs, bno) + frags_in_bytes(fs, size) > fs->fs_frags_per_block) {
		printf("bad block %jd, ino %lu\n", intmax_t(bno), u_long(inum));
		ffs_fserr(fs, inum, "bad block");
		mtx_lock(&ump->ufsm_lock);
		fs->fs_feature_flags |= FSF_NEEDS_FSCK;
		fs->fs_modified = 1;
		mtx_unlock(&ump->ufsm_lock);
		return;
	}
	// Snapshots that still need the block take it, or a copy, first.
	if (!image && (devvp->v_vflag & VV_COPYONWRITE) &&
	    ffs_snapblkfree(fs, devvp, bno, size, inum) != 0)
		return;
	uint32_t cg = uint32_t(frag_to_cg(fs, bno));
	buf *bp;
	if (ffs_read_cg_of(ump, fs, devvp, cg, &bp) != 0)
		return;
	auto *cgp = reinterpret_cast<cylgroup *>(bp->b_data);
	if (!image)
		bp->b_xflags |= BX_BKGRDWRITE;
	cg_stamp(cgp);
	mtx_lock(&ump->ufsm_lock);
	int64_t cgbno = frag_in_cg(fs, bno);
	uint8_t *blksfree = cg_freemap(cgp);
	if (size == fs->fs_block_size) {
		int64_t fragno = frags_to_blocks(fs, cgbno);
		if (!ffs_isfreeblock(fs, blksfree, fragno)) {
			if (image) {
				mtx_unlock(&ump->ufsm_lock);
				brelse(bp);
				return;
			}
			printf("dev = %s, block = %jd, fs = %s\n", devtoname(ump->ufsm_device),
			    intmax_t(bno), fs->fs_mount_point);
			cg_damaged(fs, cg, "freeing free block");
			mtx_unlock(&ump->ufsm_lock);
			brelse(bp);
			return;
		}
		ffs_setblock(fs, blksfree, fragno);
		ffs_clusteracct(ump, fs, cgp, fragno, 1);
		cgp->cg_totals.cs_nbfree++;
		fs->fs_totals.cs_nbfree++;
		fs->fs_summaries[cg].cs_nbfree++;
	} else {
		int64_t bbase = cgbno - frag_in_block(fs, cgbno);
		int64_t frags = frags_in_bytes(fs, size);
		for (int64_t i = 0; i < frags; i++)
			if ((blksfree[(cgbno + i) / 8] >> ((cgbno + i) % 8)) & 1) {
				if (image) {
					mtx_unlock(&ump->ufsm_lock);
					brelse(bp);
					return;
				}
				printf("dev = %s, block = %jd, fs = %s\n", devtoname(ump->ufsm_device),
				    intmax_t(bno + i), fs->fs_mount_point);
				cg_damaged(fs, cg, "freeing free frag");
				mtx_unlock(&ump->ufsm_lock);
				brelse(bp);
				return;
			}
		auto blockbits = [&] {
			int v = 0;
			for (int i = 0; i < fs->fs_frags_per_block; i++)
				v |= ((blksfree[(bbase + i) / 8] >> ((bbase + i) % 8)) & 1) << i;
			return v;
		};
		ffs_fragacct(fs, blockbits(), cgp->cg_frag_run_counts, -1);
		for (int64_t i = 0; i < frags; i++)
			blksfree[(cgbno + i) / 8] |= uint8_t(1u << ((cgbno + i) % 8));
		cgp->cg_totals.cs_nffree += int32_t(frags);
		fs->fs_totals.cs_nffree += frags;
		fs->fs_summaries[cg].cs_nffree += int32_t(frags);
		ffs_fragacct(fs, blockbits(), cgp->cg_frag_run_counts, 1);
		int64_t fragno = frags_to_blocks(fs, bbase);
		if (ffs_isblock(fs, blksfree, fragno)) {
			cgp->cg_totals.cs_nffree -= fs->fs_frags_per_block;
			fs->fs_totals.cs_nffree -= fs->fs_frags_per_block;
			fs->fs_summaries[cg].cs_nffree -= fs->fs_frags_per_block;
			ffs_clusteracct(ump, fs, cgp, fragno, 1);
			cgp->cg_totals.cs_nbfree++;
			fs->fs_totals.cs_nbfree++;
			fs->fs_summaries[cg].cs_nbfree++;
		}
	}
	fs->fs_modified = 1;
	cg_clear_active(fs, cg);
	mtx_unlock(&ump->ufsm_lock);
	bdwrite(bp);
}

void
ffs_clrbuf(buf *bp)
{
	bzero(bp->b_data, size_t(bp->b_bcount));
	bp->b_resid = 0;
}

int64_t
ffs_fragextend(inode *ip, uint32_t cg, int64_t bprev, int osize, int nsize)
{
	superblock *fs = ip->i_super;
	ufsmount *ump = ip->i_mount_rec;
	int64_t frags = frags_in_bytes(fs, nsize);
	int64_t bbase = frag_in_block(fs, bprev);
	if (fs->fs_summaries[cg].cs_nffree < frags - frags_in_bytes(fs, osize))
		return 0;
	if (bbase > frag_in_block(fs, bprev + frags - 1))
		return 0;
	buf *bp;
	cylgroup *cgp = ffs_alloc_read_cg(ump, cg, &bp);
	if (cgp == nullptr)
		return 0;
	bp->b_xflags |= BX_BKGRDWRITE;
	cg_stamp(cgp);
	int64_t bno = frag_in_cg(fs, bprev);
	uint8_t *blksfree = cg_freemap(cgp);
	auto isfree = [&](int64_t f) { return (blksfree[f / 8] >> (f % 8)) & 1; };
	int64_t oldfrags = frags_in_bytes(fs, osize);
	for (int64_t i = oldfrags; i < frags; i++)
		if (!isfree(bno + i)) {
			brelse(bp);
			mtx_lock(&ump->ufsm_lock);
			return 0;
		}
	// The free run after the old end ends at a used fragment or the block.
	int64_t i;
	for (i = frags; i < fs->fs_frags_per_block - bbase; i++)
		if (!isfree(bno + i))
			break;
	cgp->cg_frag_run_counts[i - oldfrags]--;
	if (i != frags)
		cgp->cg_frag_run_counts[i - frags]++;
	for (i = oldfrags; i < frags; i++) {
		blksfree[(bno + i) / 8] &= uint8_t(~(1u << ((bno + i) % 8)));
		cgp->cg_totals.cs_nffree--;
	}
	mtx_lock(&ump->ufsm_lock);
	fs->fs_totals.cs_nffree -= frags - oldfrags;
	fs->fs_summaries[cg].cs_nffree -= int32_t(frags - oldfrags);
	fs->fs_modified = 1;
	cg_clear_active(fs, cg);
	mtx_unlock(&ump->ufsm_lock);
	if (DOINGSOFTDEP(ITOV(ip)))
		softdep_setup_blkmapdep(bp, ump->ufsm_mount, bprev);
	bdwrite(bp);
	return bprev;
}

int
ffs_realloccg(inode *ip, int64_t lbprev, int64_t bprev, int64_t bpref, int osize, int nsize,
    ucred *cred, buf **bpp)
{
	superblock *fs = ip->i_super;
	ufsmount *ump = ip->i_mount_rec;
	vnode *vp = ITOV(ip);
	*bpp = nullptr;
	buf *bp = nullptr;
	bool cleaned = false;
retry:
	if (!ffs_reserve_refuses(fs, cred, frags_in_bytes(fs, nsize - osize))) {
		if (bprev == 0) {
			// The inode's size names a last fragment its pointers do not
			// hold: the volume is damaged, and the write is refused.
			fs->fs_feature_flags |= FSF_NEEDS_FSCK;
			fs->fs_modified = 1;
			mtx_unlock(&ump->ufsm_lock);
			ffs_fserr(fs, ip->i_inum, "no fragment to extend");
			return EIO;
		}
		if (!ffs_frag_in_volume(fs, bprev) ||
		    bprev % fs->fs_frags_per_block + frags_in_bytes(fs, osize) > fs->fs_frags_per_block) {
			// A last fragment off the volume, or one whose run would
			// cross into the next block: the pointer is damaged, and
			// freeing its run once it moved would free a neighbour's.
			fs->fs_feature_flags |= FSF_NEEDS_FSCK;
			fs->fs_modified = 1;
			mtx_unlock(&ump->ufsm_lock);
			ffs_fserr(fs, ip->i_inum, "fragment run crosses its block");
			return EIO;
		}
		mtx_unlock(&ump->ufsm_lock);
		int error = bread(vp, lbprev, osize, nullptr, &bp);
		if (error != 0) {
			brelse(bp);
			return error;
		}
		if (bp->b_blkno == bp->b_lblkno) {
			if (lbprev >= UFS_NDADDR)
				panic("ffs_realloccg: lbprev out of range");
			bp->b_blkno = frag_to_sector(fs, bprev);
		}
		auto grow = [&](int64_t bno) {
			add_dn_blocks(ip, (nsize - osize) / DEV_BSIZE);
			(void)allocbuf(bp, nsize);
			bp->b_flags |= B_DONE;
			bzero(bp->b_data + osize, size_t(nsize - osize));
			bp->b_blkno = frag_to_sector(fs, bno);
			*bpp = bp;
		};
		mtx_lock(&ump->ufsm_lock);
		uint32_t cg = uint32_t(frag_to_cg(fs, bprev));
		int64_t bno = ffs_fragextend(ip, cg, bprev, osize, nsize);
		if (bno != 0) {
			grow(bno);
			return 0;
		}
		// A preference made from a damaged pointer may lie anywhere.
		if (bpref < 0 || bpref >= fs->fs_total_frags)
			bpref = 0;
		int request;
		switch (fs->fs_alloc_policy) {
		case 1:	// space
			request = nsize;
			if (fs->fs_min_free_pct > 5 &&
			    fs->fs_totals.cs_nffree <= fs->fs_data_frags * fs->fs_min_free_pct / 200) {
				kern_log(5, "%s: optimization changed from SPACE to TIME\n", fs->fs_mount_point);
				fs->fs_alloc_policy = 0;
			}
			break;
		case 0:	// time
			request = fs->fs_block_size;
			if (fs->fs_totals.cs_nffree >= fs->fs_data_frags * (fs->fs_min_free_pct - 2) / 100) {
				kern_log(5, "%s: optimization changed from TIME to SPACE\n", fs->fs_mount_point);
				fs->fs_alloc_policy = 1;
			}
			break;
		default:
			// A damaged policy word: take the exact size.
			request = nsize;
			break;
		}
		bno = ffs_hashalloc(ip, cg, bpref, request, ffs_alloccg);
		if (bno > 0) {
			// With soft updates the old run is released once the new
			// pointer is on disk.
			if (!DOINGSOFTDEP(ITOV(ip)))
				ffs_blkfree(ump, fs, ump->ufsm_devvnode, bprev, osize, ip->i_inum);
			if (nsize < request)
				ffs_blkfree(ump, fs, ump->ufsm_devvnode, bno + frags_in_bytes(fs, nsize),
				    request - nsize, ip->i_inum);
			grow(bno);
			return 0;
		}
	}
	if (cleanup_may_free(ip, cleaned)) {
		cleaned = true;
		if (bp != nullptr) {
			mtx_unlock(&ump->ufsm_lock);
			brelse(bp);
			bp = nullptr;
			mtx_lock(&ump->ufsm_lock);
		}
		(void)softdep_request_cleanup(fs, vp);
		goto retry;
	}
	mtx_unlock(&ump->ufsm_lock);
	if (bp != nullptr)
		brelse(bp);
	static int32_t lastfail = -1;
	return volume_full(ip, &lastfail);
}

void
ffs_fserr(superblock *fs, uint32_t inum, const char *cp)
{
	printf("pid %d (%s), uid %d inumber %u on %s: %s\n", curthread->td_proc != nullptr ?
	    curthread->td_proc->p_pid : 0, curthread->td_proc != nullptr ?
	    curthread->td_proc->p_comm : "kernel", curthread->td_ucred != nullptr ?
	    int(curthread->td_ucred->cr_uid) : 0, inum, fs->fs_mount_point, cp);
}

} // namespace kernel

namespace kernel {

// Lock held on entry; held on a refusal (0), released on success.
int64_t
ffs_clusteralloc(inode *ip, uint32_t cg, int64_t bpref, int len)
{
	superblock *fs = ip->i_super;
	ufsmount *ump = ip->i_mount_rec;
	if (fs->fs_max_cluster == nullptr || len <= 0 || fs->fs_max_cluster[cg] < len)
		return 0;
	buf *bp;
	cylgroup *cgp = ffs_alloc_read_cg(ump, cg, &bp);
	if (cgp == nullptr)
		return 0;
	bp->b_xflags |= BX_BKGRDWRITE;
	// The group's counts say whether a run this long exists at all; when
	// not, remember the longest there is so the group is not read again.
	int32_t *sump = cg_clustersum(cgp);
	int csize = fs->fs_cluster_summary_size;
	int i;
	for (i = len; i <= csize; i++)
		if (sump[i] > 0)
			break;
	if (i > csize) {
		for (i = len - 1; i > 0; i--)
			if (sump[i] > 0)
				break;
		mtx_lock(&ump->ufsm_lock);
		fs->fs_max_cluster[cg] = i;
		brelse(bp);
		return 0;
	}
	int64_t start = 0;
	if (bpref != 0 && frag_to_cg(fs, bpref) == int64_t(cg))
		start = frags_to_blocks(fs, frag_in_cg(fs, block_start_frag(fs, bpref)));
	const uint8_t *clustermap = cg_clustermap(cgp);
	int64_t nblocks = cgp->cg_cluster_block_count;
	int run = 0;
	int64_t got;
	for (got = start; got < nblocks; got++) {
		if ((clustermap[got / 8] >> (got % 8)) & 1) {
			if (++run == len)
				break;
		} else {
			run = 0;
		}
	}
	if (got >= nblocks) {
		mtx_lock(&ump->ufsm_lock);
		brelse(bp);
		return 0;
	}
	int64_t first = got - run + 1;
	uint8_t *blksfree = cg_freemap(cgp);
	for (int64_t b = first; b <= got; b++)
		if (!ffs_isblock(fs, blksfree, b)) {
			mtx_lock(&ump->ufsm_lock);
			cg_damaged(fs, cg, "cluster map says free where the block map does not");
			brelse(bp);
			return 0;
		}
	int64_t bno = cg_first_frag(fs, cg) + blocks_to_frags(fs, first);
	if (frag_to_cg(fs, bno) != int64_t(cg))
		panic("ffs_clusteralloc: allocated out of group");
	mtx_lock(&ump->ufsm_lock);
	// Every block of the run is checked before any is taken, so that a
	// refusal leaves the map whole.
	for (int k = 0; k < len; k++)
		if (!map_run_usable(fs, cg, bno + blocks_to_frags(fs, k), fs->fs_frags_per_block)) {
			brelse(bp);
			return 0;
		}
	for (int k = 0; k < len; k++) {
		int64_t want = bno + blocks_to_frags(fs, k);
		if (ffs_alloccgblk(ip, bp, want) != want)
			panic("ffs_clusteralloc: lost block");
	}
	cg_clear_active(fs, cg);
	mtx_unlock(&ump->ufsm_lock);
	bdwrite(bp);
	return bno;
}

} // namespace kernel
