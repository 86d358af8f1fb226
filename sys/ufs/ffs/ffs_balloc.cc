// Block allocation on write: the data block at an offset of a file, and
// every indirect block on the way to it, allocated on first use.

#include "ufs/ffs/ffs_extern.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/ufs_extern.h"

namespace kernel {

namespace {

// Picks the union member by the size of D: the UFS1 instance works on din1 and the UFS2 instance
// on din2, so D has to match the format of the volume the inode belongs to.
template <typename D>
D *
dinode_of(inode *ip)
{
	if constexpr (sizeof(D) == sizeof(ffs1_dinode))
		return ip->i_dinode.din1;
	else
		return ip->i_dinode.din2;
}

// The two overloads let the template ask for a preferred position without knowing the format: the
// type of bap alone selects the UFS1 or UFS2 policy. This is why callers with no pointer array
// still pass a null pointer cast to T *.
int64_t
blkpref(inode *ip, int64_t lbn, int indx, const int32_t *bap)
{
	return ffs_blkpref_ufs1(ip, lbn, indx, bap);
}

int64_t
blkpref(inode *ip, int64_t lbn, int indx, const int64_t *bap)
{
	return ffs_blkpref_ufs2(ip, lbn, indx, bap);
}

// Takes sectors of DEV_BSIZE bytes, not fragments, off the inode's block count. It does not mark
// the inode changed, so the caller sets the flags.
void
sub_dn_blocks(inode *ip, int64_t sectors)
{
	if (I_IS_UFS2(ip))
		ip->i_dinode.din2->dn_blocks -= uint64_t(sectors);
	else
		ip->i_dinode.din1->dn_blocks -= int32_t(sectors);
}

int balloc_ext(vnode *vp, int64_t lbn, int size, ucred *cred, int flags, buf **bpp);

// Whether an indirect block a damaged inode names may be used: on the
// volume and outside every group's metadata. Its saved copy for soft
// updates is the device's buffer of that block, which for an inode block
// or a group header carries that block's own records. Otherwise reported,
// and the volume marked for a check.
bool
indirect_in_data(inode *ip, int64_t nb)
{
	// The range test comes first, so the metadata test sees only fragment numbers that lie on the
	// volume. Callers treat 0 as a hole and do not pass it here.
	superblock *fs = ip->i_super;
	if (ffs_frag_in_volume(fs, nb) && !ffs_frag_in_group_metadata(fs, nb))
		return true;
	printf("%s: inode %u: indirect block %jd outside the data area\n", fs->fs_mount_point,
	    ip->i_inum, intmax_t(nb));
	fs->fs_feature_flags |= FSF_NEEDS_FSCK;
	return false;
}

// D is the on-disk inode and T its block pointer type. On success *bpp holds the buffer for the
// block, or for its last indirect block with BA_METAONLY; on an error it stays null. The UFS lock
// is not held on entry: it is taken just before each allocator call, and the allocator releases
// it, which is why no unlock appears here.
template <typename D, typename T>
int
ffs_balloc(vnode *vp, off_t startoffset, int size, ucred *cred, int flags, buf **bpp,
    const char *name)
{
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	ufsmount *ump = ip->i_mount_rec;
	D *dp = dinode_of<D>(ip);
	*bpp = nullptr;
	int64_t lbn = lbn_of_offset(fs, startoffset);
	// From here on size is the end of the write within its block, not its length. With 32768-byte
	// blocks, 100 bytes at offset 33000 give lbn 1 and size 232 + 100 = 332. A request may not
	// cross a block boundary.
	size = int(offset_in_block(fs, startoffset)) + size;
	if (size > fs->fs_block_size)
		panic("%s: blk too big", name);
	if constexpr (sizeof(D) == sizeof(ffs1_dinode)) {
		if (flags & IO_EXT_FLAG)
			return EOPNOTSUPP;
		if (lbn < 0)
			return EFBIG;
	} else {
		if (lbn < 0)
			return EFBIG;
		// For the attribute area the offset, and so lbn, counts from the start of that area and
		// not of the file.
		if (flags & IO_EXT_FLAG)
			return balloc_ext(vp, lbn, size, cred, flags, bpp);
	}
	buf *bp;
	int error;

	// A size past the largest file is damage, and its last block number
	// would index outside the inode's pointers.
	if (ip->i_size > fs->fs_max_file_size)
		return EFBIG;
	// Grow the last fragment run to a whole block before writing past it.
	int64_t lastlbn = lbn_of_offset(fs, int64_t(ip->i_size));
	// Only the last block of a file may be a run of fragments, so it must be whole before a later
	// block exists. With 32768-byte blocks, 4096-byte fragments and a size of 5000, a write to
	// block 2 first grows block 0 from 8192 to 32768 bytes.
	if (lastlbn < UFS_NDADDR && lastlbn < lbn) {
		int osize = int(logical_block_size(fs, ip->i_size, lastlbn));
		// A last block without a pointer is damage with nothing to grow:
		// it stays a hole.
		if (osize < fs->fs_block_size && osize > 0 && dp->dn_direct[lastlbn] != 0) {
			mtx_lock(&ump->ufsm_lock);
			error = ffs_realloccg(ip, lastlbn, dp->dn_direct[lastlbn],
			    blkpref(ip, lastlbn, int(lastlbn), dp->dn_direct), osize, fs->fs_block_size,
			    cred, &bp);
			if (error != 0)
				return error;
			if (DOINGSOFTDEP(vp))
				softdep_setup_allocdirect(ip, lastlbn, sector_to_frag(fs, bp->b_blkno),
				    dp->dn_direct[lastlbn], fs->fs_block_size, osize, bp);
			// The size moves up to the end of the grown block, so that later size calculations
			// take it as whole: 32768 for block 0 in the example above.
			DIP_set_size(ip, uint64_t(lbn_to_offset(fs, lastlbn + 1)));
			// Replaced only after soft updates has been given the old pointer, which it reads from
			// this same slot.
			dp->dn_direct[lastlbn] = T(sector_to_frag(fs, bp->b_blkno));
			ip->i_state |= INF_CHANGE | INF_UPDATE;
			// This buffer is not the one the caller asked for, so it has to be written and
			// released here.
			if (flags & IO_SYNC)
				(void)bwrite(bp);
			else
				bawrite(bp);
		}
	}
	if (lbn < UFS_NDADDR) {
		if (flags & BA_METAONLY)
			panic("%s: BA_METAONLY for direct block", name);
		int64_t nb = dp->dn_direct[lbn];
		// The file reaches the end of this block, so it is a whole block on disk and nothing needs
		// allocating.
		if (nb != 0 && ip->i_size >= uint64_t(lbn_to_offset(fs, lbn + 1))) {
			if ((error = bread(vp, lbn, fs->fs_block_size, nullptr, &bp)) != 0) {
				brelse(bp);
				return error;
			}
			// The buffer is looked up by logical block; its disk address is set from the inode's
			// pointer so that a later write goes to the right place.
			bp->b_blkno = frag_to_sector(fs, nb);
			*bpp = bp;
			return 0;
		}
		int64_t newb;
		if (nb != 0) {
			int osize = int(round_up_frag(fs, offset_in_block(fs, int64_t(ip->i_size))));
			int nsize = int(round_up_frag(fs, size));
			// The end of the write still falls within the fragments already held. With 4096-byte
			// fragments, a file of 5000 bytes holds 8192, so a write ending at 8000 needs no more,
			// while one ending at 9000 grows the run to 12288.
			if (nsize <= osize) {
				if ((error = bread(vp, lbn, osize, nullptr, &bp)) != 0) {
					brelse(bp);
					return error;
				}
				bp->b_blkno = frag_to_sector(fs, nb);
				*bpp = bp;
				return 0;
			}
			mtx_lock(&ump->ufsm_lock);
			error = ffs_realloccg(ip, lbn, nb, blkpref(ip, lbn, int(lbn), dp->dn_direct),
			    osize, nsize, cred, &bp);
			if (error != 0)
				return error;
			if (DOINGSOFTDEP(vp))
				softdep_setup_allocdirect(ip, lbn, sector_to_frag(fs, bp->b_blkno), nb,
				    nsize, osize, bp);
		} else {
			// A block that will be the file's tail gets just the fragments it needs; a hole the
			// file already extends past gets a whole block. An end of 5000 in an empty file takes
			// 8192 bytes, but filling block 0 of a 100000-byte file takes 32768.
			int nsize = ip->i_size < uint64_t(lbn_to_offset(fs, lbn + 1)) ?
			    int(round_up_frag(fs, size)) : fs->fs_block_size;
			mtx_lock(&ump->ufsm_lock);
			error = ffs_alloc(ip, lbn, blkpref(ip, lbn, int(lbn), dp->dn_direct), nsize, cred,
			    &newb);
			if (error != 0)
				return error;
			bp = getblk(vp, lbn, nsize, 0, 0, 0);
			bp->b_blkno = frag_to_sector(fs, newb);
			// Without BA_FILLBUF the new buffer is not cleared, and the caller must fill it
			// itself.
			if (flags & BA_FILLBUF)
				ffs_clrbuf(bp);
			if (DOINGSOFTDEP(vp))
				softdep_setup_allocdirect(ip, lbn, newb, 0, nsize, 0, bp);
		}
		// Both branches above leave the new disk address in bp, whether the run was moved,
		// extended or newly allocated.
		dp->dn_direct[lbn] = T(sector_to_frag(fs, bp->b_blkno));
		ip->i_state |= INF_CHANGE | INF_UPDATE;
		*bpp = bp;
		return 0;
	}

	// Indirect path.
	path_entry indirs[UFS_NIADDR + 2];
	int num;
	if ((error = ufs_getlbns(vp, lbn, indirs, &num)) != 0)
		return error;
	// Room for the worst case: one block for each indirect level and the data block itself.
	int64_t allociblk[UFS_NIADDR + 1];
	int nalloc = 0;
	T *allocib = nullptr;	// the inode's slot filled by this request
	int64_t unwindlbn = 0;	// the parent entry to clear when unwinding
	int unwindidx = -1;
	int64_t pref = 0;
	int64_t newb;
	// The first path entry picks the slot in the inode; each later entry names an indirect block
	// and the index to follow inside it.
	int64_t nb = dp->dn_indirect[indirs[0].pe_off];
	buf *nbp = nullptr;
	if (nb != 0 && !indirect_in_data(ip, nb))
		return EIO;
	if (nb == 0) {
		mtx_lock(&ump->ufsm_lock);
		pref = blkpref(ip, lbn, 0, static_cast<T *>(nullptr));
		if ((error = ffs_alloc(ip, lbn, pref, fs->fs_block_size, cred, &newb)) != 0)
			return error;
		nb = newb;
		allociblk[nalloc++] = nb;
		bp = getblk(vp, indirs[1].pe_lbn, fs->fs_block_size, 0, 0, 0);
		bp->b_blkno = frag_to_sector(fs, nb);
		// A new indirect block must be all zeros, as each entry left over from earlier use would
		// be taken for a block pointer.
		ffs_clrbuf(bp);
		// The cleared block must reach the disk before a pointer to it does. Soft updates keeps
		// that order itself, so a delayed write is enough; otherwise the write is waited for,
		// except on an async mount, which gives up the ordering.
		if (DOINGSOFTDEP(vp)) {
			softdep_setup_allocdirect(ip, UFS_NDADDR + indirs[0].pe_off, nb, 0,
			    fs->fs_block_size, 0, bp);
			bdwrite(bp);
		} else if (vp->v_mount->mnt_flag & MNT_ASYNC) {
			bdwrite(bp);
		} else if ((error = bwrite(bp)) != 0) {
			goto fail;
		}
		allocib = &dp->dn_indirect[indirs[0].pe_off];
		*allocib = T(nb);
		ip->i_state |= INF_CHANGE | INF_UPDATE;
	}
	// Walks down one level per turn, with bp the indirect block at level i and nb the entry found
	// in it. With num 3 (a double indirect), the first turn reads indirs[1] and finds or allocates
	// the block of indirs[2]; the second reads that one and leaves with nb the data pointer.
	for (int i = 1;;) {
		if ((error = bread(vp, indirs[i].pe_lbn, fs->fs_block_size, nullptr, &bp)) != 0) {
			brelse(bp);
			goto fail;
		}
		if (DOINGSOFTDEP(vp) && softdep_indirect_claimed_twice(ip, bp)) {
			printf("%s: inode %u: indirect block %jd claimed twice\n", fs->fs_mount_point,
			    ip->i_inum, intmax_t(sector_to_frag(fs, bp->b_blkno)));
			fs->fs_feature_flags |= FSF_NEEDS_FSCK;
			brelse(bp);
			error = EIO;
			goto fail;
		}
		auto *bap = reinterpret_cast<T *>(bp->b_data);
		nb = bap[indirs[i].pe_off];
		// Zero passes this test and means a hole. The data pointer of the last level is checked
		// here as well, before it is used below.
		if (nb < 0 || nb >= fs->fs_total_frags) {
			printf("%s: inode %u: block pointer %jd outside the volume\n", fs->fs_mount_point,
			    ip->i_inum, intmax_t(nb));
			brelse(bp);
			error = EIO;
			goto fail;
		}
		if (i == num - 1)
			break;
		// After this step indirs[i - 1] describes the slot in bp and indirs[i] the child block it
		// should point to.
		i++;
		if (nb != 0) {
			if (!indirect_in_data(ip, nb)) {
				brelse(bp);
				error = EIO;
				goto fail;
			}
			bqrelse(bp);
			continue;
		}
		mtx_lock(&ump->ufsm_lock);
		// A position chosen for an earlier indirect block of this request is used again for the
		// rest.
		if (pref == 0)
			pref = blkpref(ip, lbn, 0, static_cast<T *>(nullptr));
		if ((error = ffs_alloc(ip, lbn, pref, fs->fs_block_size, cred, &newb)) != 0) {
			brelse(bp);
			goto fail;
		}
		nb = newb;
		allociblk[nalloc++] = nb;
		nbp = getblk(vp, indirs[i].pe_lbn, fs->fs_block_size, 0, 0, 0);
		nbp->b_blkno = frag_to_sector(fs, nb);
		ffs_clrbuf(nbp);
		if (DOINGSOFTDEP(vp)) {
			softdep_setup_allocindir_meta(nbp, ip, bp, indirs[i - 1].pe_off, nb);
			bdwrite(nbp);
		} else if ((error = bwrite(nbp)) != 0) {
			brelse(bp);
			goto fail;
		}
		// The parent gets the pointer only once the child is written or tracked by soft updates,
		// so a failed write of the child leaves the parent untouched.
		bap[indirs[i - 1].pe_off] = T(nb);
		// Just the topmost change is remembered: clearing that one entry cuts off every block
		// allocated below it. If the inode's own slot was filled, allocib already serves this
		// purpose.
		if (allocib == nullptr && unwindidx < 0) {
			unwindlbn = indirs[i - 1].pe_lbn;
			unwindidx = indirs[i - 1].pe_off;
		}
		if (flags & IO_SYNC) {
			(void)bwrite(bp);
		} else {
			if (bp->b_bufsize == fs->fs_block_size)
				bp->b_flags |= B_CLUSTEROK;
			bdwrite(bp);
		}
	}
	// The caller gets the indirect block holding the data pointer, even if that pointer is still
	// 0.
	if (flags & BA_METAONLY) {
		*bpp = bp;
		return 0;
	}
	{
		auto *bap = reinterpret_cast<T *>(bp->b_data);
		int idx = indirs[num - 1].pe_off;
		// Blocks reached through indirect blocks are always whole, so there is no fragment case
		// here.
		if (nb == 0) {
			mtx_lock(&ump->ufsm_lock);
			pref = blkpref(ip, lbn, idx, bap);
			if ((error = ffs_alloc(ip, lbn, pref, fs->fs_block_size, cred, &newb)) != 0) {
				brelse(bp);
				goto fail;
			}
			allociblk[nalloc++] = newb;
			nbp = getblk(vp, lbn, fs->fs_block_size, 0, 0, 0);
			nbp->b_blkno = frag_to_sector(fs, newb);
			if (flags & BA_FILLBUF)
				ffs_clrbuf(nbp);
			if (DOINGSOFTDEP(vp))
				softdep_setup_allocindir_page(ip, lbn, bp, idx, newb, 0, nbp);
			bap[idx] = T(newb);
			if (allocib == nullptr && unwindidx < 0) {
				unwindlbn = indirs[num - 1].pe_lbn;
				unwindidx = idx;
			}
			if (flags & IO_SYNC) {
				(void)bwrite(bp);
			} else {
				if (bp->b_bufsize == fs->fs_block_size)
					bp->b_flags |= B_CLUSTEROK;
				bdwrite(bp);
			}
			*bpp = nbp;
			return 0;
		}
		brelse(bp);
		// With BA_FILLBUF the old contents are read in; otherwise the read is skipped, and the
		// caller must overwrite the whole block.
		if (flags & BA_FILLBUF) {
			if ((error = bread(vp, lbn, fs->fs_block_size, nullptr, &nbp)) != 0) {
				brelse(nbp);
				goto fail;
			}
		} else {
			nbp = getblk(vp, lbn, fs->fs_block_size, 0, 0, 0);
			nbp->b_blkno = frag_to_sector(fs, nb);
		}
		*bpp = nbp;
		return 0;
	}
fail:
	// Nothing was allocated, so there is nothing to undo and the costly syncs are avoided.
	if (nalloc == 0)
		return error;
	(void)ffs_syncvnode(vp, MNT_WAIT);
	{
		int64_t freed = 0;
		for (int k = 0; k < nalloc; k++) {
			ffs_blkfree(ump, fs, ump->ufsm_devvnode, allociblk[k], fs->fs_block_size,
			    ip->i_inum);
			freed += fs->fs_block_size;
		}
		// One pointer is enough to clear: the inode's slot if this request filled it, else the
		// topmost changed entry. If neither is set, the failure came before a pointer was stored.
		if (allocib != nullptr) {
			*allocib = 0;
		} else if (unwindidx >= 0) {
			buf *ubp;
			if (bread(vp, unwindlbn, fs->fs_block_size, nullptr, &ubp) != 0) {
				// The pointer must not stay: drop the cached copy so
				// that the unwritten change is never written.
				printf("Could not unwind indirect block, error %d\n", error);
				ubp->b_flags |= B_INVAL | B_NOCACHE;
				brelse(ubp);
			} else {
				reinterpret_cast<T *>(ubp->b_data)[unwindidx] = 0;
				if (flags & IO_SYNC)
					(void)bwrite(ubp);
				else
					bdwrite(ubp);
			}
		}
		// Takes the freed blocks back out of the inode's count, converted from bytes to sectors:
		// one 32768-byte block is 64 sectors of 512.
		sub_dn_blocks(ip, freed / DEV_BSIZE);
		ip->i_state |= INF_CHANGE | INF_UPDATE;
	}
	(void)ffs_syncvnode(vp, MNT_WAIT);
	return error;
}

// The extended-attribute area of a UFS2 inode: a file of at most two
// direct blocks (pointers dn_ext_blocks, size dn_ext_size) whose buffers
// are the vnode's logical blocks -1 and -2.
int
balloc_ext(vnode *vp, int64_t lbn, int size, ucred *cred, int flags, buf **bpp)
{
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	ufsmount *ump = ip->i_mount_rec;
	ffs2_dinode *dp = ip->i_dinode.din2;
	// This bound also covers lastlbn below, which is used as an index only when it is less than
	// lbn.
	if (lbn >= UFS_NXADDR)
		return EFBIG;
	buf *bp;
	int error;
	// Widened through uint32_t so that a negative stored size is not sign-extended: -1 reads as
	// 4294967295.
	auto extsize = [&] { return uint64_t(uint32_t(dp->dn_ext_size)); };
	// A size past the largest file is damage, and its last block number
	// would index outside the inode's pointers.
	if (ip->i_size > fs->fs_max_file_size)
		return EFBIG;
	// Grow the last fragment run to a whole block before writing past it.
	int64_t lastlbn = lbn_of_offset(fs, int64_t(extsize()));
	if (lastlbn < lbn) {
		int osize = int(logical_block_size(fs, extsize(), lastlbn));
		if (osize < fs->fs_block_size && osize > 0 && dp->dn_ext_blocks[lastlbn] != 0) {
			mtx_lock(&ump->ufsm_lock);
			// Attribute block n is cached as logical block -1 - n, so 0 becomes -1 and 1 becomes
			// -2, apart from the file's own blocks.
			error = ffs_realloccg(ip, -1 - lastlbn, dp->dn_ext_blocks[lastlbn],
			    blkpref(ip, lastlbn, int(lastlbn), dp->dn_ext_blocks), osize,
			    fs->fs_block_size, cred, &bp);
			if (error != 0)
				return error;
			if (DOINGSOFTDEP(vp))
				softdep_setup_allocext(ip, lastlbn, sector_to_frag(fs, bp->b_blkno),
				    dp->dn_ext_blocks[lastlbn], fs->fs_block_size, osize, bp);
			dp->dn_ext_size = int32_t(lbn_to_offset(fs, lastlbn + 1));
			dp->dn_ext_blocks[lastlbn] = sector_to_frag(fs, bp->b_blkno);
			// Marks the buffer as attribute data; every path in this function that yields a buffer
			// sets it.
			bp->b_xflags |= BX_ALTDATA;
			ip->i_state |= INF_CHANGE | INF_UPDATE;
			if (flags & IO_SYNC)
				(void)bwrite(bp);
			else
				bawrite(bp);
		}
	}
	if (flags & BA_METAONLY)
		panic("ffs_balloc_ufs2: BA_METAONLY for ext block");
	int64_t nb = dp->dn_ext_blocks[lbn];
	// The same three cases as for a direct block follow, but measured against the attribute size:
	// a whole block, a run of fragments that may need to grow, and a hole.
	if (nb != 0 && extsize() >= uint64_t(lbn_to_offset(fs, lbn + 1))) {
		if ((error = bread(vp, -1 - lbn, fs->fs_block_size, nullptr, &bp)) != 0) {
			brelse(bp);
			return error;
		}
		bp->b_blkno = frag_to_sector(fs, nb);
		bp->b_xflags |= BX_ALTDATA;
		*bpp = bp;
		return 0;
	}
	if (nb != 0) {
		int osize = int(round_up_frag(fs, offset_in_block(fs, int64_t(extsize()))));
		int nsize = int(round_up_frag(fs, size));
		if (nsize <= osize) {
			if ((error = bread(vp, -1 - lbn, osize, nullptr, &bp)) != 0) {
				brelse(bp);
				return error;
			}
			bp->b_blkno = frag_to_sector(fs, nb);
			bp->b_xflags |= BX_ALTDATA;
			*bpp = bp;
			return 0;
		}
		mtx_lock(&ump->ufsm_lock);
		error = ffs_realloccg(ip, -1 - lbn, nb, blkpref(ip, lbn, int(lbn), dp->dn_ext_blocks),
		    osize, nsize, cred, &bp);
		if (error != 0)
			return error;
		bp->b_xflags |= BX_ALTDATA;
		if (DOINGSOFTDEP(vp))
			softdep_setup_allocext(ip, lbn, sector_to_frag(fs, bp->b_blkno), nb, nsize, osize,
			    bp);
	} else {
		int nsize = extsize() < uint64_t(lbn_to_offset(fs, lbn + 1)) ?
		    int(round_up_frag(fs, size)) : fs->fs_block_size;
		int64_t newb;
		mtx_lock(&ump->ufsm_lock);
		error = ffs_alloc(ip, lbn, blkpref(ip, lbn, int(lbn), dp->dn_ext_blocks), nsize, cred,
		    &newb);
		if (error != 0)
			return error;
		bp = getblk(vp, -1 - lbn, nsize, 0, 0, 0);
		bp->b_blkno = frag_to_sector(fs, newb);
		bp->b_xflags |= BX_ALTDATA;
		if (flags & BA_FILLBUF)
			ffs_clrbuf(bp);
		if (DOINGSOFTDEP(vp))
			softdep_setup_allocext(ip, lbn, newb, 0, nsize, 0, bp);
	}
	// The attribute size is not advanced here for the block being written; only the growth of an
	// earlier block above changes it.
	dp->dn_ext_blocks[lbn] = sector_to_frag(fs, bp->b_blkno);
	ip->i_state |= INF_CHANGE | INF_UPDATE;
	*bpp = bp;
	return 0;
}

} // namespace

// The UFS1 instance, with 32-bit block pointers; it refuses requests for the attribute area.
int
ffs_balloc_ufs1(vnode *vp, off_t startoffset, int size, ucred *cred, int flags, buf **bpp)
{
	return ffs_balloc<ffs1_dinode, int32_t>(vp, startoffset, size, cred, flags, bpp,
	    "ffs_balloc_ufs1");
}

// The UFS2 instance, with 64-bit block pointers; requests with IO_EXT_FLAG go on to balloc_ext.
int
ffs_balloc_ufs2(vnode *vp, off_t startoffset, int size, ucred *cred, int flags, buf **bpp)
{
	return ffs_balloc<ffs2_dinode, int64_t>(vp, startoffset, size, cred, flags, bpp,
	    "ffs_balloc_ufs2");
}

} // namespace kernel
