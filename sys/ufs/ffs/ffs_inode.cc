// Writing an in-core inode back into its inode block.

#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "ufs/ufs/ufs_extern.h"

namespace kernel {

// Copies the in-core dinode into its place in the inode block and sends the block out. Timestamps
// are brought up to date first, and with nothing modified and no waitfor the call ends there.
// waitfor asks for a synchronous write, which an MNT_ASYNC mount turns into a delayed one.
int
ffs_update(vnode *vp, int waitfor)
{
	ufs_itimes(vp);
	inode *ip = VTOI(vp);
	if ((ip->i_state & INF_MODIFIED) == 0 && waitfor == 0)
		return 0;
	ip->i_state &= ~(INF_LAZYMOD | INF_MODIFIED);
	superblock *fs = ip->i_super;
	if (fs->fs_read_only != 0)
		return 0;
	ufsmount *ump = ip->i_mount_rec;
	if (ump->ufsm_variant == 1 && fs->fs_old_inode_format <= 1) {
		ip->i_dinode.din1->dn_old_uid = uint16_t(ip->i_owner);
		ip->i_dinode.din1->dn_old_gid = uint16_t(ip->i_group);
	}
	buf *bp;
	int error = bread(ump->ufsm_devvnode, frag_to_sector(fs, ino_to_frag(fs, ip->i_inum)),
	    fs->fs_block_size, nullptr, &bp);
	if (error != 0) {
		brelse(bp);
		return error;
	}
	if (DOINGSOFTDEP(vp))
		softdep_update_inodeblock(ip, bp, waitfor);
	else if (ip->i_eff_links != ip->i_links)
		panic("ffs_update: bad link cnt");
	size_t dsize = ump->ufsm_variant == 1 ? sizeof(ffs1_dinode) : sizeof(ffs2_dinode);
	memcpy(bp->b_data + ino_in_block(fs, ip->i_inum) * dsize, ip->i_dinode.any, dsize);
	if (waitfor != 0 && (vp->v_mount->mnt_flag & MNT_ASYNC) == 0)
		return bwrite(bp);
	// Only a buffer of a full block may be clustered with its neighbours.
	if (bp->b_bufsize == fs->fs_block_size)
		bp->b_flags |= B_CLUSTEROK;
	bdwrite(bp);
	return 0;
}

} // namespace kernel
