#pragma once
// Snapshots: read-only images of a mounted volume kept as files inside it.
//
// Logical block n of a snapshot file stands for block n of the volume as it
// was at the snapshot's instant. A pointer of 0 means the block has not
// changed since (reads go to the device); the two markers below mean the
// snapshot does not need the block; any other value is the address of the
// snapshot's own copy.
//
// Locking, outermost first: ss_lock ("snaplk", also the vnode lock of every
// linked snapshot), then the device vnode's interlock, which guards the
// device's set pointer, the set's list, its hint list and the copy-on-write
// mark. The device interlock is never held across an allocation.

#include <cstdint>

#include "sys/lockmgr.h"
#include "sys/malloc.h"
#include "sys/queue.h"
#include "ufs/ufs/inode.h"

namespace kernel {

struct mount;
struct vnode;
struct buf;
struct thread;

// Pointer markers of a snapshot file (fragments 1 and 2 are never given
// to files, so they cannot be mistaken for addresses).
enum : int64_t { SNAP_BLK_NOCOPY = 1, SNAP_BLK_SNAP = 2 };

// The per-device set of linked snapshots (cdev::si_snapdata).
struct snapshot_set {
	inode *ss_first;	// ss_snapshots: oldest first, through i_snap_next
	inode **ss_last;
	int64_t ss_hint_count;	// elements of ss_hint_list, count included
	int64_t *ss_hint_list;	// the newest snapshot's snap_hint_list
	kernel::lock ss_lock;	// "snaplk"
};

// The on-disk block hint list (snap_hint_list) behind a snapshot image:
// element 0 is the number of elements, then ascending logical blocks at
// which the newest snapshot holds a block of its own.
using snap_hint_list = int64_t;

MALLOC_DECLARE(M_UFSMNT);

extern int snapdebug;		// debug.snapdebug
extern int collectsnapstats;	// debug.collectsnapstats
extern int dopersistence;	// debug.dopersistence

// Takes a snapshot of the mounted volume into a new file at path (a kernel
// string); 0 or an errno.
[[nodiscard]] int ffs_snapshot(mount *mp, const char *path);
// Before a device write: copies the block's old contents into every
// snapshot that still needs them. 0 or an errno that fails the write. A
// snapshot whose block map cannot be followed (a damaged disk) is given up
// instead, with a log line and the volume marked for a check.
[[nodiscard]] int ffs_copyonwrite(vnode *devvp, buf *bp);
// Before a block is freed: 0 when the caller frees it; 1 when a snapshot
// took it; an errno when a needed copy could not be made (the space stays
// allocated so that the snapshots stay consistent).
[[nodiscard]] int ffs_snapblkfree(superblock *fs, vnode *devvp, int64_t bno, long size,
    uint32_t inum);
// The last name of a snapshot file is gone: it leaves the superblock list.
void ffs_snapgone(inode *ip);
// Turns a snapshot back into a plain file (vnode locked), handing its
// claimed blocks to the remaining snapshots.
void ffs_snapremove(vnode *vp);
// Links the snapshots the superblock lists (mount and upgrade to
// read-write). A damaged list (a number outside the inodes, one listed
// twice, a hint list the file cannot hold) never stops the system: the
// bad entries are left out with a log line and the volume is marked for a
// check. Always 0.
[[nodiscard]] int ffs_snapshot_mount(mount *mp);
void ffs_snapshot_unmount(mount *mp);

// Whether the device carries snapshots whose copy-on-write must run.
bool ffs_dev_has_snapshots(vnode *devvp);

// Reads device block lbn of a snapshot's volume into bp's data, bypassing
// the buffer cache; the error is also stored in the buffer.
[[nodiscard]] int readblock(vnode *vp, buf *bp, int64_t lbn);

// Shared by creation and maintenance.
namespace snap {
snapshot_set *set_of(vnode *devvp);
// The snapshot's pointer for lbn. For lbn >= 12 *ibpp receives the locked
// indirect buffer holding it (released or written by the caller); for a
// direct pointer *ibpp is null.
[[nodiscard]] int ptr_get(vnode *vp, int64_t lbn, buf **ibpp, int64_t *valp);
// Stores a pointer found by ptr_get: in the dinode, or in the indirect
// buffer, which is written as a delayed write.
void ptr_set(vnode *vp, int64_t lbn, buf *ibp, int64_t val);
// Releases an indirect buffer from ptr_get, if any.
void ptr_release(buf *ibp);
// Links ip's vnode into the device's set (creating it) and makes ss_lock
// its lock; the vnode stays locked. EINVAL when it is already linked.
[[nodiscard]] int link(vnode *devvp, vnode *vp, thread *td);
void unlist_slot(superblock *fs, int slot);
inline int64_t image_blocks(const superblock *fs)
{
	return (fs->fs_total_frags + fs->fs_frags_per_block - 1) / fs->fs_frags_per_block;
}
} // namespace snap

} // namespace kernel
