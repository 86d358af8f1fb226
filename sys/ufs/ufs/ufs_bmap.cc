// Block mapping: a file's logical blocks to device blocks, through the
// direct pointers of the inode and up to three levels of indirect blocks.

#include "ufs/ufs/ufs_extern.h"

#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

// Translates a logical block number into a device block number, with -1 for a hole, and counts the
// adjacent blocks that can join one transfer. ufs_getlbns_n works out the path of indirect blocks
// by arithmetic alone, and ufs_bmaparray walks it through the buffer cache, reading pointer blocks
// that are not cached. Pointers are checked against the volume's size before use, and a bad one
// ends in EIO.
int
ufs_bmap(void *v)
{
	auto *ap = static_cast<vop_bmap_args *>(v);
	if (ap->a_bop != nullptr)
		*ap->a_bop = &VTOI(ap->a_vp)->i_mount_rec->ufsm_devvnode->v_bufobj;
	if (ap->a_bnp == nullptr)
		return 0;
	int64_t daddr;
	int error = ufs_bmaparray(ap->a_vp, ap->a_bn, &daddr, nullptr, ap->a_runp, ap->a_runb);
	*ap->a_bnp = daddr;
	return error;
}

int
ufs_getlbns_n(int64_t bn, int64_t nindir, path_entry *ap, int *nump)
{
	if (nump != nullptr)
		*nump = 0;
	int64_t abn = bn < 0 ? -bn : bn;
	if (abn < UFS_NDADDR)
		return 0;
	// Find the level at which the block lives and its index in it.
	int64_t blockcnt = 1;
	int i;
	abn -= UFS_NDADDR;
	for (i = UFS_NIADDR; i > 0; i--) {
		blockcnt *= nindir;
		if (abn < blockcnt)
			break;
		abn -= blockcnt;
	}
	if (i == 0)
		return EFBIG;
	// Indirect blocks have negative numbers. With 12 direct blocks and 2048 pointers per block, bn
	// 7060 leaves abn 5000 at i = 2, so the top block is -(7060 - 5000 + 3 - 2) = -2061. The loop
	// then records (-2061, 2) and (-6156, 904), as 5000 = 2 * 2048 + 904.
	int64_t metalbn = -((bn < 0 ? -bn : bn) - abn + UFS_NIADDR - i);
	int num = 0;
	ap[num].pe_lbn = metalbn;
	// In entry 0 the offset picks one of the inode's indirect pointers; in later entries it is an
	// index inside the block named.
	ap[num].pe_off = UFS_NIADDR - i;
	ap[num].pe_exists = 0;
	num++;
	for (; i <= UFS_NIADDR; i++) {
		// A negative bn names an indirect block itself, so the path stops at the pointer leading
		// to it.
		if (metalbn == bn)
			break;
		blockcnt /= nindir;
		int off = int((abn / blockcnt) % nindir);
		ap[num].pe_lbn = metalbn;
		ap[num].pe_off = off;
		ap[num].pe_exists = 0;
		num++;
		metalbn -= -1 + off * blockcnt;
	}
	if (nump != nullptr)
		*nump = num;
	return 0;
}

int
ufs_getlbns(vnode *vp, int64_t bn, path_entry *ap, int *nump)
{
	return ufs_getlbns_n(bn, VTOI(vp)->i_mount_rec->ufsm_ptrs_per_block, ap, nump);
}

namespace {

// A block pointer read from the volume: a hole, or a fragment inside it.
bool
ptr_in_volume(const superblock *fs, int64_t daddr)
{
	return daddr >= 0 && daddr < fs->fs_total_frags;
}

int64_t
indir_ptr(const inode *ip, const buf *bp, int index)
{
	if (I_IS_UFS2(ip))
		return reinterpret_cast<const int64_t *>(bp->b_data)[index];
	// The 32-bit pointer is sign-extended, so a negative one stays negative and fails
	// ptr_in_volume.
	return reinterpret_cast<const int32_t *>(bp->b_data)[index];
}

} // namespace

