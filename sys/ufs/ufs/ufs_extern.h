#pragma once
// Entry points of the directory and vnode layer of UFS.

#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"

namespace kernel {

struct ufid;

extern vnodeops ufs_vnodeops;
extern vnodeops ufs_fifoops;
extern int ufs_dircheck;	// debug.dircheck

// Mount glue.
void ufs_set_hooks(ufsmount *ump);
int ufs_root(mount *mp, int flags, vnode **vpp, thread *td);
// Disk quotas are not kept: every quota request is refused with
// EOPNOTSUPP, and the charges of blocks and inodes change nothing, as no
// inode ever holds a quota record.
int ufs_quotactl(mount *mp, int cmds, uid_t uid, void *arg, thread *td);
int chkdq(inode *ip, int64_t change, ucred *cred, int flags);
int chkiq(inode *ip, int change, ucred *cred, int flags);
int ufs_fhtovp(mount *mp, ufid *ufhp, vnode **vpp);
int ufs_init(vfsconf *vfc);
// A FIFO's event filter: the FIFO layer's, else the vnode's own.
int ufsfifo_kqfilter(void *ap);
int ufs_uninit(vfsconf *vfc);
int ufs_vinit(mount *mp, vnodeops *fifoops, vnode **vpp);

// Block mapping. The path array holds UFS_NIADDR + 2 entries.
[[nodiscard]] int ufs_getlbns(vnode *vp, int64_t bn, path_entry *ap, int *nump);
[[nodiscard]] int ufs_getlbns_n(int64_t bn, int64_t nindir, path_entry *ap, int *nump);
[[nodiscard]] int ufs_bmaparray(vnode *vp, int64_t bn, int64_t *bnp, buf *nbp, int *runp,
    int *runb);
int ufs_bmap(void *ap);

// Directories.
int ufs_lookup(void *ap);
void ufs_dirbad(inode *ip, off_t offset, const char *how);
int ufs_dirbadentry(vnode *dvp, const direct *ep, int entryoffsetinblock);
// Checks the entries of one directory block of size bytes as a search
// walks it (record lengths, chunk boundaries, name lengths): the offset of
// the first damaged entry, or -1 when every entry is sound.
int ufs_dirblock_check(const uint8_t *block, int size, bool oldfmt);

// Directory editors, after a lookup of the same caller left its results
// in the directory inode.
void ufs_makedirentry(inode *ip, componentname *cnp, direct *newdirp);
// Compacts the count bytes of entries at region so that dirp fits, and
// enters it (the room is known to be there).
// Compacts the room and puts dirp in; the new entry's offset in the room.
// With sddp (a soft-updates directory), moved entries keep their records.
int ufs_dircompact(char *region, int count, direct *dirp, bool oldfmt, inode *sddp = nullptr);
int ufs_direnter(vnode *dvp, vnode *tvp, direct *dirp, componentname *cnp, buf *newdirbp);
int ufs_dirremove(vnode *dvp, inode *ip, int flags, int isrmdir);
int ufs_dirrewrite(inode *dp, inode *oip, uint32_t newinum, int newtype, int isrmdir);
int ufs_dirempty(inode *ip, uint32_t parentino, ucred *cred);
int ufs_checkpath(inode *source, inode *target, ucred *cred);

// Name-space operations.
int ufs_makeinode(int mode, vnode *dvp, vnode **vpp, componentname *cnp);
int ufs_create(void *ap);
int ufs_mknod(void *ap);
int ufs_symlink(void *ap);
int ufs_mkdir(void *ap);
int ufs_link(void *ap);
int ufs_remove(void *ap);
int ufs_rmdir(void *ap);
int ufs_whiteout(void *ap);
int ufs_rename(void *ap);
int ufs_chmod(vnode *vp, int mode, ucred *cred, thread *td);
int ufs_chown(vnode *vp, uid_t uid, gid_t gid, ucred *cred, thread *td);

// Vnode operations of the UFS layer.
int ufs_open(void *ap);
int ufs_close(void *ap);
int ufs_access(void *ap);
int ufs_getattr(void *ap);
int ufs_setattr(void *ap);
int ufs_readdir(void *ap);
int ufs_readlink(void *ap);
int ufs_strategy(void *ap);
int ufs_print(void *ap);
int ufs_pathconf(void *ap);
int ufs_advlock(void *ap);
int ufs_inactive(void *ap);
int ufs_reclaim(void *ap);
void ufs_itimes(vnode *vp);

} // namespace kernel
