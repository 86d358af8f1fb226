// Changing a file's length: growing it to a new last byte, or shrinking it
// and giving back every block past the new end, indirect blocks included.
// The shortened inode reaches the disk before any block is freed, so a
// crash leaves blocks unreferenced rather than referenced twice.

#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_snapshot.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/ufs_extern.h"
#include "vm/vnode_pager.h"

namespace kernel {

namespace {

int64_t
block_sectors(const superblock *fs)
{
	return frag_to_sector(fs, fs->fs_frags_per_block);
}

int64_t
bap_get(const inode *ip, const void *block, int64_t i)
{
	return I_IS_UFS2(ip) ? static_cast<const int64_t *>(block)[i] :
	    static_cast<const int32_t *>(block)[i];
}

void
bap_set(const inode *ip, void *block, int64_t i, int64_t v)
{
	if (I_IS_UFS2(ip))
		static_cast<int64_t *>(block)[i] = v;
	else
		static_cast<int32_t *>(block)[i] = int32_t(v);
}

// Writes a buffer the way the truncation path writes its data blocks.
void
write_tail(buf *bp, const superblock *fs, int flags)
{
	if (bp->b_bufsize == fs->fs_block_size)
		bp->b_flags |= B_CLUSTEROK;
	if (flags & IOF_SYNC)
		(void)bwrite(bp);
	else
		bawrite(bp);
}

// The extended-attribute area goes whole: nothing of it is kept.
int
truncate_ext(vnode *vp, inode *ip, int64_t extsectors, thread *td)
{
	superblock *fs = ip->i_super;
	ufsmount *ump = ip->i_mount_rec;
	ffs2_dinode *dp = ip->i_dinode.din2;
	int error = ffs_syncvnode(vp, MNT_WAIT);
	if (error != 0)
		return error;
	dp->dn_blocks -= uint64_t(extsectors);
	(void)vinvalbuf(vp, V_ALT, td, 0, 0);
	int64_t oldext = dp->dn_ext_size;
	dp->dn_ext_size = 0;
	int64_t saved[UFS_NXADDR];
	for (int i = 0; i < UFS_NXADDR; i++) {
		saved[i] = dp->dn_ext_blocks[i];
		dp->dn_ext_blocks[i] = 0;
	}
	ip->i_state |= INF_CHANGE | INF_UPDATE;
	if ((error = ffs_update(vp, 1)) != 0)
		return error;
	for (int i = 0; i < UFS_NXADDR; i++)
		if (saved[i] != 0)
			ffs_blkfree(ump, fs, ump->ufsm_devvnode, saved[i],
			    long(logical_block_size(fs, uint64_t(oldext), i)), ip->i_inum);
	return 0;
}

} // namespace

int
ffs_truncate(vnode *vp, off_t length, int flags, ucred *cred, thread *td)
{
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	ufsmount *ump = ip->i_mount_rec;
	if (length < 0)
		return EINVAL;
	if ((flags & (int(IO_EXT_FLAG) | int(IOF_NORMAL))) == 0)
		flags |= IOF_NORMAL;
	bool ufs2 = I_IS_UFS2(ip);
	const bool softdep = DOINGSOFTDEP(vp);
	const bool slowdown = softdep && softdep_slowdown(vp) != 0;
	bool needextclean = false;
	// Unsigned, as the inode keeps it: a damaged count may be anything.
	uint64_t datablocks = DIP_blocks(ip);
	int64_t extblocks = 0;
	if (ufs2 && ip->i_dinode.din2->dn_ext_size > 0) {
		extblocks = round_up_frag(fs, ip->i_dinode.din2->dn_ext_size) / DEV_BSIZE;
		datablocks -= uint64_t(extblocks);
	}
	if ((flags & IO_EXT_FLAG) && extblocks > 0) {
		if (softdep && !slowdown && length == 0) {
			// Soft updates frees the area once the inode no longer
			// names it.
			if ((flags & IOF_NORMAL) == 0) {
				softdep_setup_freeblocks(ip, 0, IO_EXT_FLAG);
				return 0;
			}
			needextclean = true;
		} else {
			if (length != 0)
				panic("ffs_truncate: partial trunc of extdata");
			int error = truncate_ext(vp, ip, extblocks, td);
			if (error != 0)
				return error;
		}
	}
	if ((flags & IOF_NORMAL) == 0)
		return 0;
	if (uint64_t(length) > fs->fs_max_file_size)
		return EFBIG;
	// A symbolic link kept in the inode owns no blocks.
	if (vp->v_type == VLNK &&
	    (ip->i_size < uint64_t(vp->v_mount->mnt_maxsymlinklen) || datablocks == 0)) {
		int maxlen = ufs2 ? UFS2_SHORTLINK_MAX : UFS1_SHORTLINK_MAX;
		size_t n = ip->i_size < uint64_t(maxlen) ? size_t(ip->i_size) : size_t(maxlen);
		bzero(DIP_shortlink(ip), n);
		DIP_set_size(ip, 0);
		ip->i_state |= INF_CHANGE | INF_UPDATE;
		if (needextclean)
			softdep_setup_freeblocks(ip, 0, IO_EXT_FLAG);
		return ffs_update(vp, 1);
	}
	if (ip->i_size == uint64_t(length)) {
		ip->i_state |= INF_CHANGE | INF_UPDATE;
		if (needextclean)
			softdep_setup_freeblocks(ip, 0, IO_EXT_FLAG);
		return ffs_update(vp, 0);
	}
	if (fs->fs_read_only)
		panic("ffs_truncate: read-only filesystem");
	if (ip->i_file_flags & FILE_SNAPSHOT)
		ffs_snapremove(vp);
	vp->v_lasta = vp->v_clen = vp->v_cstart = vp->v_lastw = 0;
	if (softdep) {
		if (length > 0 || slowdown) {
			// A partial truncation runs synchronously below, on the
			// file's dependencies made stable first.
			int error = ffs_syncvnode(vp, MNT_WAIT);
			if (error != 0)
				return error;
			mtx_guard g(&ump->ufsm_lock);
			if (ip->i_state & INF_SPACECOUNTED)
				fs->fs_pending_blocks -= data_sectors_counted(ip);
		} else {
			// To zero: soft updates frees the blocks once the cut
			// inode is on disk.
			softdep_setup_freeblocks(ip, 0,
			    int(IOF_NORMAL) | (needextclean ? int(IO_EXT_FLAG) : 0));
			(void)vinvalbuf(vp, needextclean ? 0 : V_NORMAL, td, 0, 0);
			vnode_pager_setsize(vp, 0);
			ip->i_state |= INF_CHANGE | INF_UPDATE;
			return ffs_update(vp, 0);
		}
	}
	uint64_t osize = ip->i_size;
	int bflags = (flags & IOF_SYNC) ? IOF_SYNC : 0;

	// Growing: allocate the new last byte; the space between is a hole.
	if (osize < uint64_t(length)) {
		vnode_pager_setsize(vp, length);
		buf *bp;
		int error = ump->ufsm_balloc(vp, length - 1, 1, cred, bflags | BA_FILLBUF, &bp);
		if (error != 0) {
			vnode_pager_setsize(vp, off_t(osize));
			return error;
		}
		DIP_set_size(ip, uint64_t(length));
		write_tail(bp, fs, flags);
		ip->i_state |= INF_CHANGE | INF_UPDATE;
		return ffs_update(vp, 1);
	}

	// Shrinking into a block: zero what lies past the new end in it (not
	// for a directory, whose chunks keep their records), and shrink the
	// buffer to the fragments still needed.
	int64_t offset = offset_in_block(fs, length);
	if (offset == 0) {
		DIP_set_size(ip, uint64_t(length));
	} else {
		int64_t lbn = lbn_of_offset(fs, length);
		buf *bp;
		int error = ump->ufsm_balloc(vp, length - 1, 1, cred, bflags | BA_FILLBUF, &bp);
		if (error != 0)
			return error;
		// A direct block cut to fragments must not be written ahead of
		// the dependencies of its whole form.
		if (softdep && lbn < UFS_NDADDR &&
		    frags_in_bytes(fs, int64_t(logical_block_size(fs, uint64_t(length), lbn))) <
		    fs->fs_frags_per_block && (error = ffs_syncvnode(vp, MNT_WAIT)) != 0) {
			brelse(bp);
			return error;
		}
		DIP_set_size(ip, uint64_t(length));
		int size = int(logical_block_size(fs, ip->i_size, lbn));
		if (vp->v_type != VDIR)
			bzero(bp->b_data + offset, size_t(size - offset));
		(void)allocbuf(bp, size);
		write_tail(bp, fs, flags);
	}

	// The last block kept and, per indirect level, the last index kept
	// (negative: the level goes whole).
	int64_t nindir = fs->fs_ptrs_per_block;
	int64_t lastblock = lbn_of_offset(fs, length + fs->fs_block_size - 1) - 1;
	int64_t lastiblock[UFS_NIADDR];
	lastiblock[0] = lastblock - UFS_NDADDR;
	lastiblock[1] = lastiblock[0] - nindir;
	lastiblock[2] = lastiblock[1] - nindir * nindir;
	int64_t nblocks = block_sectors(fs);

	// Cut the pointers in the inode and write it before anything is
	// given back.
	int64_t oldblks[UFS_NDADDR + UFS_NIADDR];
	for (int level = 2; level >= 0; level--) {
		oldblks[UFS_NDADDR + level] = DIP_indirect(ip, level);
		if (lastiblock[level] < 0) {
			DIP_set_indirect(ip, level, 0);
			lastiblock[level] = -1;
		}
	}
	for (int i = 0; i < UFS_NDADDR; i++) {
		oldblks[i] = DIP_direct(ip, i);
		if (i > lastblock)
			DIP_set_direct(ip, i, 0);
	}
	ip->i_state |= INF_CHANGE | INF_UPDATE;
	int allerror = ffs_update(vp, 1);

	// Put the old pointers back for a moment so that the buffer cache
	// can be trimmed past the new end.
	int64_t newblks[UFS_NDADDR + UFS_NIADDR];
	for (int i = 0; i < UFS_NDADDR; i++) {
		newblks[i] = DIP_direct(ip, i);
		DIP_set_direct(ip, i, oldblks[i]);
	}
	for (int i = 0; i < UFS_NIADDR; i++) {
		newblks[UFS_NDADDR + i] = DIP_indirect(ip, i);
		DIP_set_indirect(ip, i, oldblks[UFS_NDADDR + i]);
	}
	DIP_set_size(ip, osize);
	int error = vtruncbuf(vp, cred, td, length, fs->fs_block_size);
	if (error != 0 && allerror == 0)
		allerror = error;
	for (int i = 0; i < UFS_NDADDR; i++)
		DIP_set_direct(ip, i, newblks[i]);
	for (int i = 0; i < UFS_NIADDR; i++)
		DIP_set_indirect(ip, i, newblks[UFS_NDADDR + i]);
	DIP_set_size(ip, uint64_t(length));

	// Indirect blocks, from the triple level down; stop after the first
	// level that is kept in part.
	int64_t blocksreleased = 0;
	int64_t indir_lbn[UFS_NIADDR];
	indir_lbn[0] = -UFS_NDADDR;
	indir_lbn[1] = indir_lbn[0] - nindir - 1;
	indir_lbn[2] = indir_lbn[1] - nindir * nindir - 1;
	for (int level = 2; level >= 0; level--) {
		int64_t bn = oldblks[UFS_NDADDR + level];
		if (bn != 0 && !ffs_frag_in_volume(fs, bn)) {
			// Never read: the release reports it and marks the volume.
			if (lastiblock[level] < 0)
				ffs_blkfree(ump, fs, ump->ufsm_devvnode, bn, fs->fs_block_size,
				    ip->i_inum);
			else
				ffs_fserr(fs, ip->i_inum, "bad block");
			bn = 0;
		}
		if (bn != 0) {
			int64_t count = 0;
			error = ffs_indirtrunc(ip, indir_lbn[level], frag_to_sector(fs, bn),
			    lastiblock[level], level, &count);
			if (error != 0 && allerror == 0)
				allerror = error;
			blocksreleased += count;
			if (lastiblock[level] < 0) {
				DIP_set_indirect(ip, level, 0);
				ffs_blkfree(ump, fs, ump->ufsm_devvnode, bn, fs->fs_block_size, ip->i_inum);
				blocksreleased += nblocks;
			}
		}
		if (lastiblock[level] >= 0)
			goto done;
	}

	// Direct blocks past the last one kept.
	for (int i = UFS_NDADDR - 1; i > lastblock; i--) {
		int64_t bn = oldblks[i];
		if (bn == 0)
			continue;
		DIP_set_direct(ip, i, 0);
		long bsize = long(logical_block_size(fs, osize, i));
		ffs_blkfree(ump, fs, ump->ufsm_devvnode, bn, bsize, ip->i_inum);
		blocksreleased += bsize / DEV_BSIZE;
	}
	if (lastblock < 0)
		goto done;

	// The last block kept may shrink to fewer fragments.
	if (lastblock < UFS_NDADDR) {
		int64_t bn = DIP_direct(ip, int(lastblock));
		if (bn != 0) {
			long oldspace = long(logical_block_size(fs, osize, lastblock));
			long newspace = long(logical_block_size(fs, uint64_t(length), lastblock));
			if (newspace == 0)
				panic("ffs_truncate: newspace");
			if (oldspace > newspace) {
				bn += frags_in_bytes(fs, newspace);
				ffs_blkfree(ump, fs, ump->ufsm_devvnode, bn, oldspace - newspace, ip->i_inum);
				blocksreleased += (oldspace - newspace) / DEV_BSIZE;
			}
		}
	}
done:
	DIP_set_size(ip, uint64_t(length));
	uint64_t held = DIP_blocks(ip);
	DIP_set_blocks(ip, held >= uint64_t(blocksreleased) ? held - uint64_t(blocksreleased) : 0);
	ip->i_state |= INF_CHANGE;
	vnode_pager_setsize(vp, length);
	return allerror;
}

namespace {

int indirtrunc_walk(inode *ip, int64_t lbn, int64_t dbn, int64_t lastbn, int level,
    int64_t *countp, int64_t *budget);

} // namespace

// A sound indirect tree names each of its blocks once, so one walk visits
// at most as many blocks as the volume holds; a damaged tree whose
// pointers name its own blocks again would be walked up to (pointers per
// block)^3 times, freeing and reporting each. Such a walk ends with EIO
// and the volume is marked for a check.
int
ffs_indirtrunc(inode *ip, int64_t lbn, int64_t dbn, int64_t lastbn, int level, int64_t *countp)
{
	superblock *fs = ip->i_super;
	int64_t budget = fs->fs_total_frags / (fs->fs_frags_per_block > 0 ? fs->fs_frags_per_block : 1) + 1;
	int error = indirtrunc_walk(ip, lbn, dbn, lastbn, level, countp, &budget);
	if (budget < 0) {
		ffs_fserr(fs, ip->i_inum, "indirect tree names more blocks than the volume holds");
		ufsmount *ump = ip->i_mount_rec;
		mtx_lock(&ump->ufsm_lock);
		fs->fs_feature_flags |= FSF_NEEDS_FSCK;
		fs->fs_modified = 1;
		mtx_unlock(&ump->ufsm_lock);
		if (error == 0)
			error = EIO;
	}
	return error;
}

namespace {

int
indirtrunc_walk(inode *ip, int64_t lbn, int64_t dbn, int64_t lastbn, int level, int64_t *countp,
    int64_t *budget)
{
	superblock *fs = ip->i_super;
	ufsmount *ump = ip->i_mount_rec;
	vnode *vp = ITOV(ip);
	*countp = 0;
	if (--*budget < 0)
		return EIO;
	int64_t nindir = fs->fs_ptrs_per_block;
	int64_t factor = 1;
	for (int i = level; i > 0; i--)
		factor *= nindir;
	int64_t last = lastbn > 0 ? lastbn / factor : lastbn;
	int64_t nblocks = block_sectors(fs);

	buf *bp = getblk(vp, lbn, fs->fs_block_size, 0, 0, 0);
	if ((bp->b_flags & B_CACHE) == 0) {
		bp->b_iocmd = BIO_READ;
		bp->b_flags &= ~B_INVAL;
		bp->b_ioflags &= ~BIO_ERROR;
		if (bp->b_bcount > bp->b_bufsize)
			panic("ffs_indirtrunc: bad buffer size");
		bp->b_blkno = dbn;
		bp->b_iooffset = dbn * DEV_BSIZE;
		bstrategy(bp);
		int error = bufwait(bp);
		if (error != 0) {
			brelse(bp);
			return error;
		}
	}

	int allerror = 0;
	void *bap = bp->b_data;
	void *copy = nullptr;
	if (lastbn != -1) {
		copy = malloc(u_long(fs->fs_block_size), M_TEMP, M_WAITOK);
		memcpy(copy, bp->b_data, size_t(fs->fs_block_size));
		for (int64_t i = last + 1; i < nindir; i++)
			bap_set(ip, bp->b_data, i, 0);
		if (ITOV(ip)->v_mount->mnt_flag & MNT_ASYNC) {
			bawrite(bp);
		} else {
			int error = bwrite(bp);
			if (error != 0)
				allerror = error;
		}
		bap = copy;
	}

	// Children past the last kept index, whole.
	int64_t nlbn = lbn + 1 - (nindir - 1) * factor;
	for (int64_t i = nindir - 1; i > last; i--, nlbn += factor) {
		int64_t nb = bap_get(ip, bap, i);
		if (nb == 0)
			continue;
		// Pointers are device input: one past the volume is skipped, not
		// followed.
		if (!ffs_frag_in_volume(fs, nb)) {
			ffs_fserr(fs, ip->i_inum, "bad block in indirect block");
			continue;
		}
		if (*budget < 0)
			break;
		if (level > 0) {
			int64_t count = 0;
			int error = indirtrunc_walk(ip, nlbn, frag_to_sector(fs, nb), -1, level - 1, &count,
			    budget);
			if (error != 0 && allerror == 0)
				allerror = error;
			*countp += count;
		} else if (--*budget < 0) {
			break;
		}
		ffs_blkfree(ump, fs, ump->ufsm_devvnode, nb, fs->fs_block_size, ip->i_inum);
		*countp += nblocks;
	}

	// The child at the last kept index keeps part of its subtree.
	if (level > 0 && lastbn >= 0 && *budget >= 0) {
		int64_t nb = bap_get(ip, bap, last);
		if (nb > 0 && ffs_frag_in_volume(fs, nb)) {
			int64_t count = 0;
			int error = indirtrunc_walk(ip, nlbn, frag_to_sector(fs, nb), lastbn % factor,
			    level - 1, &count, budget);
			if (error != 0 && allerror == 0)
				allerror = error;
			*countp += count;
		}
	}

	if (copy != nullptr) {
		free(copy, M_TEMP);
	} else {
		bp->b_flags |= B_INVAL | B_NOCACHE;
		brelse(bp);
	}
	return allerror;
}

} // namespace

} // namespace kernel
