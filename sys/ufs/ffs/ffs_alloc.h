#pragma once
// Block and fragment allocation, and the cylinder-group access it rests on.
// Unless a comment says otherwise, these are called with the UFS lock held.

#include "sys/buf.h"
#include "ufs/ufs/inode.h"

namespace kernel {

struct ucred;

// An allocator of the probe order: a result of 0 keeps the lock held, any
// other result has released it.
using ffs_allocator_t = int64_t(inode *ip, uint32_t cg, int64_t pref, int size);

// The maps of a group block.
uint8_t *cg_freemap(cylgroup *cgp);
uint8_t *cg_inodemap(cylgroup *cgp);
uint8_t *cg_clustermap(cylgroup *cgp);
int32_t *cg_clustersum(cylgroup *cgp);
// Sets the group's write times to now, before its block is written.
void cg_stamp(cylgroup *cgp);
// Clears group cg's bit in the active-group map, where the volume keeps one.
void cg_clear_active(superblock *fs, uint32_t cg);
// A group block is outside input: its magic, index, rotors and map offsets
// must keep every map inside the size bytes read. 0 or EIO.
// Whether a group's counts could be true of a group of this volume: the
// allocators step them by one or a block, and a count from a damaged disk
// far outside would take them past what they hold.
bool ffs_cg_counts_in_range(const superblock *fs, const cg_summary *cs);
[[nodiscard]] int ffs_cg_check(const superblock *fs, const cylgroup *cgp, int size, uint32_t cg);
// Reads and checks group cg (lock not held): 0 with the buffer, or an error.
[[nodiscard]] int ffs_read_cg(ufsmount *ump, uint32_t cg, buf **bpp);
// An allocator's read of group cg: drops the volume lock (held on entry)
// and reads the group. The group with the lock not held, or nullptr with
// the lock taken again.
[[nodiscard]] cylgroup *ffs_alloc_read_cg(ufsmount *ump, uint32_t cg, buf **bpp);
// The same for the maps a device vnode holds: the volume's (ufsm_devvnode)
// or a snapshot's copy of them (a snapshot's vnode, with its image's
// superblock).
[[nodiscard]] int ffs_read_cg_of(ufsmount *ump, superblock *fs, vnode *devvp, uint32_t cg,
    buf **bpp);

bool ffs_reserve_refuses(superblock *fs, ucred *cred, int64_t frags);
// Releases the lock on return.
[[nodiscard]] int ffs_alloc(inode *ip, int64_t lbn, int64_t bpref, int size, ucred *cred,
    int64_t *bnp);
int64_t ffs_hashalloc(inode *ip, uint32_t cg, int64_t pref, int size, ffs_allocator_t *allocator);
int64_t ffs_alloccg(inode *ip, uint32_t cg, int64_t bpref, int size);
int64_t ffs_alloccgblk(inode *ip, buf *bp, int64_t bpref);
// A run of len whole blocks in group cg, for cluster reallocation.
int64_t ffs_clusteralloc(inode *ip, uint32_t cg, int64_t bpref, int len);
int64_t ffs_mapsearch(superblock *fs, cylgroup *cgp, int64_t bpref, int allocsiz);
void ffs_clusteracct(ufsmount *ump, superblock *fs, cylgroup *cgp, int64_t blkno, int cnt);
int ffs_isfreeblock(const superblock *fs, const uint8_t *cp, int64_t h);
// Whether every fragment of the block at bno is allocated in the maps devvp
// holds (see ffs_read_cg_of); a group that cannot be read counts as in use.
bool ffs_block_in_use(ufsmount *ump, superblock *fs, vnode *devvp, int64_t bno);
int64_t ffs_blkpref_ufs1(inode *ip, int64_t lbn, int indx, const int32_t *bap);
int64_t ffs_blkpref_ufs2(inode *ip, int64_t lbn, int indx, const int64_t *bap);
// Grows the fragment run of lbprev at bprev from osize to nsize bytes, in
// place or elsewhere; releases the lock on return.
[[nodiscard]] int ffs_realloccg(inode *ip, int64_t lbprev, int64_t bprev, int64_t bpref,
    int osize, int nsize, ucred *cred, buf **bpp);
int64_t ffs_fragextend(inode *ip, uint32_t cg, int64_t bprev, int osize, int nsize);
// Takes the UFS lock itself.
void ffs_blkfree(ufsmount *ump, superblock *fs, vnode *devvp, int64_t bno, long size,
    uint32_t inum);
void ffs_fserr(superblock *fs, uint32_t inum, const char *cp);
// Whether a fragment number read from the volume lies on it.
inline bool
ffs_frag_in_volume(const superblock *fs, int64_t bno)
{
	return bno >= 0 && bno < fs->fs_total_frags;
}
// Where a group's metadata starts, from the start of its metadata area:
// its first part, whichever the superblock puts first.
inline int64_t
ffs_group_metadata_first(const superblock *fs)
{
	int64_t first = fs->fs_sb_frag;
	if (fs->fs_cg_frag < first)
		first = fs->fs_cg_frag;
	if (fs->fs_inode_frag < first)
		first = fs->fs_inode_frag;
	return first;
}
// Whether a run of frags fragments from bno overlaps its group's metadata
// (superblock copy, group header, inodes; what comes before the first of
// them is data), which no file may be given: a short run of fragments may
// end just before the superblock copy. The parts are taken in whatever
// order a damaged superblock gives them.
inline bool
ffs_run_in_group_metadata(const superblock *fs, int64_t bno, int64_t frags)
{
	int64_t c = bno / fs->fs_frags_per_cg;
	int64_t first = ffs_group_metadata_first(fs);
	int64_t end = fs->fs_data_frag;
	int64_t header_end = int64_t(fs->fs_cg_frag) + fs->fs_frags_per_block;
	if (header_end > end)
		end = header_end;
	int64_t start = cg_meta_start(fs, c);
	return bno + frags > start + first && bno < start + end;
}
// Whether a whole block lies in its group's metadata, which no file's
// pointer may name: read as an indirect block, its saved copy through the
// device would be the group's own buffer.
inline bool
ffs_frag_in_group_metadata(const superblock *fs, int64_t bno)
{
	return ffs_run_in_group_metadata(fs, bno, fs->fs_frags_per_block);
}
// Moves the blocks of a run of buffers (a cluster_save) to one contiguous
// run; 0 or ENOSPC, the buffers untouched on ENOSPC. Lock not held.
extern int ffs_doreallocblks;
extern int ffs_doasyncfree;
[[nodiscard]] int ffs_reallocblks_ufs1(vnode *vp, cluster_save *buflist);
[[nodiscard]] int ffs_reallocblks_ufs2(vnode *vp, cluster_save *buflist);

} // namespace kernel

namespace kernel {
// Inodes.
[[nodiscard]] int ffs_valloc(vnode *pvp, int mode, ucred *cred, vnode **vpp);
uint32_t ffs_dirpref(inode *pip);
int64_t ffs_nodealloccg(inode *ip, uint32_t cg, int64_t ipref, int mode);
int ffs_vfree(vnode *pvp, uint32_t ino, int mode);
int ffs_freefile(ufsmount *ump, superblock *fs, vnode *devvp, uint32_t ino, int mode);
int ffs_checkfreefile(ufsmount *ump, superblock *fs, uint32_t ino);
// The same in the maps a device vnode holds (see ffs_read_cg_of).
int ffs_checkfreefile(ufsmount *ump, superblock *fs, vnode *devvp, uint32_t ino);
} // namespace kernel
