// Cluster reallocation: while a file grows sequentially, the write
// clustering layer hands over the buffers of the run it is building when
// the next block is not contiguous with it; the run moves to one stretch
// of free blocks so that it can go out in one transfer.

#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"

#include "sys/errno.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vnode_if.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ufs/ufs_extern.h"

namespace kernel {

SYSCTL_NODE(_vfs, OID_AUTO, ffs, CTLFLAG_RW, nullptr, "FFS filesystem");
int ffs_doreallocblks = 1;
int ffs_doasyncfree = 1;
SYSCTL_INT(_vfs_ffs, OID_AUTO, doreallocblks, CTLFLAG_RW, &ffs_doreallocblks, 0, "");
SYSCTL_INT(_vfs_ffs, OID_AUTO, doasyncfree, CTLFLAG_RW, &ffs_doasyncfree, 0, "");

namespace {

int64_t
pref_of(inode *ip, int64_t lbn, int indx, const int32_t *bap)
{
	return ffs_blkpref_ufs1(ip, lbn, indx, bap);
}

int64_t
pref_of(inode *ip, int64_t lbn, int indx, const int64_t *bap)
{
	return ffs_blkpref_ufs2(ip, lbn, indx, bap);
}

template <typename ptr_t>
ptr_t *
direct_map(inode *ip)
{
	if constexpr (sizeof(ptr_t) == 8)
		return ip->i_dinode.din2->dn_direct;
	else
		return ip->i_dinode.din1->dn_direct;
}

// Reads the indirect block at metadata block lbn; 0 or an error.
int
read_map(vnode *vp, int64_t lbn, buf **bpp)
{
	int error = bread(vp, lbn, VTOI(vp)->i_super->fs_block_size, nullptr, bpp);
	if (error != 0) {
		brelse(*bpp);
		*bpp = nullptr;
	}
	return error;
}

void
write_map(buf *bp)
{
	if (ffs_doasyncfree)
		bdwrite(bp);
	else
		(void)bwrite(bp);
}

template <typename ptr_t>
int
reallocblks(vnode *vp, cluster_save *buflist)
{
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	ufsmount *ump = ip->i_mount_rec;
	if (ffs_doreallocblks == 0 || fs->fs_cluster_summary_size <= 0 ||
	    buflist == nullptr || buflist->bs_nchildren <= 0)
		return ENOSPC;
	int len = int(buflist->bs_nchildren);
	int64_t old[MAXPHYS / 4096 + 1];
	if (len > int(sizeof(old) / sizeof(old[0])))
		return ENOSPC;
	buf **bufs = buflist->bs_children;
	int64_t start_lbn = bufs[0]->b_lblkno;
	int64_t end_lbn = start_lbn + len - 1;
	// The run must be what the caller says: consecutive blocks of this
	// file, mapped and whole.
	for (int i = 0; i < len; i++)
		if (bufs[i]->b_lblkno != start_lbn + i || bufs[i]->b_blkno == bufs[i]->b_lblkno ||
		    bufs[i]->b_blkno < 0 || bufs[i]->b_bcount != fs->fs_block_size)
			return ENOSPC;
	// The file has already moved on to another group.
	if (frag_to_cg(fs, sector_to_frag(fs, bufs[0]->b_blkno)) !=
	    frag_to_cg(fs, sector_to_frag(fs, bufs[len - 1]->b_blkno)))
		return ENOSPC;
	path_entry start_ap[UFS_NIADDR + 2], end_ap[UFS_NIADDR + 2];
	int start_lvl, end_lvl;
	if (ufs_getlbns(vp, start_lbn, start_ap, &start_lvl) != 0 ||
	    ufs_getlbns(vp, end_lbn, end_ap, &end_lvl) != 0)
		return ENOSPC;

	// The map that holds the start of the run, and a second one when the
	// run crosses into the next indirect block.
	ptr_t *sbap, *ebap = nullptr;
	buf *sbp = nullptr, *ebp = nullptr;
	int64_t soff;
	if (start_lvl == 0) {
		sbap = direct_map<ptr_t>(ip);
		soff = start_lbn;
	} else {
		path_entry *idp = &start_ap[start_lvl - 1];
		if (read_map(vp, idp->pe_lbn, &sbp) != 0)
			return ENOSPC;
		sbap = reinterpret_cast<ptr_t *>(sbp->b_data);
		soff = idp->pe_off;
	}
	int ssize = len;
	if (end_lvl != 0 && end_ap[end_lvl - 1].pe_off + 1 < len) {
		path_entry *idp = &end_ap[end_lvl - 1];
		ssize = len - (idp->pe_off + 1);
		if (read_map(vp, idp->pe_lbn, &ebp) != 0)
			goto fail;
		ebap = reinterpret_cast<ptr_t *>(ebp->b_data);
	}
	{
		// Every pointer must be the block its buffer carries; anything
		// else and the maps are not what the run was built from.
		ptr_t *bap = sbap;
		for (int i = 0, j = int(soff); i < len; i++, j++) {
			if (i == ssize) {
				bap = ebap;
				j = 0;
			}
			if (int64_t(bap[j]) != sector_to_frag(fs, bufs[i]->b_blkno))
				goto fail;
		}
		mtx_lock(&ump->ufsm_lock);
		int64_t pref = pref_of(ip, start_lbn, int(soff), sbap);
		int64_t blkno = ffs_hashalloc(ip, uint32_t(frag_to_cg(fs, pref)), pref, len,
		    ffs_clusteralloc);
		if (blkno == 0) {
			mtx_unlock(&ump->ufsm_lock);
			goto fail;
		}
		// The new run takes the place of the old blocks in the maps.
		bap = sbap;
		for (int i = 0, j = int(soff); i < len; i++, j++) {
			if (i == ssize) {
				bap = ebap;
				j = 0;
			}
			old[i] = int64_t(bap[j]);
			int64_t nblk = blkno + int64_t(i) * fs->fs_frags_per_block;
			if (DOINGSOFTDEP(vp)) {
				if (sbp == nullptr && bap == sbap)
					softdep_setup_allocdirect(ip, start_lbn + i, nblk, old[i],
					    fs->fs_block_size, fs->fs_block_size, bufs[i]);
				else
					softdep_setup_allocindir_page(ip, start_lbn + i,
					    bap == sbap ? sbp : ebp, j, nblk, old[i], bufs[i]);
			}
			bap[j] = ptr_t(nblk);
		}
		if (sbp != nullptr) {
			write_map(sbp);
		} else {
			ip->i_state |= INF_CHANGE | INF_UPDATE;
			if (!ffs_doasyncfree)
				(void)ffs_update(vp, 1);
		}
		if (ebp != nullptr)
			write_map(ebp);
		for (int i = 0; i < len; i++) {
			// With soft updates the old blocks go once the new
			// pointers are on disk.
			if (!DOINGSOFTDEP(vp))
				ffs_blkfree(ump, fs, ump->ufsm_devvnode, old[i], fs->fs_block_size,
				    ip->i_inum);
			bufs[i]->b_blkno = frag_to_sector(fs, blkno + int64_t(i) * fs->fs_frags_per_block);
		}
		return 0;
	}
fail:
	if (sbp != nullptr)
		brelse(sbp);
	if (ebp != nullptr)
		brelse(ebp);
	return ENOSPC;
}

} // namespace

int
ffs_reallocblks_ufs1(vnode *vp, cluster_save *buflist)
{
	return reallocblks<int32_t>(vp, buflist);
}

int
ffs_reallocblks_ufs2(vnode *vp, cluster_save *buflist)
{
	return reallocblks<int64_t>(vp, buflist);
}

} // namespace kernel
