// Taking a snapshot: the image is preallocated and every group's maps are
// copied while the volume is live; then writes are suspended, only the
// groups that changed meanwhile are copied again, open files with no name
// are taken out of the image, the snapshot is linked into the device's set
// and writes resume. Older snapshots and the new one's own blocks are then
// taken out of the image, and the new one's hint list is written behind
// the image.

#include "ufs/ffs/ffs_snapshot.h"

#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/ufs_extern.h"

namespace kernel {

// Builds a file in which logical block n stands for block n of the volume: a pointer of 0 means
// not copied yet, SNAP_BLK_NOCOPY nothing to save, SNAP_BLK_SNAP a block of a snapshot.
// ffs_snapshot creates it and runs preallocate and take_image, which share a snapshot_job.
// cgaccount sets a group's bit in fs_active_map as it copies it, and the second pass copies only
// groups whose bit is clear. The expunge functions walk a file's blocks and run an accounting
// function on them. The image's superblock and summaries are private copies, written out near the
// end.
int collectsnapstats;
SYSCTL_INT(_debug, OID_AUTO, collectsnapstats, CTLFLAG_RW, &collectsnapstats, 0, "");

using namespace snap;

namespace {

ucred *
kcred()
{
	return proc0.p_ucred;
}

template <typename T> struct dinode_of;
template <> struct dinode_of<int32_t> { using type = ffs1_dinode; };
template <> struct dinode_of<int64_t> { using type = ffs2_dinode; };

// The write cursor into a hint list being collected (i_snap_blocks).
struct hint_cursor {
	int64_t *next;
	int64_t *end;
};

// What expunge and indiracct run over each array of block pointers. lblkno is the logical block of
// the first pointer, or -1 when the pointers name indirect blocks; T is the pointer's width on
// disk.
template <typename T>
using acct_t = int(vnode *vp, T *oldblkp, T *lastblkp, superblock *fs, int64_t lblkno,
    int expungetype);

// Marks a file's blocks in the snapshot being built with the expunge type.
template <typename T>
int
snapacct(vnode *vp, T *oldblkp, T *lastblkp, superblock *fs, int64_t, int expungetype)
{
	inode *ip = VTOI(vp);
	for (; oldblkp < lastblkp; oldblkp++) {
		int64_t blkno = *oldblkp;
		if (blkno == 0 || blkno == SNAP_BLK_NOCOPY || blkno == SNAP_BLK_SNAP)
			continue;
		// The pointer comes from the volume: one outside it names no
		// block of the image.
		if (!ffs_frag_in_volume(fs, blkno)) {
			printf("ffs_snapshot: snapino %d: block %jd outside the volume\n",
			    int(ip->i_inum), intmax_t(blkno));
			return EIO;
		}
		// A volume fragment maps to the image block at the same place: with 8 fragments a block,
		// fragment 803 gives block 100.
		int64_t lbn = frags_to_blocks(fs, blkno);
		buf *ibp;
		int64_t ptr;
		if (int error = ptr_get(vp, lbn, &ibp, &ptr); error != 0)
			return error;
		// An older snapshot may hold blocks it was given after this image's maps were copied; they
		// are free in the image and stay marked so.
		if (expungetype == SNAP_BLK_SNAP && ptr == SNAP_BLK_NOCOPY) {
			ptr_release(ibp);
			continue;
		}
		if (ptr != 0) {
			// Two files claim one block: a damaged volume, not ours to
			// stop the system for.
			ptr_release(ibp);
			printf("%s: snapino %d lbn %jd\n",
			    sizeof(T) == 4 ? "snapacct_ufs1: bad block" : "snapacct_ufs2: bad block",
			    int(ip->i_inum), intmax_t(lbn));
			return EIO;
		}
		ptr_set(vp, lbn, ibp, expungetype);
	}
	return 0;
}

// Gives a file's blocks back to the image's maps; for the new snapshot
// itself also collects the logical numbers of its own data blocks.
template <typename T>
int
mapacct(vnode *vp, T *oldblkp, T *lastblkp, superblock *fs, int64_t lblkno, int expungetype)
{
	inode *ip = VTOI(vp);
	// Fixed before the loop, because lblkno is counted up even when it starts at -1.
	const bool listing = lblkno != -1;
	auto *cursor = static_cast<hint_cursor *>(ip->i_snap_blocks);
	for (; oldblkp < lastblkp; oldblkp++, lblkno++) {
		int64_t blkno = *oldblkp;
		if (blkno == 0 || blkno == SNAP_BLK_NOCOPY)
			continue;
		if (listing && expungetype == SNAP_BLK_SNAP && blkno != SNAP_BLK_SNAP &&
		    cursor != nullptr) {
			if (cursor->next >= cursor->end)
				panic("ffs_snapshot: list too small");
			*cursor->next++ = lblkno;
		}
		// The marker is no address: the block meant is the one at the file's own logical number,
		// so logical block 100 frees fragment 800 with 8 a block.
		if (blkno == SNAP_BLK_SNAP)
			blkno = blocks_to_frags(fs, lblkno);
		// Passing the snapshot's vnode as the device makes ffs_blkfree change the image's group
		// maps, not the live ones.
		ffs_blkfree(ip->i_mount_rec, fs, vp, blkno, fs->fs_block_size, ip->i_inum);
	}
	return 0;
}

// snapacct goes first since it refuses pointers outside the volume; mapacct hands its pointers to
// ffs_blkfree without that test.
template <typename T>
int
fullacct(vnode *vp, T *oldblkp, T *lastblkp, superblock *fs, int64_t lblkno, int expungetype)
{
	int error = snapacct<T>(vp, oldblkp, lastblkp, fs, lblkno, expungetype);
	if (error != 0)
		return error;
	return mapacct<T>(vp, oldblkp, lastblkp, fs, lblkno, expungetype);
}

// One indirect block of the file being taken out of the image, and the
// levels below it.
template <typename T>
int
indiracct(vnode *snapvp, vnode *cancelvp, int level, int64_t blkno, int64_t lbn, int64_t rlbn,
    int64_t remblks, int64_t blksperindir, superblock *fs, acct_t<T> *acctfunc, int expungetype)
{
	const char *name = sizeof(T) == 4 ? "indiracct_ufs1" : "indiracct_ufs2";
	if (blkno == 0) {
		if (expungetype == SNAP_BLK_NOCOPY)
			return 0;
		// A snapshot file always has every indirect block of its image.
		printf("%s: missing indir, snapino %d\n", name, int(VTOI(cancelvp)->i_inum));
		return EIO;
	}
	if (!ffs_frag_in_volume(fs, blkno)) {
		printf("%s: indirect block %jd outside the volume\n", name, intmax_t(blkno));
		return EIO;
	}
	path_entry indirs[UFS_NIADDR + 2];
	int num;
	if (int error = ufs_getlbns(cancelvp, rlbn, indirs, &num); error != 0)
		return error;
	if (num < 2 || lbn != indirs[num - 1 - level].pe_lbn)
		panic("%s: botched params", name);
	// blkno is already known, so the buffer is mapped by hand. It is read only if it is neither
	// cached nor dirty; a dirty one is newer than the disk.
	buf *bp = getblk(cancelvp, lbn, fs->fs_block_size, 0, 0, 0);
	bp->b_blkno = frag_to_sector(fs, blkno);
	if ((bp->b_flags & (B_CACHE | B_DELWRI)) == 0) {
		if (int error = readblock(cancelvp, bp, frags_to_blocks(fs, blkno)); error != 0) {
			brelse(bp);
			return error;
		}
	}
	const int64_t nptrs = fs->fs_ptrs_per_block;
	// A private copy, so that the buffer is not held while the accounting and the recursion take
	// others.
	auto *bap = static_cast<T *>(malloc(size_t(fs->fs_block_size), M_DEVBUF, M_WAITOK));
	bcopy(bp->b_data, bap, size_t(fs->fs_block_size));
	bqrelse(bp);
	// Pointers needed to cover the blocks left, rounded up: 5000 blocks at 2048 a pointer need 3.
	int64_t last = (remblks + blksperindir - 1) / blksperindir;
	if (last > nptrs)
		last = nptrs;
	int error = acctfunc(snapvp, bap, bap + last, fs, level == 0 ? rlbn : -1, expungetype);
	if (error == 0 && level > 0) {
		// Steps through the children in the negative numbering of indirect blocks. With 2048
		// pointers a block the double indirect block is -2061 and rlbn 2060; its first child is
		// -2060 and the next -4108, each the negative of the first data block it maps.
		int64_t subblksperindir = blksperindir / nptrs;
		lbn++;
		for (int64_t i = 0; i < last; i++) {
			error = indiracct<T>(snapvp, cancelvp, level - 1, bap[i], lbn, rlbn, remblks,
			    subblksperindir, fs, acctfunc, expungetype);
			if (error != 0)
				break;
			rlbn += blksperindir;
			lbn -= blksperindir;
			remblks -= blksperindir;
		}
	}
	free(bap, M_DEVBUF);
	return error;
}

// Takes one file out of the image and accounts for all its blocks.
template <typename T>
int
expunge(vnode *snapvp, inode *cancelip, superblock *fs, acct_t<T> *acctfunc, int expungetype)
{
	using dinode = typename dinode_of<T>::type;
	inode *ip = VTOI(snapvp);
	int64_t lbn = frags_to_blocks(fs, ino_to_frag(fs, cancelip->i_inum));
	buf *ibp;
	int64_t ptr;
	if (int error = ptr_get(snapvp, lbn, &ibp, &ptr); error != 0)
		return error;
	ptr_release(ibp);
	buf *bp;
	int error;
	// A non-zero pointer means the image has its own copy of this inode block, which is read
	// through the snapshot; otherwise a block is allocated and filled before the dinode in it is
	// changed.
	if (ptr != 0) {
		if ((error = bread(snapvp, lbn, fs->fs_block_size, kcred(), &bp)) != 0) {
			brelse(bp);
			return error;
		}
	} else {
		error = ip->i_mount_rec->ufsm_balloc(snapvp, lbn_to_offset(fs, lbn), fs->fs_block_size,
		    kcred(), 0, &bp);
		if (error != 0)
			return error;
		if ((error = readblock(snapvp, bp, lbn)) != 0) {
			brelse(bp);
			return error;
		}
	}
	auto *dip = reinterpret_cast<dinode *>(bp->b_data) + ino_in_block(fs, cancelip->i_inum);
	// A file with no name becomes a free inode in the image; an expunged snapshot keeps its mode
	// and turns into an empty ordinary file.
	if (expungetype == SNAP_BLK_NOCOPY)
		dip->dn_mode = 0;
	dip->dn_size = 0;
	dip->dn_blocks = 0;
	dip->dn_flags &= ~uint32_t(FILE_SNAPSHOT);
	bzero(dip->dn_direct, sizeof(dip->dn_direct));
	bzero(dip->dn_indirect, sizeof(dip->dn_indirect));
	bdwrite(bp);
	// The file's blocks, from its in-core dinode.
	auto *cdip = static_cast<dinode *>(cancelip->i_dinode.any);
	if ((error = acctfunc(snapvp, &cdip->dn_direct[0], &cdip->dn_direct[UFS_NDADDR], fs, 0,
	    expungetype)) != 0)
		return error;
	if ((error = acctfunc(snapvp, &cdip->dn_indirect[0], &cdip->dn_indirect[UFS_NIADDR], fs,
	    -1, expungetype)) != 0)
		return error;
	// indlbn and rlbn start at -12 and 12 for the single indirect block; with 2048 pointers a
	// block the next round has -12 - 2049 = -2061 and 2060. remblks is what lies past the direct
	// blocks, so a file of 12 blocks or fewer skips the loop.
	int64_t blksperindir = 1;
	int64_t indlbn = -UFS_NDADDR;
	int64_t rlbn = UFS_NDADDR;
	int64_t remblks = int64_t((cancelip->i_size + uint64_t(fs->fs_block_size) - 1) /
	    uint64_t(fs->fs_block_size)) - UFS_NDADDR;
	for (int i = 0; remblks > 0 && i < UFS_NIADDR; i++) {
		error = indiracct<T>(snapvp, ITOV(cancelip), i, cdip->dn_indirect[i], indlbn, rlbn,
		    remblks, blksperindir, fs, acctfunc, expungetype);
		if (error != 0)
			return error;
		blksperindir *= fs->fs_ptrs_per_block;
		indlbn -= blksperindir + 1;
		remblks -= blksperindir;
		rlbn += blksperindir;
	}
	return 0;
}

} // namespace

// The named forms of the two variants.
int snapacct_ufs1(vnode *vp, int32_t *b, int32_t *e, superblock *fs, int64_t l, int t)
{ return snapacct<int32_t>(vp, b, e, fs, l, t); }
int snapacct_ufs2(vnode *vp, int64_t *b, int64_t *e, superblock *fs, int64_t l, int t)
{ return snapacct<int64_t>(vp, b, e, fs, l, t); }
int mapacct_ufs1(vnode *vp, int32_t *b, int32_t *e, superblock *fs, int64_t l, int t)
{ return mapacct<int32_t>(vp, b, e, fs, l, t); }
int mapacct_ufs2(vnode *vp, int64_t *b, int64_t *e, superblock *fs, int64_t l, int t)
{ return mapacct<int64_t>(vp, b, e, fs, l, t); }
int fullacct_ufs1(vnode *vp, int32_t *b, int32_t *e, superblock *fs, int64_t l, int t)
{ return fullacct<int32_t>(vp, b, e, fs, l, t); }
int fullacct_ufs2(vnode *vp, int64_t *b, int64_t *e, superblock *fs, int64_t l, int t)
{ return fullacct<int64_t>(vp, b, e, fs, l, t); }

namespace {

// snap serves older snapshots, map the new snapshot itself, and full the open files with no name.
enum class acct_kind { snap, map, full };

int
expunge_any(vnode *snapvp, inode *cancelip, superblock *fs, acct_kind kind, int expungetype)
{
	if (I_IS_UFS2(VTOI(snapvp))) {
		acct_t<int64_t> *f = kind == acct_kind::snap ? snapacct_ufs2 :
		    kind == acct_kind::map ? mapacct_ufs2 : fullacct_ufs2;
		return expunge<int64_t>(snapvp, cancelip, fs, f, expungetype);
	}
	acct_t<int32_t> *f = kind == acct_kind::snap ? snapacct_ufs1 :
	    kind == acct_kind::map ? mapacct_ufs1 : fullacct_ufs1;
	return expunge<int32_t>(snapvp, cancelip, fs, f, expungetype);
}

// The pointer rule of one image block of a group being copied.
template <typename T>
void
cg_rule(superblock *fs, const uint8_t *freemap, int64_t i, T *ptr, int passno, bool direct)
{
	// A block wholly free in the copied map has nothing to save. One marked so in pass 1 but in
	// use by pass 2 was allocated in between, so its pointer goes back to 0 and the block is saved
	// before it changes. In pass 1 no such mark is expected.
	if (ffs_isblock(fs, freemap, i)) {
		*ptr = T(SNAP_BLK_NOCOPY);
	} else if (*ptr == T(SNAP_BLK_NOCOPY)) {
		if (passno == 2)
			*ptr = 0;
		else
			panic(direct ? "ffs_snapshot: lost direct block" :
			    "ffs_snapshot: lost indirect block");
	}
}

template <typename T>
int
cgaccount_pointers(uint32_t cg, vnode *vp, cylgroup *cgp, int passno)
{
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	const uint8_t *freemap = cg_freemap(cgp);
	int64_t numblks = image_blocks(fs);
	int64_t len = (fs->fs_frags_per_cg + fs->fs_frags_per_block - 1) / fs->fs_frags_per_block;
	int64_t base = cg_first_frag(fs, cg) / fs->fs_frags_per_block;
	// Leaves out the image's last block, which preallocate has filled already: base 5000 and len
	// 1000 in an image of 5500 blocks give 499, up to block 5498.
	if (base + len >= numblks)
		len = numblks - base - 1;
	int64_t loc = 0;
	if (base < UFS_NDADDR) {
		for (; loc < UFS_NDADDR && loc < len; loc++) {
			T v = T(DIP_direct(ip, int(loc)));
			cg_rule<T>(fs, freemap, loc, &v, passno, true);
			DIP_set_direct(ip, int(loc), v);
		}
	}
	if (loc >= len)
		return 0;
	buf *ibp;
	int error = ip->i_mount_rec->ufsm_balloc(vp, lbn_to_offset(fs, base + loc), fs->fs_block_size,
	    kcred(), BA_METAONLY, &ibp);
	if (error != 0)
		return error;
	// The slot in the indirect block: block 5000 with 2048 pointers a block is (5000 - 12) % 2048
	// = 892. When the slots run out, the loop writes this block and fetches the next.
	int64_t indiroff = (base + loc - UFS_NDADDR) % fs->fs_ptrs_per_block;
	for (; loc < len; loc++, indiroff++) {
		if (indiroff >= fs->fs_ptrs_per_block) {
			// Pass 2 runs with the mount suspended, and the flag marks this write as one allowed
			// through.
			if (passno == 2)
				ibp->b_flags |= B_VALIDSUSPWRT;
			bawrite(ibp);
			error = ip->i_mount_rec->ufsm_balloc(vp, lbn_to_offset(fs, base + loc),
			    fs->fs_block_size, kcred(), BA_METAONLY, &ibp);
			if (error != 0)
				return error;
			indiroff = 0;
		}
		cg_rule<T>(fs, freemap, loc, reinterpret_cast<T *>(ibp->b_data) + indiroff, passno,
		    false);
	}
	if (passno == 2)
		ibp->b_flags |= B_VALIDSUSPWRT;
	bdwrite(ibp);
	return 0;
}

} // namespace

// Copies group cg's block into the snapshot's buffer for it and marks the
// group's free blocks in the snapshot.
int
cgaccount(uint32_t cg, vnode *vp, buf *nbp, int passno)
{
	inode *ip = VTOI(vp);
	ufsmount *ump = ip->i_mount_rec;
	superblock *fs = ip->i_super;
	buf *bp;
	if (int error = ffs_read_cg(ump, cg, &bp); error != 0)
		return error;
	{
		// The bit is set while the group's buffer is held. A change to the group needs the same
		// buffer, so it comes either before the copy and is in it, or after the bit and clears it
		// again.
		mtx_guard g(&ump->ufsm_lock);
		if (fs->fs_active_map != nullptr)
			fs->fs_active_map[cg / 8] |= uint8_t(1u << (cg % 8));
	}
	bcopy(bp->b_data, nbp->b_data, size_t(fs->fs_cg_size));
	// Clears what the buffer held behind the group, so that no stale bytes go into the image.
	if (fs->fs_cg_size < fs->fs_block_size)
		bzero(nbp->b_data + fs->fs_cg_size, size_t(fs->fs_block_size - fs->fs_cg_size));
	brelse(bp);
	if (passno == 2)
		nbp->b_flags |= B_VALIDSUSPWRT;
	auto *cgp = reinterpret_cast<cylgroup *>(nbp->b_data);
	if (I_IS_UFS2(ip))
		return cgaccount_pointers<int64_t>(cg, vp, cgp, passno);
	return cgaccount_pointers<int32_t>(cg, vp, cgp, passno);
}

int expunge_ufs1(vnode *snapvp, inode *cancelip, superblock *fs, acct_t<int32_t> *f, int type)
{ return expunge<int32_t>(snapvp, cancelip, fs, f, type); }
int expunge_ufs2(vnode *snapvp, inode *cancelip, superblock *fs, acct_t<int64_t> *f, int type)
{ return expunge<int64_t>(snapvp, cancelip, fs, f, type); }

// Runs the inactivations owed by vnodes whose last use ended while the
// mount was suspended.
void
process_deferred_inactive(mount *mp)
{
	thread *td = curthread;
	mount *wmp = mp;
	(void)vn_start_secondary_write(nullptr, &wmp, V_WAIT);
	vnode *mvp;
loop:
	mtx_lock(&mp->mnt_mtx);
	for (vnode *vp = __mnt_vnode_first(&mvp, mp); vp != nullptr; vp = __mnt_vnode_next(&mvp, mp)) {
		mtx_lock(&vp->v_interlock);
		if (vp->v_type == VNON || (vp->v_iflag & VI_DOOMED) || vp->v_usecount > 0 ||
		    (vp->v_iflag & VI_INACTPENDING) == 0) {
			mtx_unlock(&vp->v_interlock);
			continue;
		}
		vholdl(vp);
		mtx_unlock(&mp->mnt_mtx);
		// vn_lock may sleep, so mnt_mtx is dropped and the hold keeps the vnode from being freed.
		// ENOENT means the vnode is gone and the walk goes on; after another failure the marker is
		// freed and the walk starts over.
		if (int error = vn_lock(vp, LK_EXCLUSIVE | LK_INTERLOCK, td); error != 0) {
			vdrop(vp);
			mtx_lock(&mp->mnt_mtx);
			if (error == ENOENT)
				continue;
			__mnt_vnode_markerfree(&mvp, mp);
			mtx_unlock(&mp->mnt_mtx);
			goto loop;
		}
		mtx_lock(&vp->v_interlock);
		// Checked again, since another thread may have taken or inactivated the vnode during the
		// wait for its lock.
		if ((vp->v_iflag & VI_INACTPENDING) != 0 && vp->v_usecount == 0)
			vinactive(vp, td);
		mtx_unlock(&vp->v_interlock);
		VOP_UNLOCK_VP(vp, td);
		vdrop(vp);
		mtx_lock(&mp->mnt_mtx);
	}
	mtx_unlock(&mp->mnt_mtx);
	vn_finished_secondary_write(wmp);
}

namespace {

// The state of one creation, so that every exit runs the same clean-up.
struct snapshot_job {
	mount *mp;
	ufsmount *ump;
	superblock *fs;
	vnode *devvp;
	thread *td;
	// Index in fs_snapshot_inodes; -1 until a free one is found.
	int slot = -1;
	nameidata nd{};
	vnode *vp = nullptr;
	inode *ip = nullptr;
	mount *wrtmp = nullptr;
	int64_t numblks = 0;
	// Entries to allow for in the hint list, raised by one for each nameless file taken out.
	int64_t snaplistsize = 0;
	buf *sbp = nullptr;		// the image superblock's buffer
	superblock *copy_fs = nullptr;
	char *space = nullptr;		// the image's summary area
	int64_t space_bytes = 0;
	long redo = 0;
	timespec start{};
	bool suspended = false;
	// Set once the slot holds the inode number, so that unlist knows there is something to undo.
	bool listed = false;
};

int64_t
summary_blocks(const superblock *fs)
{
	return (int64_t(fs->fs_summary_size) + fs->fs_block_size - 1) / fs->fs_block_size;
}

int
alloc_block(snapshot_job &j, int64_t lbn, int size, ucred *cred, int flags, buf **bpp)
{
	return j.ump->ufsm_balloc(j.vp, lbn_to_offset(j.fs, lbn), size, cred, flags, bpp);
}

// Steps 6 to 10: the image preallocated and every group copied live.
int
preallocate(snapshot_job &j)
{
	superblock *fs = j.fs;
	buf *bp;
	int error = alloc_block(j, j.numblks - 1, fs->fs_block_size, kcred(), BA_FILLBUF, &bp);
	if (error != 0)
		return error;
	DIP_set_size(j.ip, uint64_t(lbn_to_offset(fs, j.numblks)));
	j.ip->i_state |= INF_CHANGE | INF_UPDATE;
	if ((error = readblock(j.vp, bp, j.numblks - 1)) != 0) {
		brelse(bp);
		return error;
	}
	bawrite(bp);
	// Makes all indirect blocks now, one for every fs_ptrs_per_block blocks from UFS_NDADDR on;
	// indiracct takes a missing one in a snapshot as an error.
	for (int64_t b = UFS_NDADDR; b < j.numblks; b += fs->fs_ptrs_per_block) {
		if ((error = alloc_block(j, b, fs->fs_block_size, j.td->td_ucred, BA_METAONLY,
		    &bp)) != 0)
			return error;
		bawrite(bp);
	}
	// The superblock, summary and group blocks are only given space here; capture_superblock,
	// finish_image and cgaccount fill them later.
	if ((error = j.ump->ufsm_balloc(j.vp, fs->fs_sblockloc, fs->fs_sb_size, kcred(), 0,
	    &bp)) != 0)
		return error;
	bawrite(bp);
	int64_t sumlbn = frags_to_blocks(fs, fs->fs_summary_frag);
	for (int64_t i = 0; i < summary_blocks(fs); i++) {
		if ((error = alloc_block(j, sumlbn + i, fs->fs_block_size, kcred(), 0, &bp)) != 0)
			return error;
		bawrite(bp);
	}
	for (int64_t cg = 0; cg < fs->fs_cg_count; cg++) {
		if ((error = alloc_block(j, frags_to_blocks(fs, cg_header_frag(fs, cg)),
		    fs->fs_block_size, kcred(), 0, &bp)) != 0)
			return error;
		bawrite(bp);
	}
	// One bit a group, in whole 32-bit words: 100 groups take 16 bytes. The zeroed map is
	// installed before the first copy, so that a change made while the copying runs is noted.
	size_t mapbytes = ((size_t(fs->fs_cg_count) + 31) / 32) * 4;
	auto *map = static_cast<uint8_t *>(malloc(mapbytes, M_DEVBUF, M_WAITOK | M_ZERO));
	{
		mtx_guard g(&j.ump->ufsm_lock);
		fs->fs_active_map = map;
	}
	for (uint32_t cg = 0; cg < uint32_t(fs->fs_cg_count); cg++) {
		if ((error = alloc_block(j, frags_to_blocks(fs, cg_header_frag(fs, cg)),
		    fs->fs_block_size, kcred(), 0, &bp)) != 0)
			return error;
		if ((error = cgaccount(cg, j.vp, bp, 1)) != 0) {
			brelse(bp);
			return error;
		}
		bawrite(bp);
	}
	return 0;
}

// Step 13: ends with the mount suspended and the snapshot locked again.
int
suspend(snapshot_job &j)
{
	for (;;) {
		// The thread's own write must end first, or the suspension would wait for it. If the mount
		// is no longer suspended when looked at, the loop tries again. On failure the write is
		// reopened and the vnode locked, as the caller's clean-up expects.
		vn_finished_write(j.wrtmp);
		if (int error = vfs_write_suspend(j.mp); error != 0) {
			(void)vn_start_write(nullptr, &j.wrtmp, V_WAIT);
			(void)vn_lock(j.vp, LK_EXCLUSIVE | LK_RETRY, j.td);
			return error;
		}
		if (j.mp->mnt_kern_flag & MNTK_SUSPENDED)
			break;
		(void)vn_start_write(nullptr, &j.wrtmp, V_WAIT);
	}
	j.suspended = true;
	(void)vn_lock(j.vp, LK_EXCLUSIVE | LK_RETRY, j.td);
	if (collectsnapstats)
		nanotime(&j.start);
	return 0;
}

// Steps 15 and 16: the image's superblock and its own summary area.
int
capture_superblock(snapshot_job &j)
{
	superblock *fs = j.fs;
	int error = bread(j.vp, lbn_of_offset(fs, fs->fs_sblockloc), fs->fs_block_size, kcred(),
	    &j.sbp);
	if (error != 0) {
		brelse(j.sbp);
		j.sbp = nullptr;
		return error;
	}
	int64_t loc = offset_in_block(fs, fs->fs_sblockloc);
	j.copy_fs = reinterpret_cast<superblock *>(j.sbp->b_data + loc);
	bcopy(fs, j.copy_fs, size_t(fs->fs_sb_size));
	// The image claims no better state than the live volume: with either flag set, fs_clean_flag
	// stays as copied.
	if ((fs->fs_feature_flags & (FSF_UNCLEAN | FSF_NEEDS_FSCK)) == 0)
		j.copy_fs->fs_clean_flag = 1;
	int64_t size = fs->fs_block_size < SBLOCKSIZE ? fs->fs_block_size : SBLOCKSIZE;
	if (fs->fs_sb_size < size && loc + size <= fs->fs_block_size)
		bzero(reinterpret_cast<char *>(j.copy_fs) + fs->fs_sb_size,
		    size_t(size - fs->fs_sb_size));
	int64_t areabytes = round_up_block(fs, fs->fs_summary_size);
	j.space_bytes = areabytes + (fs->fs_cluster_summary_size > 0 ? 4 * int64_t(fs->fs_cg_count) : 0);
	j.space = static_cast<char *>(malloc(size_t(j.space_bytes), M_UFSMNT, M_WAITOK | M_ZERO));
	// The copy gets its own summary area, since expunging files changes these counts and must not
	// touch the live ones.
	j.copy_fs->fs_summaries = reinterpret_cast<cg_summary *>(j.space);
	bcopy(fs->fs_summaries, j.space, size_t(fs->fs_summary_size));
	// The rest of the area's last block keeps what the device holds there,
	// at the place it has there.
	int64_t sumfrags = (fs->fs_summary_size + fs->fs_frag_size - 1) / fs->fs_frag_size;
	int64_t first = fs->fs_summary_frag + sumfrags;
	int64_t rest = frag_in_block(fs, first) != 0 ? fs->fs_frags_per_block - frag_in_block(fs, first) : 0;
	if (rest > 0) {
		buf *bp;
		error = bread(j.devvp, frag_to_sector(fs, first), int(rest * fs->fs_frag_size), kcred(),
		    &bp);
		if (error != 0) {
			brelse(bp);
			return error;
		}
		bcopy(bp->b_data, j.space + sumfrags * fs->fs_frag_size, size_t(rest * fs->fs_frag_size));
		// This buffer covers only part of a block, so it is thrown away rather than left in the
		// cache.
		bp->b_flags |= B_INVAL | B_NOCACHE;
		brelse(bp);
	}
	if (fs->fs_cluster_summary_size > 0) {
		auto *lp = reinterpret_cast<int32_t *>(j.space + areabytes);
		j.copy_fs->fs_max_cluster = lp;
		for (int32_t i = 0; i < fs->fs_cg_count; i++)
			lp[i] = fs->fs_cluster_summary_size;
	}
	return 0;
}

// Step 17.1-3 for one open file with no name left.
int
expunge_unlinked(snapshot_job &j, vnode *xvp)
{
	superblock *fs = j.fs;
	inode *xp = VTOI(xvp);
	// A file's last block may be a run of fragments, and accounting for a whole block would free
	// too much. At 20000 bytes, with 16384-byte blocks and 2048-byte fragments, lbn is 1 and len
	// 4096: that run is freed in the image first and its pointer hidden from expunge_any.
	int64_t lbn = int64_t((xp->i_size + uint64_t(fs->fs_block_size) - 1) /
	    uint64_t(fs->fs_block_size)) - 1;
	int64_t blkno = 0;
	if (lbn >= 0 && lbn < UFS_NDADDR) {
		int64_t len = round_up_frag(fs, offset_in_block(fs, int64_t(xp->i_size)));
		if (len != 0 && len < fs->fs_block_size) {
			blkno = DIP_direct(xp, int(lbn));
			if (blkno != 0) {
				ffs_blkfree(j.ump, j.copy_fs, j.vp, blkno, long(len), xp->i_inum);
				DIP_set_direct(xp, int(lbn), 0);
			}
		}
	}
	j.snaplistsize += 1;
	int error = expunge_any(j.vp, xp, j.copy_fs, acct_kind::full, SNAP_BLK_NOCOPY);
	// The live file still uses the fragments, so the pointer comes back, also after an error.
	if (blkno != 0)
		DIP_set_direct(xp, int(lbn), blkno);
	// The mode comes from the live inode, since the image's copy has had its own cleared by now.
	if (error == 0)
		error = ffs_freefile(j.ump, j.copy_fs, j.vp, xp->i_inum, xp->i_mode_bits);
	return error;
}

int
expunge_unlinked_files(snapshot_job &j)
{
	mount *mp = j.mp;
	vnode *mvp;
loop:
	mtx_lock(&mp->mnt_mtx);
	for (vnode *xvp = __mnt_vnode_first(&mvp, mp); xvp != nullptr;
	     xvp = __mnt_vnode_next(&mvp, mp)) {
		mtx_lock(&xvp->v_interlock);
		auto busy = [](vnode *v) {
			return v->v_usecount > 0 || (v->v_iflag & (VI_INACTPENDING | VI_INACTIVATING));
		};
		if ((xvp->v_iflag & VI_DOOMED) || !busy(xvp) || xvp->v_type == VNON ||
		    xvp->v_data == nullptr || (VTOI(xvp)->i_file_flags & FILE_SNAPSHOT) ||
		    xvp == j.nd.ni_dvp) {
			mtx_unlock(&xvp->v_interlock);
			continue;
		}
		vholdl(xvp);
		mtx_unlock(&mp->mnt_mtx);
		// Starting over does not expunge a file twice: its inode is free in the image by then, and
		// ffs_checkfreefile below makes the walk skip it.
		if (vn_lock(xvp, LK_EXCLUSIVE | LK_INTERLOCK, j.td) != 0) {
			vdrop(xvp);
			mtx_lock(&mp->mnt_mtx);
			__mnt_vnode_markerfree(&mvp, mp);
			mtx_unlock(&mp->mnt_mtx);
			goto loop;
		}
		bool skip;
		{
			mtx_guard g(&xvp->v_interlock);
			skip = !busy(xvp);
		}
		if (!skip && snapdebug)
			vn_printf(xvp, "%s\n", "ffs_snapshot: busy vnode");
		vattr va;
		if (!skip && VOP_GETATTR(xvp, &va, j.td->td_ucred, j.td) == 0 && va.va_nlink > 0)
			skip = true;
		if (!skip && ffs_checkfreefile(j.ump, j.copy_fs, j.vp, VTOI(xvp)->i_inum))
			skip = true;
		int error = skip ? 0 : expunge_unlinked(j, xvp);
		VOP_UNLOCK_VP(xvp, j.td);
		vdrop(xvp);
		mtx_lock(&mp->mnt_mtx);
		if (error != 0) {
			__mnt_vnode_markerfree(&mvp, mp);
			mtx_unlock(&mp->mnt_mtx);
			return error;
		}
	}
	mtx_unlock(&mp->mnt_mtx);
	return 0;
}

// The initial hint list of a device's first snapshot: the superblock's
// block, the group headers and the summary area, ascending.
int64_t *
initial_hints(superblock *fs, int64_t capacity)
{
	auto *lp = static_cast<int64_t *>(malloc(size_t(capacity) * sizeof(int64_t), M_UFSMNT,
	    M_WAITOK));
	// Entry 0 is kept for the count, which includes itself. Group headers up to the summary area's
	// place go before it and the rest after: summary block 5 and headers 2 and 1000 give 2, 5,
	// 1000.
	int64_t i = 1;
	lp[i++] = lbn_of_offset(fs, fs->fs_sblockloc);
	int64_t sumlbn = frags_to_blocks(fs, fs->fs_summary_frag);
	int64_t cg = 0;
	for (; cg < fs->fs_cg_count; cg++) {
		int64_t b = frags_to_blocks(fs, cg_header_frag(fs, cg));
		if (b > sumlbn)
			break;
		lp[i++] = b;
	}
	for (int64_t k = 0; k < summary_blocks(fs); k++)
		lp[i++] = sumlbn + k;
	for (; cg < fs->fs_cg_count; cg++)
		lp[i++] = frags_to_blocks(fs, cg_header_frag(fs, cg));
	lp[0] = i;
	return lp;
}

// Step 18.
void
link_snapshot(snapshot_job &j)
{
	vnode *devvp = j.devvp;
	// Looked up before link adds the new one, since only the first snapshot in a device's set
	// needs the initial hints.
	bool had;
	{
		mtx_guard g(&devvp->v_interlock);
		snapshot_set *ss = set_of(devvp);
		had = ss != nullptr && ss->ss_first != nullptr;
	}
	if (link(devvp, j.vp, j.td) != 0)
		panic("ffs_snapshot: %d already on list", int(j.ip->i_inum));
	if (!had) {
		// Allocated before the interlock is taken, since M_WAITOK may sleep.
		int64_t *lp = initial_hints(j.fs, j.snaplistsize);
		mtx_guard g(&devvp->v_interlock);
		snapshot_set *ss = set_of(devvp);
		if (ss->ss_hint_list != nullptr)
			panic("ffs_snapshot: non-empty list");
		ss->ss_hint_list = lp;
		ss->ss_hint_count = lp[0];
	}
	{
		mtx_guard g(&j.ump->ufsm_lock);
		j.fs->fs_snapshot_inodes[j.slot] = j.ip->i_inum;
	}
	j.listed = true;
	mtx_guard g(&devvp->v_interlock);
	// Set while new writers are still blocked, so that none of them resumes before the device is
	// marked for copy-on-write.
	devvp->v_vflag |= VV_COPYONWRITE;
}

void
unlist(snapshot_job &j)
{
	if (!j.listed)
		return;
	mtx_guard g(&j.ump->ufsm_lock);
	for (int s = 0; s < FS_MAX_SNAPSHOTS && j.fs->fs_snapshot_inodes[s] != 0; s++)
		if (j.fs->fs_snapshot_inodes[s] == j.ip->i_inum) {
			unlist_slot(j.fs, s);
			break;
		}
	j.listed = false;
}

// Step 20: older snapshots and the new one's own blocks out of the image,
// the hint list written and installed.
int
finish_image(snapshot_job &j)
{
	superblock *fs = j.fs;
	vnode *devvp = j.devvp;
	int error = 0;
	snapshot_set *ss = set_of(devvp);
	// The walk stops at the new snapshot, whose own blocks need the map accounting below instead.
	for (inode *xp = ss->ss_first; xp != nullptr && xp != j.ip; xp = xp->i_snap_next)
		if ((error = expunge_any(j.vp, xp, fs, acct_kind::snap, SNAP_BLK_SNAP)) != 0)
			return error;
	// Every data block the snapshot holds can land in its list.
	int64_t capacity = j.snaplistsize;
	// dn_blocks counts DEV_BSIZE units: 3200 of 512 bytes are 100 blocks of 16384, and with 2
	// added the capacity is 102. mapacct panics if the list runs out.
	int64_t held = int64_t(DIP_blocks(j.ip)) / (fs->fs_block_size / DEV_BSIZE) + 2;
	if (held > capacity)
		capacity = held;
	auto *list = static_cast<int64_t *>(malloc(size_t(capacity) * sizeof(int64_t), M_UFSMNT,
	    M_WAITOK));
	hint_cursor cursor{list + 1, list + capacity};
	// The cursor lives in this stack frame, so the pointer to it is cleared before the error is
	// looked at and the function can return.
	j.ip->i_snap_blocks = &cursor;
	error = expunge_any(j.vp, j.ip, j.copy_fs, acct_kind::map, SNAP_BLK_SNAP);
	j.ip->i_snap_blocks = nullptr;
	if (error != 0) {
		free(list, M_UFSMNT);
		return error;
	}
	// The count includes its own entry. The list goes to the first byte past the image, at block
	// numblks.
	list[0] = cursor.next - list;
	const int64_t at = lbn_to_offset(fs, j.numblks);
	error = vn_rdwr(UIO_WRITE, j.vp, list, int(list[0] * int64_t(sizeof(int64_t))), at,
	    UIO_SYSSPACE, IO_UNIT | IO_NODELOCKED, j.td->td_ucred, nullptr, nullptr, j.td);
	if (error != 0) {
		free(list, M_UFSMNT);
		return error;
	}
	// Written only now, because taking out files and the snapshot's own blocks has changed the
	// counts in j.space.
	int64_t sumlbn = frags_to_blocks(fs, fs->fs_summary_frag);
	for (int64_t i = 0; i < summary_blocks(fs); i++) {
		buf *nbp;
		if ((error = bread(j.vp, sumlbn + i, fs->fs_block_size, kcred(), &nbp)) != 0) {
			brelse(nbp);
			free(list, M_UFSMNT);
			return error;
		}
		bcopy(j.space + i * fs->fs_block_size, nbp->b_data, size_t(fs->fs_block_size));
		bawrite(nbp);
	}
	int64_t *old;
	{
		// Swapped under the interlock, and the old list is freed after it is dropped.
		mtx_guard g(&devvp->v_interlock);
		old = ss->ss_hint_list;
		ss->ss_hint_list = list;
		ss->ss_hint_count = list[0];
	}
	if (old != nullptr)
		free(old, M_UFSMNT);
	// Wait for any write of the block that holds the snapshot's dinode.
	VOP_UNLOCK_VP(j.vp, j.td);
	buf *ibp;
	if (bread(devvp, frag_to_sector(fs, ino_to_frag(fs, j.ip->i_inum)), fs->fs_block_size,
	    kcred(), &ibp) == 0)
		bqrelse(ibp);
	else
		brelse(ibp);
	(void)vn_lock(j.vp, LK_EXCLUSIVE | LK_RETRY, j.td);
	return 0;
}

// The image superblock goes out without the in-core pointers of the live
// one.
void
write_image_superblock(snapshot_job &j)
{
	if (j.sbp == nullptr)
		return;
	if (j.copy_fs != nullptr) {
		// These are addresses in this kernel's memory, and fs_summaries points into j.space, which
		// take_image has freed by now.
		j.copy_fs->fs_contig_dirs = nullptr;
		j.copy_fs->fs_summaries = nullptr;
		j.copy_fs->fs_max_cluster = nullptr;
		j.copy_fs->fs_active_map = nullptr;
		ffs_oldfscompat_write(j.copy_fs, j.ump);
	}
	bawrite(j.sbp);
	j.sbp = nullptr;
	j.copy_fs = nullptr;
}

// Steps 14 to 20, once the snapshot is preallocated and flushed.
int
take_image(snapshot_job &j)
{
	superblock *fs = j.fs;
	int error = suspend(j);
	if (error != 0)
		return error;
	for (uint32_t cg = 0; cg < uint32_t(fs->fs_cg_count) && error == 0; cg++) {
		// A bit still set means the group has not changed since pass 1 copied it.
		if (fs->fs_active_map[cg / 8] & (1u << (cg % 8)))
			continue;
		j.redo++;
		buf *nbp;
		if ((error = alloc_block(j, frags_to_blocks(fs, cg_header_frag(fs, cg)),
		    fs->fs_block_size, kcred(), 0, &nbp)) != 0)
			break;
		if ((error = cgaccount(cg, j.vp, nbp, 2)) != 0) {
			brelse(nbp);
			break;
		}
		bawrite(nbp);
	}
	if (error == 0)
		error = capture_superblock(j);
	if (error == 0) {
		// One entry for each summary block and each group; of the fixed surplus initial_hints uses
		// two, for the count and the superblock.
		j.snaplistsize = summary_blocks(fs) + fs->fs_cg_count + 23;
		// New writers stay blocked; the snapshot's own writes may reach
		// the device from here on.
		{
			mtx_guard g(&j.mp->mnt_mtx);
			j.mp->mnt_kern_flag &= ~MNTK_SUSPENDED;
		}
		error = expunge_unlinked_files(j);
	}
	if (error == 0)
		link_snapshot(j);
	// Step 19.
	vfs_write_resume(j.mp);
	j.suspended = false;
	(void)vn_start_write(nullptr, &j.wrtmp, V_WAIT);
	// The tv_sec test covers a collectsnapstats switched on after suspend ran. From 10.9 to 12.1
	// seconds gives 2 and -800000000, which the borrow turns into 1 and 200000000, printed as
	// 1.200.
	if (collectsnapstats && j.start.tv_sec > 0) {
		timespec end;
		nanotime(&end);
		long sec = long(end.tv_sec - j.start.tv_sec);
		long nsec = long(end.tv_nsec - j.start.tv_nsec);
		if (nsec < 0) {
			sec--;
			nsec += 1000000000;
		}
		printf("%s: suspended %ld.%03ld sec, redo %ld of %d\n", j.mp->mnt_stat.f_mntonname,
		    sec, nsec / 1000000, j.redo, fs->fs_cg_count);
	}
	// Runs with writers active again, which the copy-on-write flag set in link_snapshot allows.
	if (error == 0) {
		if ((error = finish_image(j)) != 0)
			unlist(j);
	}
	if (j.space != nullptr) {
		free(j.space, M_UFSMNT);
		j.space = nullptr;
	}
	write_image_superblock(j);
	return error;
}

} // namespace

// Creates snapfile, which must not exist yet and must lie on mp, as a snapshot of mp. Once the
// file exists, success and failure run through the same clean-up at the end.
int
ffs_snapshot(mount *mp, const char *snapfile)
{
	snapshot_job j;
	j.mp = mp;
	j.ump = VFSTOUFS(mp);
	j.fs = j.ump->ufsm_super;
	j.devvp = j.ump->ufsm_devvnode;
	j.td = curthread;
	superblock *fs = j.fs;
	const int flag = mp->mnt_flag;
	if (fs->fs_read_only)
		return EROFS;
	// The image holds the superblock in one block of its own.
	if (offset_in_block(fs, fs->fs_sblockloc) + fs->fs_sb_size > fs->fs_block_size) {
		printf("ffs_snapshot: %s: a superblock of %d bytes crosses a block\n",
		    fs->fs_mount_point, fs->fs_sb_size);
		return EINVAL;
	}
	{
		mtx_guard g(&j.ump->ufsm_lock);
		for (int s = 0; s < FS_MAX_SNAPSHOTS; s++)
			if (fs->fs_snapshot_inodes[s] == 0) {
				j.slot = s;
				break;
			}
	}
	if (j.slot < 0)
		return ENOSPC;
	int error;
restart:
	NDINIT(&j.nd, CREATE, LOCKPARENT | LOCKLEAF, UIO_SYSSPACE, snapfile, j.td);
	if ((error = namei(&j.nd)) != 0)
		return error;
	if (j.nd.ni_vp != nullptr || j.nd.ni_dvp->v_mount != mp) {
		error = j.nd.ni_vp != nullptr ? EEXIST : EXDEV;
		NDFREE(&j.nd, NDF_ONLY_PNBUF);
		if (j.nd.ni_vp != nullptr && j.nd.ni_vp != j.nd.ni_dvp)
			vput(j.nd.ni_vp);
		if (j.nd.ni_vp == j.nd.ni_dvp)
			vrele(j.nd.ni_dvp);
		else
			vput(j.nd.ni_dvp);
		return error;
	}
	vattr vat;
	vattr_null(&vat);
	vat.va_type = VREG;
	vat.va_mode = 0400;
	vat.va_vaflags |= VA_EXCLUSIVE;
	mount *wmp;
	if (VOP_GETWRITEMOUNT(j.nd.ni_dvp, &wmp) != 0)
		wmp = nullptr;
	if (wmp != mp)
		panic("ffs_snapshot: mount mismatch");
	j.wrtmp = mp;
	// The parent directory is locked, so waiting here could deadlock with a suspension that needs
	// it. The lookup is given up, the thread sleeps, and the lookup starts afresh because the name
	// may exist by then.
	if (vn_start_write(nullptr, &j.wrtmp, V_NOWAIT) != 0) {
		NDFREE(&j.nd, NDF_ONLY_PNBUF);
		vput(j.nd.ni_dvp);
		if ((error = vn_start_write(nullptr, &j.wrtmp, V_XSLEEP | PCATCH_SUSP)) != 0)
			return error;
		goto restart;
	}
	(void)VOP_LEASE(j.nd.ni_dvp, j.td, kcred(), LEASE_WRITE);
	error = VOP_CREATE(j.nd.ni_dvp, &j.nd.ni_vp, &j.nd.ni_cnd, &vat);
	// Only the lock goes; the reference is kept to the end, and expunge_unlinked_files compares
	// against this vnode.
	VOP_UNLOCK_VP(j.nd.ni_dvp, j.td);
	NDFREE(&j.nd, NDF_ONLY_PNBUF);
	if (error != 0) {
		vn_finished_write(j.wrtmp);
		vrele(j.nd.ni_dvp);
		return error;
	}
	j.vp = j.nd.ni_vp;
	j.ip = VTOI(j.vp);
	j.numblks = image_blocks(fs);
	signed char saved_nice = 0;
	proc *p = j.td->td_proc;
	error = preallocate(j);
	if (error == 0) {
		j.ip->i_file_flags |= FILE_SNAPSHOT;
		DIP_set_flags(j.ip, j.ip->i_file_flags);
		j.ip->i_state |= INF_CHANGE | INF_UPDATE;
		error = ffs_syncvnode(j.vp, MNT_WAIT);
	}
	if (error == 0) {
		// suspend expects the vnode unlocked and returns it locked, also on failure.
		VOP_UNLOCK_VP(j.vp, j.td);
		// A niced caller runs at normal priority while it holds up writers; saved_nice stays 0
		// when nothing was changed.
		if (p != nullptr && p->p_nice > 0) {
			saved_nice = p->p_nice;
			p->p_nice = 0;
		}
		error = take_image(j);
	}
	// Step 21.
	if (saved_nice > 0)
		p->p_nice = saved_nice;
	uint8_t *map;
	{
		// Detached under the lock, so that code looking for the map there finds null before it is
		// freed.
		mtx_guard g(&j.ump->ufsm_lock);
		map = fs->fs_active_map;
		fs->fs_active_map = nullptr;
	}
	if (map != nullptr)
		free(map, M_DEVBUF);
	mp->mnt_flag = flag;
	if (error != 0)
		(void)ffs_truncate(j.vp, 0, IOF_NORMAL, kcred(), j.td);
	(void)ffs_syncvnode(j.vp, MNT_WAIT);
	// On success the vnode is only unlocked and its reference kept, since the device's set now
	// lists its inode.
	if (error != 0)
		vput(j.vp);
	else
		VOP_UNLOCK_VP(j.vp, j.td);
	vrele(j.nd.ni_dvp);
	vn_finished_write(j.wrtmp);
	process_deferred_inactive(mp);
	return error;
}

} // namespace kernel
