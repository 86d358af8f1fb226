#pragma once
// Entry points of the on-disk layer of UFS.

#include "sys/buf.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "ufs/ufs/inode.h"

namespace kernel {

extern vfsops ufs_vfsops;
extern vfsconf ufs_vfsconf;
extern vnodeops ffs_vnodeops1, ffs_vnodeops2, ffs_fifoops1, ffs_fifoops2;
extern buf_ops ffs_ops;
extern int ffs_bigcgs;	// debug.bigcgs
extern int ffs_dobkgrdwrite;	// debug.dobkgrdwrite

// The file-system operations.
int ffs_mount(mount *mp, thread *td);
int ffs_cmount(mntarg *ma, void *data, int flags, thread *td);
[[nodiscard]] int ffs_mountfs(vnode *devvp, mount *mp, thread *td);
// An update between read-only and read-write (nothing when the mount is
// already as asked).
[[nodiscard]] int ffs_mount_update(mount *mp, bool wantro, thread *td);
[[nodiscard]] int ffs_reload(mount *mp, thread *td);
// Panics when another valid buffer covers any sector bp covers.
void ffs_checkoverlap(buf *bp, inode *ip);
int ffs_unmount(mount *mp, int mntflags, thread *td);
[[nodiscard]] int ffs_flushfiles(mount *mp, int flags, thread *td);
int ffs_statfs(mount *mp, statfs *sbp, thread *td);
int ffs_sync(mount *mp, int waitfor, thread *td);
[[nodiscard]] int ffs_sbupdate(ufsmount *ump, int waitfor, int suspended);
int ffs_vget(mount *mp, uint32_t ino, int flags, vnode **vpp);
int ffs_fhtovp(mount *mp, void *fhp, vnode **vpp);
int ffs_vptofh(vnode *vp, void *fhp);
int ffs_init(vfsconf *vfc);
int ffs_uninit(vfsconf *vfc);
int ffs_extattrctl(mount *mp, int cmd, vnode *filename_vp, int attrnamespace,
    const char *attrname, thread *td);
void ffs_load_inode(buf *bp, inode *ip, superblock *fs, uint32_t ino);
// The most bytes a file of the volume can hold.
uint64_t ffs_file_size_limit(const superblock *fs);
// Whether a dinode's sizes (file, UFS2 extended area) are ones a file of
// the volume can have; the same for a loaded inode.
bool ffs_dinode_sizes_possible(const superblock *fs, int variant, uint64_t size, int32_t ext_size);
bool ffs_inode_sizes_possible(const inode *ip, const superblock *fs);
void ffs_ifree(ufsmount *ump, inode *ip);
void ffs_oldfscompat_read(superblock *fs, ufsmount *ump, int64_t sblockloc);
void ffs_oldfscompat_write(superblock *fs, ufsmount *ump);

// Buffers and the device.
int ffs_blkatoff(vnode *vp, off_t offset, char **res, buf **bpp);
int ffs_bufwrite(buf *bp);
void ffs_geom_strategy(bufobj *bo, buf *bp);
void ffs_backgroundwritedone(buf *bp);
// A buffer-object flag beside BV_BKGRDINPROG: a synchronous writer sleeps
// on the buffer until its background copy is out.
inline constexpr u_int BV_BKGRDWAIT = 0x4;

// The attachment to the storage layer: the only place that knows how a
// device vnode's provider is opened, read and closed.
[[nodiscard]] int ffs_dev_open(vnode *devvp, bool writable, void **consumerp,
    int64_t *mediasizep);
void ffs_dev_close(vnode *devvp, void *consumer, thread *td);
// Gains (1) or gives up (-1) write access to the volume.
[[nodiscard]] int ffs_dev_access(void *consumer, int delta);
void ffs_dev_strategy(bufobj *bo, buf *bp);
// Reads length bytes at a byte offset of the volume straight from the
// device, past the buffer cache (the on-disk contents even when the cache
// holds a newer copy); 0 or the read's error.
[[nodiscard]] int ffs_dev_read(void *consumer, int64_t offset, long length, void *data);
// The fsync of a mounted volume's device (locked and unlocked here), with
// the mount's wait mode; the fsync's error.
[[nodiscard]] int ffs_dev_fsync(mount *mp, int waitfor, thread *td);

// Allocation flags of a write request.
enum : int { BA_FILLBUF = 0x10000, BA_METAONLY = 0x20000, IO_EXT_FLAG = 0x400 };
// The block allocation hooks: 0 with the buffer locked, or an error.
[[nodiscard]] int ffs_balloc_ufs1(vnode *vp, off_t startoffset, int size, ucred *cred,
    int flags, buf **bpp);
[[nodiscard]] int ffs_balloc_ufs2(vnode *vp, off_t startoffset, int size, ucred *cred,
    int flags, buf **bpp);
// Writes the in-core dinode into its inode block (the update hook).
int ffs_update(vnode *vp, int waitfor);
// The I/O flags of a request; bits 16-31 carry the caller's sequential
// count. Those the generic layer also names keep its values.
enum : int { IOF_UNIT = 0x1, IOF_APPEND = 0x2, IOF_ASYNC = 0x10, IOF_VMIO = 0x20,
	IOF_INVAL = 0x40, IOF_SYNC = 0x80, IOF_DIRECT = 0x100, IOF_NORMAL = 0x800 };
static_assert(int(IOF_UNIT) == int(IO_UNIT) && int(IOF_APPEND) == int(IO_APPEND) &&
    int(IOF_SYNC) == int(IO_SYNC) && int(IOF_DIRECT) == int(IO_DIRECT));
// Sets a file's length, freeing the blocks past it (the truncate hook).
int ffs_truncate(vnode *vp, off_t length, int flags, ucred *cred, thread *td);
// Frees the blocks below the indirect block lbn (device sector dbn) past
// index lastbn (-1: all of them); *countp gets the sectors released.
int ffs_indirtrunc(inode *ip, int64_t lbn, int64_t dbn, int64_t lastbn, int level,
    int64_t *countp);
// Zeroes a buffer's contents and marks them valid.
void ffs_clrbuf(buf *bp);

// Data-path vnode operations.
int ffs_read(void *ap);
int ffs_write(void *ap);
int ffs_fsync(void *ap);
[[nodiscard]] int ffs_syncvnode(vnode *vp, int waitfor);
int ffs_lock(void *ap);
int ffs_getpages(void *ap);

// The 12-byte file-system part of a file handle.
struct ufid {
	uint16_t ufid_len;
	uint16_t ufid_pad;
	uint32_t ufid_ino;
	int32_t ufid_gen;
};
static_assert(sizeof(ufid) == 12);

} // namespace kernel