int
ufs_bmaparray(vnode *vp, int64_t bn, int64_t *bnp, buf *nbp, int *runp, int *runb)
{
	inode *ip = VTOI(vp);
	ufsmount *ump = ip->i_mount_rec;
	superblock *fs = ump->ufsm_super;
	mount *mp = vp->v_mount;
	int maxrun = 0;
	if (runp != nullptr || runb != nullptr) {
		// The block asked for is not part of the run, hence the minus one: a 131072-byte limit
		// with 16384-byte blocks allows 7 more.
		maxrun = int(mp->mnt_iosize_max / int64_t(mp->mnt_stat.f_iosize)) - 1;
		if (maxrun < 0)
			maxrun = 0;
	}
	if (runp != nullptr)
		*runp = 0;
	if (runb != nullptr)
		*runb = 0;
	path_entry a[UFS_NIADDR + 2];
	int num;
	int error = ufs_getlbns(vp, bn, a, &num);
	if (error != 0)
		return error;
	int64_t step = ump->ufsm_seq_step;
	bool snapshot = (ip->i_file_flags & FILE_SNAPSHOT) != 0;
	int64_t daddr;
	if (num == 0) {
		if (bn >= 0 && bn < UFS_NDADDR) {
			daddr = DIP_direct(ip, int(bn));
		} else if (bn >= -UFS_NXADDR && bn < 0 && I_IS_UFS2(ip)) {
			if (nbp == nullptr)
				panic("ufs_bmaparray: mapping ext data");
			// Extended attribute blocks are numbered from -1 down, so bn -1 is index 0 and bn -2
			// is index 1.
			daddr = ip->i_dinode.din2->dn_ext_blocks[-1 - bn];
			if (!ptr_in_volume(fs, daddr))
				goto bad;
			*bnp = daddr == 0 ? -1 : daddr << ump->ufsm_ptr_shift;
			nbp->b_xflags |= BX_ALTDATA;
			return 0;
		} else {
			panic("ufs_bmaparray: blkno out of range");
		}
		if (!ptr_in_volume(fs, daddr))
			goto bad;
		// In a snapshot, pointers between 0 and step are marks and not addresses, and read as
		// holes. A zero pointer there maps to the same block of the volume itself: bn 5 with step
		// 8 gives fragment 40.
		if (snapshot && daddr > 0 && daddr < step) {
			*bnp = -1;
		} else if (daddr == 0) {
			*bnp = snapshot ? (bn * step) << ump->ufsm_ptr_shift : -1;
		} else {
			*bnp = daddr << ump->ufsm_ptr_shift;
			if (runp != nullptr)
				for (int64_t b = bn; b < UFS_NDADDR - 1 && *runp < maxrun &&
				    DIP_direct(ip, int(b + 1)) == DIP_direct(ip, int(b)) + step; b++)
					++*runp;
			if (runb != nullptr)
				for (int64_t b = bn; b > 0 && *runb < maxrun &&
				    DIP_direct(ip, int(b - 1)) == DIP_direct(ip, int(b)) - step; b--)
					++*runb;
		}
		return 0;
	}
	{
		daddr = DIP_indirect(ip, a[0].pe_off);
		buf *bp = nullptr;
		// The indirect blocks met on the way: a damaged volume can point
		// one back at a block of its own path.
		int64_t seen[UFS_NIADDR];
		int nseen = 0;
		for (int k = 1; k <= num; k++) {
			path_entry *xap = &a[k];
			if (k == num)
				break;
			if (!ptr_in_volume(fs, daddr)) {
				// The buffer held from the level above is released before jumping, as the code at
				// the labels does not do it.
				if (bp != nullptr)
					bqrelse(bp);
				goto bad;
			}
			for (int i = 0; i < nseen && daddr != 0; i++) {
				if (seen[i] == daddr) {
					if (bp != nullptr)
						bqrelse(bp);
					goto loop;
				}
			}
			seen[nseen++] = daddr;
			int64_t metalbn = xap->pe_lbn;
			// A zero pointer ends the walk as a hole unless the indirect block is in the cache,
			// where it may exist before its address is set.
			if ((daddr == 0 && !incore(&vp->v_bufobj, metalbn)) || metalbn == bn)
				break;
			if (bp != nullptr)
				bqrelse(bp);
			xap->pe_exists = 1;
			bp = getblk(vp, metalbn, int(mp->mnt_stat.f_iosize), 0, 0, 0);
			if ((bp->b_flags & B_CACHE) == 0) {
				if (daddr == 0) {
					// A stale cached copy of a block that is gone.
					bp->b_flags |= B_INVAL;
					brelse(bp);
					bp = nullptr;
					break;
				}
				bp->b_blkno = daddr << ump->ufsm_ptr_shift;
				bp->b_iocmd = BIO_READ;
				bp->b_flags &= ~B_INVAL;
				bp->b_ioflags &= ~BIO_ERROR;
				bp->b_iooffset = bp->b_blkno * DEV_BSIZE;
				bstrategy(bp);
				if ((error = bufwait(bp)) != 0) {
					brelse(bp);
					return error;
				}
			}
			daddr = indir_ptr(ip, bp, xap->pe_off);
			// Runs are counted only in the last pointer block, whose entries address the wanted
			// blocks. With step 8 and pointers 800, 808, 816, 900, the block at 808 has one
			// neighbour each way.
			if (k == num - 1 && daddr != 0 && ptr_in_volume(fs, daddr)) {
				int nptr = int(ump->ufsm_ptrs_per_block);
				if (runp != nullptr)
					for (int b = xap->pe_off; b < nptr - 1 && *runp < maxrun &&
					    indir_ptr(ip, bp, b + 1) == indir_ptr(ip, bp, b) + step; b++)
						++*runp;
				if (runb != nullptr)
					for (int b = xap->pe_off; b > 0 && *runb < maxrun &&
					    indir_ptr(ip, bp, b - 1) == indir_ptr(ip, bp, b) - step; b--)
						++*runb;
			}
		}
		if (bp != nullptr)
			bqrelse(bp);
		// The loop above compares a pointer only before following it, so the final one is compared
		// here.
		for (int i = 0; i < nseen && daddr != 0; i++)
			if (seen[i] == daddr)
				goto loop;
	}
	if (!ptr_in_volume(fs, daddr))
		goto bad;
	if (snapshot && daddr > 0 && daddr < step)
		*bnp = -1;
	else if (daddr == 0)
		*bnp = snapshot ? (bn * step) << ump->ufsm_ptr_shift : -1;
	else
		*bnp = daddr << ump->ufsm_ptr_shift;
	return 0;
bad:
	printf("%s: inode %u: block pointer %jd outside the volume\n", fs->fs_mount_point,
	    ip->i_inum, intmax_t(daddr));
	return EIO;
loop:
	printf("%s: inode %u: indirect block loop at %jd\n", fs->fs_mount_point, ip->i_inum,
	    intmax_t(daddr));
	return EIO;
}

} // namespace kernel
