// The online repair commands: a file-system checker in user space writes
// one command record to a node under vfs.ffs, naming the volume by an open
// descriptor of any file on it, and the kernel makes the change with its
// own routines, so that the in-core superblock, the maps and the inodes of
// a volume in use stay consistent. A release of something already free or
// outside the volume is refused with EINVAL, never left to the release
// routines, which treat it as damage.

#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/libkern.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/ufs_extern.h"
// Last: its system-call names (statfs, mkdir) would hide the records the
// UFS headers name.
#include "sys/fs_syscalls.h"

namespace kernel {

// The command record, as the checker writes it (native byte order).
struct fsck_cmd {
	int32_t version;	// FFS_CMD_VERSION
	int32_t handle;		// a descriptor of a file on the volume
	int64_t value;		// inode, fragment, flag bits or delta
	int64_t size;		// count or delta
	int64_t spare;
};
static_assert(sizeof(fsck_cmd) == 32);
static_assert(offsetof(fsck_cmd, handle) == 4 && offsetof(fsck_cmd, value) == 8 &&
    offsetof(fsck_cmd, size) == 16 && offsetof(fsck_cmd, spare) == 24);

constexpr int32_t FFS_CMD_VERSION = 0x19790518;

// The node numbers, which select the command.
enum : int { FFS_ADJ_REFCNT = 1, FFS_ADJ_BLKCNT = 2, FFS_BLK_FREE = 3, FFS_DIR_FREE = 4,
	FFS_FILE_FREE = 5, FFS_SET_FLAGS = 6, FFS_ADJ_NDIR = 7, FFS_ADJ_NBFREE = 8,
	FFS_ADJ_NIFREE = 9, FFS_ADJ_NFFREE = 10, FFS_ADJ_NUMCLUSTERS = 11 };

namespace {

// 0 when every fragment of the run from bno (inside one block) is in use
// on the volume, EINVAL when one lies outside it or is free already.
int
frags_in_use(ufsmount *ump, superblock *fs, int64_t bno, int64_t frags)
{
	if (!ffs_frag_in_volume(fs, bno) || !ffs_frag_in_volume(fs, bno + frags - 1))
		return EINVAL;
	buf *bp;
	if (ffs_read_cg(ump, uint32_t(frag_to_cg(fs, bno)), &bp) != 0)
		return EINVAL;
	const uint8_t *blksfree = cg_freemap(reinterpret_cast<cylgroup *>(bp->b_data));
	int64_t cgbno = frag_in_cg(fs, bno);
	int error = 0;
	for (int64_t i = 0; i < frags && error == 0; i++)
		if ((blksfree[(cgbno + i) / 8] >> ((cgbno + i) % 8)) & 1)
			error = EINVAL;
	brelse(bp);
	return error;
}

// Releases count fragments from value, a block's worth at most at a time.
int
release_frags(ufsmount *ump, superblock *fs, int64_t value, int32_t count)
{
	int64_t chunk = fs->fs_frags_per_block - value % fs->fs_frags_per_block;
	if (value < 0)
		return EINVAL;
	while (count > 0) {
		if (chunk > count)
			chunk = count;
		if (int error = frags_in_use(ump, fs, value, chunk))
			return error;
		ffs_blkfree(ump, fs, ump->ufsm_devvnode, value, long(chunk * fs->fs_frag_size),
		    UFS_ROOTINO);
		value += chunk;
		count -= int32_t(chunk);
		chunk = fs->fs_frags_per_block;
	}
	return 0;
}

// Releases size inodes from value, stopping at the first refusal.
int
release_inodes(ufsmount *ump, superblock *fs, int64_t value, int64_t size, int mode)
{
	for (; size > 0; size--, value++) {
		if (value < 0 || value > int64_t(UINT32_MAX) ||
		    ffs_checkfreefile(ump, fs, uint32_t(value)))
			return EINVAL;
		if (int error = ffs_freefile(ump, fs, ump->ufsm_devvnode, uint32_t(value), mode))
			return error;
	}
	return 0;
}

// Adds size to the link count (refcnt) or the block count of inode value.
int
adjust_inode(struct mount *mp, int64_t value, int64_t size, bool refcnt)
{
	if (value < 0 || value > int64_t(UINT32_MAX))
		return EINVAL;
	vnode *vp;
	if (int error = ffs_vget(mp, uint32_t(value), LK_EXCLUSIVE, &vp))
		return error;
	inode *ip = VTOI(vp);
	if (refcnt) {
		DIP_set_links(ip, int16_t(ip->i_links + size));
		ip->i_eff_links += int32_t(size);
		ip->i_state |= INF_CHANGE;
		if (DOINGSOFTDEP(vp))
			softdep_change_linkcnt(ip);
	} else {
		DIP_set_blocks(ip, DIP_blocks(ip) + uint64_t(size));
		ip->i_state |= INF_CHANGE;
	}
	vput(vp);
	return 0;
}

int
run_command(int cmd, struct mount *mp, const fsck_cmd &c)
{
	ufsmount *ump = VFSTOUFS(mp);
	superblock *fs = ump->ufsm_super;
	// The totals and flags change under the lock every allocation
	// takes to change them.
	auto adjust = [&](int64_t *count) {
		mtx_guard g(&ump->ufsm_lock);
		*count += c.value;
		fs->fs_modified = 1;
		return 0;
	};
	switch (cmd) {
	case FFS_SET_FLAGS: {
		mtx_guard g(&ump->ufsm_lock);
		if (c.size > 0)
			fs->fs_feature_flags |= int32_t(c.value);
		else
			fs->fs_feature_flags &= ~int32_t(c.value);
		fs->fs_modified = 1;
		return 0;
	}
	case FFS_ADJ_REFCNT:
		return adjust_inode(mp, c.value, c.size, true);
	case FFS_ADJ_BLKCNT:
		return adjust_inode(mp, c.value, c.size, false);
	case FFS_DIR_FREE:
		return release_inodes(ump, fs, c.value, c.size, IFDIR);
	case FFS_FILE_FREE:
		return release_inodes(ump, fs, c.value, c.size, IFREG);
	case FFS_BLK_FREE:
		return release_frags(ump, fs, c.value, int32_t(c.size));
	case FFS_ADJ_NDIR:
		return adjust(&fs->fs_totals.cs_ndir);
	case FFS_ADJ_NBFREE:
		return adjust(&fs->fs_totals.cs_nbfree);
	case FFS_ADJ_NIFREE:
		return adjust(&fs->fs_totals.cs_nifree);
	case FFS_ADJ_NFFREE:
		return adjust(&fs->fs_totals.cs_nffree);
	case FFS_ADJ_NUMCLUSTERS:
		return adjust(&fs->fs_totals.cs_numclusters);
	default:
		return EINVAL;
	}
}

} // namespace

int
sysctl_ffs_fsck(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	// Only a record the caller wrote is acted on: a read does nothing.
	if (req->newptr == nullptr)
		return EPERM;
	if (req->newlen > sizeof(fsck_cmd))
		return EBADRPC;
	fsck_cmd cmd;
	if (req->newlen < sizeof(cmd))
		return EINVAL;
	if (int error = SYSCTL_IN(req, &cmd, sizeof(cmd)))
		return error;
	if (cmd.version != FFS_CMD_VERSION)
		return ERPCMISMATCH;
	thread *td = req->td != nullptr ? req->td : curthread;
	file *fp;
	if (int error = getvnode(td->td_proc->p_fd, cmd.handle, &fp))
		return error;
	vnode *vp = fp->f_vnode;
	struct mount *mp;
	int error = vn_start_write(vp, &mp, V_WAIT);
	if (error != 0) {
		fdrop(fp, td);
		return error;
	}
	if (mp == nullptr || strncmp(mp->mnt_stat.f_fstypename, "ufs", MFSNAMELEN) != 0)
		error = EINVAL;
	else if (mp->mnt_flag & MNT_RDONLY)
		error = EROFS;
	else
		error = run_command(oidp->oid_number, mp, cmd);
	fdrop(fp, td);
	vn_finished_write(mp);
	return error;
}

SYSCTL_DECL(_vfs_ffs);
SYSCTL_PROC(_vfs_ffs, FFS_ADJ_REFCNT, adjrefcnt, CTLFLAG_WR | CTLTYPE_STRUCT, nullptr, 0,
    sysctl_ffs_fsck, "S,fsck", "Adjust Inode Reference Count");
SYSCTL_NODE(_vfs_ffs, FFS_ADJ_BLKCNT, adjblkcnt, CTLFLAG_WR, sysctl_ffs_fsck,
    "Adjust Inode Used Blocks Count");
SYSCTL_NODE(_vfs_ffs, FFS_BLK_FREE, freeblks, CTLFLAG_WR, sysctl_ffs_fsck,
    "Free Range of Blocks");
SYSCTL_NODE(_vfs_ffs, FFS_DIR_FREE, freedirs, CTLFLAG_WR, sysctl_ffs_fsck,
    "Free Range of Directory Inodes");
SYSCTL_NODE(_vfs_ffs, FFS_FILE_FREE, freefiles, CTLFLAG_WR, sysctl_ffs_fsck,
    "Free Range of File Inodes");
SYSCTL_NODE(_vfs_ffs, FFS_SET_FLAGS, setflags, CTLFLAG_WR, sysctl_ffs_fsck,
    "Change Filesystem Flags");
SYSCTL_NODE(_vfs_ffs, FFS_ADJ_NDIR, adjndir, CTLFLAG_WR, sysctl_ffs_fsck,
    "Adjust number of directories");
SYSCTL_NODE(_vfs_ffs, FFS_ADJ_NBFREE, adjnbfree, CTLFLAG_WR, sysctl_ffs_fsck,
    "Adjust number of free blocks");
SYSCTL_NODE(_vfs_ffs, FFS_ADJ_NIFREE, adjnifree, CTLFLAG_WR, sysctl_ffs_fsck,
    "Adjust number of free inodes");
SYSCTL_NODE(_vfs_ffs, FFS_ADJ_NFFREE, adjnffree, CTLFLAG_WR, sysctl_ffs_fsck,
    "Adjust number of free frags");
SYSCTL_NODE(_vfs_ffs, FFS_ADJ_NUMCLUSTERS, adjnumclusters, CTLFLAG_WR, sysctl_ffs_fsck,
    "Adjust number of free clusters");

} // namespace kernel
