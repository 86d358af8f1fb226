// Keeping linked snapshots true to their instant: copy-on-write before a
// device block is overwritten, claims of freed blocks, removal, and the
// linking at mount and unlinking at unmount.

#include "ufs/ffs/ffs_snapshot.h"

#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mul_checked.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/ufs_extern.h"

namespace kernel {

int snapdebug;
int dopersistence;
SYSCTL_INT(_debug, OID_AUTO, snapdebug, CTLFLAG_RW, &snapdebug, 0, "");
SYSCTL_INT(_debug, OID_AUTO, dopersistence, CTLFLAG_RW, &dopersistence, 0, "");

namespace snap {

snapshot_set *
set_of(vnode *devvp)
{
	return devvp->v_rdev != nullptr ? static_cast<snapshot_set *>(devvp->v_rdev->si_snapdata)
	    : nullptr;
}

namespace {

// Runs a lookup or allocation with the thread marked as copying for a
// snapshot, so that a nested copy-on-write is caught.
struct cow_mark {
	thread *td = curthread;
	int saved = td->td_pflags & THREAD_COW_ACTIVE;
	cow_mark() { td->td_pflags |= THREAD_COW_ACTIVE; }
	~cow_mark() { td->td_pflags = (td->td_pflags & ~THREAD_COW_ACTIVE) | saved; }
};

// Finds or allocates block lbn of snapshot vp (blocks of fs's size), under
// the mark.
int
snap_balloc(vnode *vp, superblock *fs, int64_t lbn, int flags, buf **bpp)
{
	cow_mark mark;
	return VTOI(vp)->i_mount_rec->ufsm_balloc(vp, lbn_to_offset(fs, lbn), fs->fs_block_size,
	    proc0.p_ucred, flags, bpp);
}

int64_t
ptr_at(inode *ip, buf *ibp, int64_t lbn)
{
	int idx = int((lbn - UFS_NDADDR) % ip->i_super->fs_ptrs_per_block);
	if (I_IS_UFS2(ip))
		return reinterpret_cast<int64_t *>(ibp->b_data)[idx];
	return reinterpret_cast<int32_t *>(ibp->b_data)[idx];
}

} // namespace

int
ptr_get(vnode *vp, int64_t lbn, buf **ibpp, int64_t *valp)
{
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	*ibpp = nullptr;
	if (lbn < UFS_NDADDR) {
		*valp = DIP_direct(ip, int(lbn));
		return 0;
	}
	int error = snap_balloc(vp, fs, lbn, BA_METAONLY, ibpp);
	if (error != 0) {
		*ibpp = nullptr;
		return error;
	}
	*valp = ptr_at(ip, *ibpp, lbn);
	return 0;
}

void
ptr_set(vnode *vp, int64_t lbn, buf *ibp, int64_t val)
{
	inode *ip = VTOI(vp);
	if (ibp == nullptr) {
		DIP_set_direct(ip, int(lbn), val);
		ip->i_state |= INF_CHANGE | INF_UPDATE;
		return;
	}
	int idx = int((lbn - UFS_NDADDR) % ip->i_super->fs_ptrs_per_block);
	if (I_IS_UFS2(ip))
		reinterpret_cast<int64_t *>(ibp->b_data)[idx] = val;
	else
		reinterpret_cast<int32_t *>(ibp->b_data)[idx] = int32_t(val);
	bdwrite(ibp);
}

void
ptr_release(buf *ibp)
{
	if (ibp != nullptr)
		bqrelse(ibp);
}

namespace {

snapshot_set *
set_create()
{
	auto *ss = static_cast<snapshot_set *>(malloc(sizeof(snapshot_set), M_UFSMNT,
	    M_WAITOK | M_ZERO));
	ss->ss_last = &ss->ss_first;
	lockinit(&ss->ss_lock, PVFS, "snaplk", hz / 20 + 1, LK_CANRECURSE | LK_NOSHARE);
	return ss;
}

void
set_destroy(snapshot_set *ss)
{
	lockdestroy(&ss->ss_lock);
	if (ss->ss_hint_list != nullptr)
		free(ss->ss_hint_list, M_UFSMNT);
	free(ss, M_UFSMNT);
}

bool
on_list(snapshot_set *ss, inode *ip)
{
	for (inode *x = ss->ss_first; x != nullptr; x = x->i_snap_next)
		if (x == ip)
			return true;
	return false;
}

void
list_remove(snapshot_set *ss, inode *ip)
{
	*ip->i_snap_prev = ip->i_snap_next;
	if (ip->i_snap_next != nullptr)
		ip->i_snap_next->i_snap_prev = ip->i_snap_prev;
	else
		ss->ss_last = ip->i_snap_prev;
	ip->i_snap_next = nullptr;
	ip->i_snap_prev = nullptr;
}

} // namespace

int
link(vnode *devvp, vnode *vp, thread *td)
{
	inode *ip = VTOI(vp);
	mtx_lock(&devvp->v_interlock);
	snapshot_set *ss = set_of(devvp);
	if (ss == nullptr) {
		// The allocation may sleep: not under the interlock.
		mtx_unlock(&devvp->v_interlock);
		snapshot_set *fresh = set_create();
		mtx_lock(&devvp->v_interlock);
		ss = set_of(devvp);
		if (ss == nullptr) {
			devvp->v_rdev->si_snapdata = fresh;
			ss = fresh;
		} else {
			mtx_unlock(&devvp->v_interlock);
			set_destroy(fresh);
			mtx_lock(&devvp->v_interlock);
		}
	}
	if (on_list(ss, ip) || ip->i_snap_prev != nullptr) {
		mtx_unlock(&devvp->v_interlock);
		return EINVAL;
	}
	mtx_unlock(&devvp->v_interlock);
	// Every linked snapshot shares the one lock: take it, hand over the
	// vnode's own lock's sleepers, then give up the own lock.
	if (vp->v_vnlock != &ss->ss_lock) {
		(void)lockmgr(&ss->ss_lock, LK_EXCLUSIVE, nullptr, td);
		transferlockers(&vp->v_lock, &ss->ss_lock);
		(void)lockmgr(&vp->v_lock, LK_RELEASE, nullptr, td);
		vp->v_vnlock = &ss->ss_lock;
	}
	mtx_lock(&devvp->v_interlock);
	ip->i_snap_next = nullptr;
	ip->i_snap_prev = ss->ss_last;
	*ss->ss_last = ip;
	ss->ss_last = &ip->i_snap_next;
	mtx_unlock(&devvp->v_interlock);
	vp->v_vflag |= VV_SYSTEM;
	return 0;
}

void
unlist_slot(superblock *fs, int slot)
{
	int i = slot;
	for (; i + 1 < FS_MAX_SNAPSHOTS && fs->fs_snapshot_inodes[i + 1] != 0; i++)
		fs->fs_snapshot_inodes[i] = fs->fs_snapshot_inodes[i + 1];
	fs->fs_snapshot_inodes[i] = 0;
}

} // namespace snap

using namespace snap;

bool
ffs_dev_has_snapshots(vnode *devvp)
{
	return (devvp->v_vflag & VV_COPYONWRITE) != 0 && set_of(devvp) != nullptr;
}

int
readblock(vnode *vp, buf *bp, int64_t lbn)
{
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	int64_t offset = int64_t(DEV_BSIZE) * frag_to_sector(fs, blocks_to_frags(fs, lbn));
	int error = ffs_dev_read(ip->i_mount_rec->ufsm_consumer, offset, bp->b_bcount, bp->b_data);
	bp->b_error = error;
	return error;
}

namespace {

// Takes ss_lock in the sleep-fails mode with the device interlock held
// (released on return). The set once the lock is held, or null when the
// set went away (or emptied) while we waited.
snapshot_set *
lock_set_locked(vnode *devvp, thread *td)
{
	for (;;) {
		snapshot_set *ss = set_of(devvp);
		if (ss == nullptr || ss->ss_first == nullptr) {
			mtx_unlock(&devvp->v_interlock);
			return nullptr;
		}
		if (lockmgr(&ss->ss_lock, LK_EXCLUSIVE | LK_SLEEPFAIL | LK_INTERLOCK,
		    &devvp->v_interlock, td) == 0)
			return ss;
		mtx_lock(&devvp->v_interlock);
	}
}

// The snapshot is no longer kept true to its instant: copy-on-write and
// freed-block claims pass it by, and the volume is to be checked, since the
// snapshot file still names the instant it no longer holds. ss_lock held.
void
give_up(inode *ip, int64_t lbn, const char *why)
{
	if (ip->i_state & INF_SNAPGIVENUP)
		return;
	ip->i_state |= INF_SNAPGIVENUP;
	superblock *fs = ip->i_super;
	printf("%s: snapshot %d %s (at lbn %jd) and is no longer kept\n", fs->fs_mount_point,
	    int(ip->i_inum), why, intmax_t(lbn));
	mtx_guard g(&ip->i_mount_rec->ufsm_lock);
	fs->fs_feature_flags |= FSF_NEEDS_FSCK;
	fs->fs_modified = 1;
}

// A lookup or allocation in a snapshot's block map failed with EIO: the
// map names blocks outside the volume or in its metadata, or loops (a
// damaged disk). Failing the write, as for any other error, would fail
// every write to the volume for good, and soft updates could never settle
// the records those writes carry. The snapshot is given up instead.
// Whether the error was such a failure. ss_lock held.
bool
give_up_damaged(inode *ip, int error, int64_t lbn)
{
	if (error != EIO)
		return false;
	give_up(ip, lbn, "has a damaged block map");
	return true;
}

// Copy-on-write found no space for a copy (a full volume, or a damaged
// free map). The buffer layer keeps a failed write dirty and tries it
// again, so every write of that block would fail for good, and the
// unmount would throw away the soft-updates records it carries. The
// snapshot is given up, as a damaged one is. Whether it was. ss_lock held.
bool
give_up_for_copy(inode *ip, int error, int64_t lbn)
{
	if (error != ENOSPC)
		return give_up_damaged(ip, error, lbn);
	give_up(ip, lbn, "has no space left for its copies");
	return true;
}

// Puts back the running-write charge a buffer gave up while its copies
// were made.
void
runningbuf_charge(buf *bp, long charge)
{
	bp->b_runningbufspace = charge;
	runningbufspace += charge;
}

// Writes a copy made for a snapshot: behind, or flushed when persistence
// is asked and the snapshot still has a name. Whether it went behind.
bool
write_copy(buf *bp, vnode *vp)
{
	if (dopersistence && VTOI(vp)->i_eff_links > 0) {
		bawrite(bp);
		(void)ffs_syncvnode(vp, MNT_WAIT);
		return false;
	}
	bawrite(bp);
	return true;
}

// Fills nbp with the old contents of device block lbn: from the copy an
// earlier snapshot of this event got, or read once from the device.
int
fill_copy(vnode *vp, buf *nbp, buf *saved, int64_t lbn)
{
	if (saved != nullptr) {
		bcopy(saved->b_data, nbp->b_data, size_t(nbp->b_bcount));
		return 0;
	}
	int error = readblock(vp, nbp, lbn);
	if (error != 0) {
		// A block that could not be read is kept as zeros.
		bzero(nbp->b_data, size_t(nbp->b_bcount));
		bawrite(nbp);
	}
	return error;
}

} // namespace

int
ffs_copyonwrite(vnode *devvp, buf *bp)
{
	thread *td = curthread;
	vnode *owner = bp->b_vp;
	if (owner != nullptr && owner != devvp && owner->v_data != nullptr &&
	    owner->v_type == VREG && (VTOI(owner)->i_file_flags & FILE_SNAPSHOT))
		return 0;
	if (td->td_pflags & THREAD_COW_ACTIVE)
		panic("ffs_copyonwrite: recursive call");
	mtx_lock(&devvp->v_interlock);
	snapshot_set *ss = set_of(devvp);
	if (ss == nullptr || ss->ss_first == nullptr) {
		mtx_unlock(&devvp->v_interlock);
		return 0;
	}
	superblock *fs = ss->ss_first->i_super;
	int64_t lbn = frags_to_blocks(fs, sector_to_frag(fs, bp->b_blkno));
	// The newest snapshot's own blocks never need a copy.
	int64_t lower = 1, upper = ss->ss_hint_count - 1;
	while (lower <= upper) {
		int64_t mid = (lower + upper) / 2;
		if (ss->ss_hint_list[mid] == lbn) {
			mtx_unlock(&devvp->v_interlock);
			return 0;
		}
		if (ss->ss_hint_list[mid] < lbn)
			lower = mid + 1;
		else
			upper = mid - 1;
	}
	const int exempt = td->td_pflags & TDP_NORUNNINGBUF;
	long charge = bp->b_runningbufspace;
	if (charge != 0)
		runningbufwakeup(bp);
	ss = lock_set_locked(devvp, td);
	if (ss == nullptr) {
		if (charge != 0)
			runningbuf_charge(bp, charge);
		return 0;
	}
	td->td_pflags |= TDP_NORUNNINGBUF;
	int error = 0;
	bool launched = false;
	buf *saved = nullptr;
	vnode *savedvp = nullptr;
	for (inode *ip = ss->ss_first; ip != nullptr; ip = ip->i_snap_next) {
		vnode *vp = ITOV(ip);
		if (vp == owner || (ip->i_state & INF_SNAPGIVENUP))
			continue;
		buf *ibp;
		int64_t ptr;
		if ((error = ptr_get(vp, lbn, &ibp, &ptr)) != 0) {
			if (give_up_for_copy(ip, error, lbn)) {
				error = 0;
				continue;
			}
			break;
		}
		ptr_release(ibp);
		if (ptr != 0)
			continue;
		buf *nbp;
		if ((error = snap_balloc(vp, fs, lbn, 0, &nbp)) != 0) {
			if (give_up_for_copy(ip, error, lbn)) {
				error = 0;
				continue;
			}
			break;
		}
		if (snapdebug) {
			printf("Copyonwrite: snapino %d lbn %jd for ", int(ip->i_inum), intmax_t(lbn));
			if (owner == devvp || owner == nullptr)
				printf("fs metadata");
			else
				printf("inum %d", int(VTOI(owner)->i_inum));
			printf(" lblkno %jd to blkno %jd\n", intmax_t(bp->b_lblkno),
			    intmax_t(nbp->b_blkno));
		}
		if ((error = fill_copy(vp, nbp, saved, lbn)) != 0)
			break;
		if (saved != nullptr) {
			launched |= write_copy(nbp, vp);
			continue;
		}
		saved = nbp;
		savedvp = vp;
	}
	if (saved != nullptr)
		launched |= write_copy(saved, savedvp);
	(void)lockmgr(&ss->ss_lock, LK_RELEASE, nullptr, td);
	td->td_pflags = (td->td_pflags & ~TDP_NORUNNINGBUF) | exempt;
	if (launched && exempt == 0)
		waitrunningbufspace();
	if (charge != 0)
		runningbuf_charge(bp, charge);
	return error;
}

int
ffs_snapblkfree(superblock *fs, vnode *devvp, int64_t bno, long size, uint32_t inum)
{
	thread *td = curthread;
	int64_t lbn = frags_to_blocks(fs, bno);
	mtx_lock(&devvp->v_interlock);
	snapshot_set *ss = lock_set_locked(devvp, td);
	if (ss == nullptr)
		return 0;
	int error = 0;
	bool needed = false;
	buf *saved = nullptr;
	vnode *savedvp = nullptr;
	for (inode *ip = ss->ss_first; ip != nullptr; ip = ip->i_snap_next) {
		vnode *vp = ITOV(ip);
		if (ip->i_state & INF_SNAPGIVENUP)
			continue;
		buf *ibp;
		int64_t ptr;
		if ((error = ptr_get(vp, lbn, &ibp, &ptr)) != 0) {
			if (give_up_damaged(ip, error, lbn)) {
				error = 0;
				continue;
			}
			break;
		}
		if (ptr == SNAP_BLK_SNAP) {
			if (needed) {
				// Only damaged snapshot files disagree so: the block
				// stays allocated and the volume is to be checked.
				ptr_release(ibp);
				printf("snapblkfree: inconsistent block type: snapino %d lbn %jd\n",
				    int(ip->i_inum), intmax_t(lbn));
				mtx_guard g(&ip->i_mount_rec->ufsm_lock);
				fs->fs_feature_flags |= FSF_NEEDS_FSCK;
				fs->fs_modified = 1;
				error = EIO;
				break;
			}
			ptr_set(vp, lbn, ibp, SNAP_BLK_NOCOPY);
			continue;
		}
		if (ptr != 0) {
			ptr_release(ibp);
			continue;
		}
		needed = true;
		if (size == fs->fs_block_size) {
			// The whole block goes to this snapshot as it is.
			if (snapdebug)
				printf("%s %d lbn %jd from inum %d\n", "Grabonremove: snapino",
				    int(ip->i_inum), intmax_t(lbn), int(inum));
			ptr_set(vp, lbn, ibp, bno);
			DIP_set_blocks(ip, DIP_blocks(ip) + uint64_t(size / DEV_BSIZE));
			ip->i_state |= INF_CHANGE | INF_UPDATE;
			(void)lockmgr(&ss->ss_lock, LK_RELEASE, nullptr, td);
			return 1;
		}
		ptr_release(ibp);
		buf *nbp;
		if ((error = snap_balloc(vp, fs, lbn, 0, &nbp)) != 0) {
			if (give_up_damaged(ip, error, lbn)) {
				error = 0;
				continue;
			}
			break;
		}
		if (snapdebug)
			printf("%s%d lbn %jd %s %d size %ld to blkno %jd\n", "Copyonremove: snapino ",
			    int(ip->i_inum), intmax_t(lbn), "for inum", int(inum), size,
			    intmax_t(nbp->b_blkno));
		if ((error = fill_copy(vp, nbp, saved, lbn)) != 0)
			break;
		if (saved != nullptr) {
			(void)write_copy(nbp, vp);
			continue;
		}
		saved = nbp;
		savedvp = vp;
	}
	if (saved != nullptr)
		(void)write_copy(saved, savedvp);
	(void)lockmgr(&ss->ss_lock, LK_RELEASE, nullptr, td);
	return error;
}

void
ffs_snapgone(inode *ip)
{
	ufsmount *ump = ip->i_mount_rec;
	vnode *devvp = ump->ufsm_devvnode;
	bool linked = false;
	{
		mtx_guard g(&devvp->v_interlock);
		snapshot_set *ss = set_of(devvp);
		for (inode *x = ss != nullptr ? ss->ss_first : nullptr; x != nullptr; x = x->i_snap_next)
			if (x == ip)
				linked = true;
	}
	if (linked)
		vrele(ITOV(ip));
	else if (snapdebug)
		printf("ffs_snapgone: lost snapshot vnode %d\n", int(ip->i_inum));
	superblock *fs = ip->i_super;
	mtx_guard g(&ump->ufsm_lock);
	for (int slot = 0; slot < FS_MAX_SNAPSHOTS && fs->fs_snapshot_inodes[slot] != 0; slot++)
		if (fs->fs_snapshot_inodes[slot] == ip->i_inum) {
			unlist_slot(fs, slot);
			break;
		}
}

namespace {

// Offers a claimed block, or clears a marker, of a snapshot going away.
// Whether the pointer changed.
bool
pass_on(inode *ip, vnode *devvp, int64_t lbn, int64_t *ptr)
{
	superblock *fs = ip->i_super;
	if (*ptr == SNAP_BLK_NOCOPY || *ptr == SNAP_BLK_SNAP) {
		*ptr = 0;
		return true;
	}
	if (*ptr != blocks_to_frags(fs, lbn))
		return false;
	if (ffs_snapblkfree(fs, devvp, *ptr, fs->fs_block_size, ip->i_inum) == 0)
		return false;
	*ptr = 0;
	uint64_t sectors = uint64_t(fs->fs_block_size / DEV_BSIZE);
	uint64_t blocks = DIP_blocks(ip);
	DIP_set_blocks(ip, blocks > sectors ? blocks - sectors : 0);
	return true;
}

} // namespace

void
ffs_snapremove(vnode *vp)
{
	thread *td = curthread;
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	vnode *devvp = ip->i_mount_rec->ufsm_devvnode;
	mtx_lock(&devvp->v_interlock);
	snapshot_set *ss = set_of(devvp);
	if (ss != nullptr && on_list(ss, ip)) {
		mtx_unlock(&devvp->v_interlock);
		(void)lockmgr(&vp->v_lock, LK_EXCLUSIVE, nullptr, td);
		mtx_lock(&devvp->v_interlock);
		list_remove(ss, ip);
		vp->v_vnlock = &vp->v_lock;
		mtx_unlock(&devvp->v_interlock);
		(void)lockmgr(&ss->ss_lock, LK_RELEASE, nullptr, td);
		mtx_lock(&devvp->v_interlock);
		if (ss->ss_first == nullptr) {
			devvp->v_rdev->si_snapdata = nullptr;
			devvp->v_vflag &= ~VV_COPYONWRITE;
			mtx_unlock(&devvp->v_interlock);
			(void)lockmgr(&ss->ss_lock, LK_DRAIN, nullptr, td);
			(void)lockmgr(&ss->ss_lock, LK_RELEASE, nullptr, td);
			set_destroy(ss);
		} else {
			mtx_unlock(&devvp->v_interlock);
		}
	} else {
		mtx_unlock(&devvp->v_interlock);
	}
	// Block 0's pointer is never a claim: the superblock's block is the
	// image's own.
	for (int64_t lbn = 1; lbn < UFS_NDADDR; lbn++) {
		int64_t ptr = DIP_direct(ip, int(lbn));
		if (ptr != 0 && pass_on(ip, devvp, lbn, &ptr)) {
			DIP_set_direct(ip, int(lbn), ptr);
			ip->i_state |= INF_CHANGE | INF_UPDATE;
		}
	}
	int64_t nblocks = int64_t((ip->i_size + uint64_t(fs->fs_block_size) - 1) /
	    uint64_t(fs->fs_block_size));
	// Claims lie in the image: past it no pointer can name its own block,
	// and a size from a damaged disk would walk without end.
	if (nblocks > image_blocks(fs))
		nblocks = image_blocks(fs);
	for (int64_t b = UFS_NDADDR; b < nblocks; b += fs->fs_ptrs_per_block) {
		buf *ibp;
		int error = ip->i_mount_rec->ufsm_balloc(vp, lbn_to_offset(fs, b), fs->fs_block_size,
		    proc0.p_ucred, BA_METAONLY, &ibp);
		if (error != 0)
			continue;
		int64_t last = fs->fs_ptrs_per_block;
		if (fs->fs_total_frags - b < last)
			last = fs->fs_total_frags - b;
		for (int64_t i = 0; i < last; i++) {
			int64_t ptr = I_IS_UFS2(ip) ? reinterpret_cast<int64_t *>(ibp->b_data)[i]
			    : reinterpret_cast<int32_t *>(ibp->b_data)[i];
			if (ptr == 0 || !pass_on(ip, devvp, b + i, &ptr))
				continue;
			if (I_IS_UFS2(ip))
				reinterpret_cast<int64_t *>(ibp->b_data)[i] = ptr;
			else
				reinterpret_cast<int32_t *>(ibp->b_data)[i] = int32_t(ptr);
		}
		bawrite(ibp);
	}
	ip->i_file_flags &= ~FILE_SNAPSHOT;
	DIP_set_flags(ip, ip->i_file_flags);
	ip->i_state |= INF_CHANGE | INF_UPDATE;
}

namespace {

// Snapshots whose hint list cannot be believed cannot be kept true: they
// are unlinked (each keeps its file) and the volume is to be checked.
void
unlink_all_damaged(mount *mp)
{
	ffs_snapshot_unmount(mp);
	ufsmount *ump = VFSTOUFS(mp);
	mtx_guard g(&ump->ufsm_lock);
	ump->ufsm_super->fs_feature_flags |= FSF_NEEDS_FSCK;
	ump->ufsm_super->fs_modified = 1;
}

} // namespace

int
ffs_snapshot_mount(mount *mp)
{
	thread *td = curthread;
	ufsmount *ump = VFSTOUFS(mp);
	superblock *fs = ump->ufsm_super;
	vnode *devvp = ump->ufsm_devvnode;
	mp->mnt_stat.f_iosize = uint32_t(fs->fs_block_size);
	const uint32_t ninodes = uint32_t(fs->fs_cg_count) * uint32_t(fs->fs_inodes_per_cg);
	vnode *newest = nullptr;
	int damaged = 0;
	for (int slot = 0; slot < FS_MAX_SNAPSHOTS && fs->fs_snapshot_inodes[slot] != 0;) {
		uint32_t ino = fs->fs_snapshot_inodes[slot];
		// A damaged list: a number outside the inodes, or one listed
		// twice. Left out, and the volume is to be checked.
		bool twice = false;
		for (int k = 0; k < slot; k++)
			twice |= fs->fs_snapshot_inodes[k] == ino;
		if (ino < UFS_ROOTINO || ino >= ninodes || twice) {
			if (twice)
				printf("ffs_snapshot_mount: %d already on list\n", int(ino));
			else
				printf("ffs_snapshot_mount: inode %d out of range\n", int(ino));
			damaged = 1;
			unlist_slot(fs, slot);
			continue;
		}
		vnode *vp;
		if (int error = ffs_vget(mp, ino, LK_EXCLUSIVE, &vp); error != 0) {
			printf("ffs_snapshot_mount: vget failed %d\n", error);
			slot++;
			continue;
		}
		inode *ip = VTOI(vp);
		const char *reason = nullptr;
		if ((ip->i_file_flags & FILE_SNAPSHOT) == 0 || vp->v_type != VREG) {
			reason = "non-snapshot";
		} else if (ip->i_size == uint64_t(lbn_to_offset(fs, image_blocks(fs)))) {
			reason = "old format snapshot";
			(void)ffs_truncate(vp, 0, IOF_NORMAL, proc0.p_ucred, td);
			(void)ffs_syncvnode(vp, MNT_WAIT);
		}
		if (reason != nullptr) {
			printf("ffs_snapshot_mount: %s inode %d\n", reason, int(ino));
			vput(vp);
			unlist_slot(fs, slot);
			continue;
		}
		// A snapshot's last name takes it off the list: a listed one
		// without a name is damage. Linked, the set's reference to it
		// would never be given back (that is its name's).
		if (ip->i_eff_links <= 0) {
			printf("ffs_snapshot_mount: snapshot inode %d has no name\n", int(ino));
			damaged = 1;
			vput(vp);
			unlist_slot(fs, slot);
			continue;
		}
		if (link(devvp, vp, td) != 0) {
			printf("ffs_snapshot_mount: %d already on list\n", int(ino));
			damaged = 1;
			vput(vp);
			unlist_slot(fs, slot);
			continue;
		}
		VOP_UNLOCK_VP(vp, td);
		newest = vp;
		slot++;
	}
	if (damaged) {
		mtx_guard g(&ump->ufsm_lock);
		fs->fs_feature_flags |= FSF_NEEDS_FSCK;
		fs->fs_modified = 1;
	}
	if (newest == nullptr)
		return 0;
	// The newest snapshot's hint list, checked against the file that
	// holds it before it is believed.
	(void)vn_lock(newest, LK_EXCLUSIVE | LK_RETRY, td);
	inode *nip = VTOI(newest);
	const int64_t at = lbn_to_offset(fs, image_blocks(fs));
	int64_t count = 0;
	int error = vn_rdwr(UIO_READ, newest, &count, sizeof(count), at, UIO_SYSSPACE,
	    IO_UNIT | IO_NODELOCKED, proc0.p_ucred, nullptr, nullptr, td);
	if (error != 0) {
		printf("ffs_snapshot_mount: read_1 failed %d\n", error);
		VOP_UNLOCK_VP(newest, td);
		unlink_all_damaged(mp);
		return 0;
	}
	// The list holds its own count and then distinct blocks of the image,
	// and is read in one transfer.
	int64_t bytes = 0;
	if (count < 1 || uint64_t(count) > (nip->i_size - uint64_t(at)) / 8 ||
	    count > image_blocks(fs) + 1 || !mul_checked(count, int64_t(sizeof(int64_t)), &bytes) ||
	    bytes > INT32_MAX_UFS) {
		printf("ffs_snapshot_mount: hint list of %jd elements in inode %d\n",
		    intmax_t(count), int(nip->i_inum));
		VOP_UNLOCK_VP(newest, td);
		unlink_all_damaged(mp);
		return 0;
	}
	auto *list = static_cast<int64_t *>(malloc(u_long(bytes), M_UFSMNT, M_WAITOK));
	error = vn_rdwr(UIO_READ, newest, list, int(bytes), at, UIO_SYSSPACE,
	    IO_UNIT | IO_NODELOCKED, proc0.p_ucred, nullptr, nullptr, td);
	VOP_UNLOCK_VP(newest, td);
	if (error != 0) {
		printf("ffs_snapshot_mount: read_2 failed %d\n", error);
		free(list, M_UFSMNT);
		unlink_all_damaged(mp);
		return 0;
	}
	mtx_lock(&devvp->v_interlock);
	snapshot_set *ss = set_of(devvp);
	int64_t *old = ss->ss_hint_list;
	ss->ss_hint_list = list;
	ss->ss_hint_count = count;
	devvp->v_vflag |= VV_COPYONWRITE;
	mtx_unlock(&devvp->v_interlock);
	if (old != nullptr)
		free(old, M_UFSMNT);
	return 0;
}

void
ffs_snapshot_unmount(mount *mp)
{
	vnode *devvp = VFSTOUFS(mp)->ufsm_devvnode;
	mtx_lock(&devvp->v_interlock);
	snapshot_set *ss = set_of(devvp);
	if (ss == nullptr) {
		devvp->v_vflag &= ~VV_COPYONWRITE;
		mtx_unlock(&devvp->v_interlock);
		return;
	}
	while (ss->ss_first != nullptr) {
		inode *ip = ss->ss_first;
		vnode *vp = ITOV(ip);
		vp->v_vnlock = &vp->v_lock;
		list_remove(ss, ip);
		if (ip->i_eff_links > 0) {
			mtx_unlock(&devvp->v_interlock);
			vrele(vp);
			mtx_lock(&devvp->v_interlock);
		}
	}
	devvp->v_rdev->si_snapdata = nullptr;
	devvp->v_vflag &= ~VV_COPYONWRITE;
	mtx_unlock(&devvp->v_interlock);
	set_destroy(ss);
}

} // namespace kernel
