// Inode placement and release: the group a new file or directory goes to,
// the inode number it takes in that group's inode map, the lazy
// initialisation of UFS2 inode blocks, and the return of inode numbers.

#include "ufs/ffs/ffs_extern.h"

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/ufs_extern.h"

namespace kernel {

namespace {

// Chooses, hands out and takes back inode numbers. ffs_valloc holds ufsm_lock while it settles on
// a preferred inode, from ffs_dirpref for a directory and from the parent's own number otherwise,
// and gives ffs_hashalloc the routine ffs_nodealloccg to run on a group. That routine returns 0
// with the lock held and an inode number with it released, and the rest of ffs_valloc depends on
// this. Taking and freeing an inode both change three sets of counts: the group block's, the
// in-core summaries and the volume totals.
int32_t
fresh_generation()
{
	// The smallest result is 0 / 2 + 1 = 1, so 0 does not come out; ffs_valloc takes a generation
	// of 0 as one still to be drawn.
	return int32_t(arc4random() / 2 + 1);
}

} // namespace

uint32_t
ffs_dirpref(inode *pip)
{
	superblock *fs = pip->i_super;
	int32_t ncg = fs->fs_cg_count;
	int32_t avgifree = int32_t(fs->fs_totals.cs_nifree / ncg);
	int32_t avgbfree = int32_t(fs->fs_totals.cs_nbfree / ncg);
	int32_t avgndir = int32_t(fs->fs_totals.cs_ndir / ncg);
	cg_summary *cs = fs->fs_summaries;
	// Directories made in the root are spread out: from a random group on, the search takes the
	// group with the fewest directories among those with at least average free inodes and blocks.
	// If none qualifies, mincg is still the random group.
	if (ITOV(pip) != nullptr && (ITOV(pip)->v_vflag & VV_ROOT)) {
		int32_t prefcg = int32_t(arc4random() % uint32_t(ncg));
		int32_t mincg = prefcg;
		int32_t minndir = fs->fs_inodes_per_cg;
		for (int32_t cg = prefcg; cg < ncg; cg++)
			if (cs[cg].cs_ndir < minndir && cs[cg].cs_nifree >= avgifree &&
			    cs[cg].cs_nbfree >= avgbfree) {
				mincg = cg;
				minndir = cs[cg].cs_ndir;
			}
		for (int32_t cg = 0; cg < prefcg; cg++)
			if (cs[cg].cs_ndir < minndir && cs[cg].cs_nifree >= avgifree &&
			    cs[cg].cs_nbfree >= avgbfree) {
				mincg = cg;
				minndir = cs[cg].cs_ndir;
			}
		return uint32_t(mincg) * uint32_t(fs->fs_inodes_per_cg);
	}
	// Other directories stay near their parent within limits. With 2048 inodes a group and an
	// average of 10 directories, maxndir is 10 + 128 = 138; an average of 100 free inodes gives a
	// minimum of 75. The floor of 1 rules out a full group when the average itself is 0.
	int32_t maxndir = avgndir + fs->fs_inodes_per_cg / 16;
	if (maxndir > fs->fs_inodes_per_cg)
		maxndir = fs->fs_inodes_per_cg;
	int32_t minifree = avgifree - avgifree / 4;
	if (minifree < 1)
		minifree = 1;
	int32_t minbfree = avgbfree - avgbfree / 4;
	if (minbfree < 1)
		minbfree = 1;
	int64_t cgsize = int64_t(fs->fs_frag_size) * fs->fs_frags_per_cg;
	int64_t dirsize = int64_t(fs->fs_avg_file_size) * fs->fs_avg_files_per_dir;
	if (avgndir != 0) {
		int64_t curdirsize = (cgsize - int64_t(avgbfree) * fs->fs_block_size) / avgndir;
		if (dirsize < curdirsize)
			dirsize = curdirsize;
	}
	// A damaged or odd superblock must not divide by zero.
	int64_t maxcontigdirs = dirsize > 0 ? int64_t(avgbfree) * fs->fs_block_size / dirsize : 255;
	// fs_contig_dirs stops at 255 in ffs_valloc, so a higher limit would have no effect. With 1000
	// free blocks of 16384 bytes and a dirsize of 1 MiB the limit is 16384000 / 1048576 = 15.
	if (maxcontigdirs > 255)
		maxcontigdirs = 255;
	if (fs->fs_avg_files_per_dir > 0 &&
	    maxcontigdirs > fs->fs_inodes_per_cg / fs->fs_avg_files_per_dir)
		maxcontigdirs = fs->fs_inodes_per_cg / fs->fs_avg_files_per_dir;
	if (maxcontigdirs < 1)
		maxcontigdirs = 1;
	int32_t prefcg = int32_t(inum_to_cg(fs, pip->i_inum));
	auto fits = [&](int32_t cg) {
		return cs[cg].cs_ndir < maxndir && cs[cg].cs_nifree >= minifree &&
		    cs[cg].cs_nbfree >= minbfree && fs->fs_contig_dirs[cg] < maxcontigdirs;
	};
	for (int32_t cg = prefcg; cg < ncg; cg++)
		if (fits(cg))
			return uint32_t(cg) * uint32_t(fs->fs_inodes_per_cg);
	for (int32_t cg = 0; cg < prefcg; cg++)
		if (fits(cg))
			return uint32_t(cg) * uint32_t(fs->fs_inodes_per_cg);
	// No group fits: the limits on directories and blocks are dropped, and average free inodes are
	// enough. The parent's group is the last resort.
	for (int32_t cg = prefcg; cg < ncg; cg++)
		if (cs[cg].cs_nifree >= avgifree)
			return uint32_t(cg) * uint32_t(fs->fs_inodes_per_cg);
	for (int32_t cg = 0; cg < prefcg; cg++)
		if (cs[cg].cs_nifree >= avgifree)
			return uint32_t(cg) * uint32_t(fs->fs_inodes_per_cg);
	return uint32_t(prefcg) * uint32_t(fs->fs_inodes_per_cg);
}

// Takes ipref if it is free in this group, else a free inode found from the rotor on. The group
// buffer bp stays held from the read to bdwrite, which keeps the map still between the search and
// the setting of the bit.
int64_t
ffs_nodealloccg(inode *ip, uint32_t cg, int64_t ipref, int mode)
{
	superblock *fs = ip->i_super;
	ufsmount *ump = ip->i_mount_rec;
	if (fs->fs_summaries[cg].cs_nifree == 0)
		return 0;
	buf *bp;
	cylgroup *cgp = ffs_alloc_read_cg(ump, cg, &bp);
	if (cgp == nullptr)
		return 0;
	// The summary was read before the group block, and the count in the block decides. The lock is
	// taken again because a return of 0 must leave it held.
	if (cgp->cg_totals.cs_nifree == 0) {
		brelse(bp);
		mtx_lock(&ump->ufsm_lock);
		return 0;
	}
	bp->b_xflags |= BX_BKGRDWRITE;
	cg_stamp(cgp);
	uint8_t *inosused = cg_inodemap(cgp);
	uint32_t ipg = uint32_t(fs->fs_inodes_per_cg);
	// Inodes 0 and 1 are never files, whatever a damaged map says: handed
	// out, 0 reads as "no inode" to the callers, and the records made for
	// it would outlive the mount.
	auto free_bits = [&](uint32_t i) {
		// One set bit for each free inode of map byte i. Bits past the group's end are masked off:
		// with 2044 inodes a group, byte 255 keeps 2044 - 2040 = 4 bits, mask 0x0f.
		uint32_t bits = ~uint32_t(inosused[i]) & 0xffu;
		if (ipg - i * 8 < 8)
			bits &= (1u << (ipg - i * 8)) - 1;
		if (cg == 0 && i == 0)
			bits &= ~((1u << UFS_ROOTINO) - 1);
		return bits;
	};
	int64_t idx = -1;
	if (ipref != 0) {
		ipref %= ipg;
		if (free_bits(uint32_t(ipref / 8)) & (1u << (ipref % 8)))
			idx = ipref;
	}
	if (idx < 0) {
		// Scans bytes from the rotor's to the end of the map, then from 0 up to and including the
		// rotor's byte. Rotor 100 of 2048 gives start 12 and len 244, bytes 12 to 255. The lowest
		// free bit of the byte found is taken, and it may lie below the rotor.
		uint32_t start = cgp->cg_inode_rotor / 8;
		uint32_t len = (ipg - cgp->cg_inode_rotor + 7) / 8;
		int64_t found = -1;
		for (uint32_t i = start; i < start + len && i < (ipg + 7) / 8; i++)
			if (free_bits(i) != 0) {
				found = i;
				break;
			}
		if (found < 0)
			for (uint32_t i = 0; i <= start && i < (ipg + 7) / 8; i++)
				if (free_bits(i) != 0) {
					found = i;
					break;
				}
		if (found >= 0)
			idx = found * 8 + __builtin_ctz(free_bits(uint32_t(found)));
		if (idx < 0) {
			// The counts promised a free inode the map does not have.
			printf("cg = %u, irotor = %lu, fs = %s\n", cg, u_long(cgp->cg_inode_rotor),
			    fs->fs_mount_point);
			brelse(bp);
			mtx_lock(&ump->ufsm_lock);
			fs->fs_feature_flags |= FSF_NEEDS_FSCK;
			return 0;
		}
		cgp->cg_inode_rotor = uint32_t(idx);
	}
	if (DOINGSOFTDEP(ITOV(ip)) &&
	    softdep_inode_has_record(ITOV(ip)->v_mount, uint32_t(int64_t(cg) * ipg + idx))) {
		// The map offers an inode whose records say it is in use (its
		// free not yet written): the map is damaged; this group gives
		// no inode.
		printf("%s: inode %ju offered free while in use\n", fs->fs_mount_point,
		    uintmax_t(int64_t(cg) * ipg + idx));
		brelse(bp);
		mtx_lock(&ump->ufsm_lock);
		fs->fs_feature_flags |= FSF_NEEDS_FSCK;
		return 0;
	}
	buf *ibp = nullptr;
	// UFS2 inode blocks are initialised one at a time, when the inode taken comes within a block
	// of the initialised end. With 64 inodes a block and 128 initialised, index 65 gives 129 > 128
	// and the block for 128 to 191 is made; index 64 makes none. The block is overwritten whole,
	// so getblk need not read it.
	if (fs->fs_magic_number == FS_UFS2_MAGIC &&
	    uint64_t(idx) + uint64_t(fs->fs_inodes_per_block) > cgp->cg_inited_inodes &&
	    cgp->cg_inited_inodes < cgp->cg_inode_count) {
		uint32_t first = cg * ipg + cgp->cg_inited_inodes;
		ibp = getblk(ump->ufsm_devvnode, frag_to_sector(fs, ino_to_frag(fs, first)),
		    fs->fs_block_size, 0, 0, 0);
		bzero(ibp->b_data, size_t(fs->fs_block_size));
		auto *dp = reinterpret_cast<ffs2_dinode *>(ibp->b_data);
		for (int i = 0; i < fs->fs_inodes_per_block; i++)
			dp[i].dn_generation = fresh_generation();
		cgp->cg_inited_inodes += uint32_t(fs->fs_inodes_per_block);
	}
	mtx_lock(&ump->ufsm_lock);
	cg_clear_active(fs, cg);
	inosused[idx / 8] |= uint8_t(1u << (idx % 8));
	cgp->cg_totals.cs_nifree--;
	fs->fs_summaries[cg].cs_nifree--;
	fs->fs_totals.cs_nifree--;
	fs->fs_modified = 1;
	if ((mode & IFMT) == IFDIR) {
		cgp->cg_totals.cs_ndir++;
		fs->fs_summaries[cg].cs_ndir++;
		fs->fs_totals.cs_ndir++;
	}
	mtx_unlock(&ump->ufsm_lock);
	// The dependency is set up while bp is still held, before bdwrite lets the buffer go and the
	// map can reach the disk.
	if (DOINGSOFTDEP(ITOV(ip)))
		softdep_setup_inomapdep(bp, ip, uint32_t(int64_t(cg) * ipg + idx));
	bdwrite(bp);
	if (ibp != nullptr)
		bawrite(ibp);
	return int64_t(cg) * ipg + idx;
}

namespace {

bool
all_zero(const int64_t (&blocks)[UFS_NXADDR])
{
	for (int64_t b : blocks)
		if (b != 0)
			return false;
	return true;
}

} // namespace

int
ffs_valloc(vnode *pvp, int mode, ucred *, vnode **vpp)
{
	inode *pip = VTOI(pvp);
	superblock *fs = pip->i_super;
	ufsmount *ump = pip->i_mount_rec;
	*vpp = nullptr;
	mtx_lock(&ump->ufsm_lock);
	if (fs->fs_totals.cs_nifree != 0) {
		uint64_t ninodes = uint64_t(fs->fs_cg_count) * uint64_t(fs->fs_inodes_per_cg);
		uint64_t ipref = (mode & IFMT) == IFDIR ? ffs_dirpref(pip) : pip->i_inum;
		if (ipref >= ninodes)
			ipref = 0;
		uint32_t cg = inum_to_cg(fs, uint32_t(ipref));
		// A directory adds one to its group's count and a file takes one off, within 0 and 255.
		// ffs_dirpref passes over a group whose count has reached maxcontigdirs, which leaves room
		// for the files of the directories already there.
		if ((mode & IFMT) == IFDIR) {
			if (fs->fs_contig_dirs[cg] < 255)
				fs->fs_contig_dirs[cg]++;
		} else if (fs->fs_contig_dirs[cg] > 0) {
			fs->fs_contig_dirs[cg]--;
		}
		int64_t ino = ffs_hashalloc(pip, cg, int64_t(ipref), mode, ffs_nodealloccg);
		if (ino != 0) {
			vnode *vp;
			int error = ffs_vget(pvp->v_mount, uint32_t(ino), LK_EXCLUSIVE, &vp);
			// The number is already taken in the map, so it is given back before the error is
			// returned.
			if (error != 0) {
				(void)ffs_vfree(pvp, uint32_t(ino), mode);
				return error;
			}
			inode *ip = VTOI(vp);
			if (ip->i_mode_bits != 0) {
				// The map says free, the inode says in use: keep the
				// inode and refuse.
				printf("mode = 0%o, inum = %lu, fs = %s\n", ip->i_mode_bits, u_long(ino),
				    fs->fs_mount_point);
				fs->fs_feature_flags |= FSF_NEEDS_FSCK;
				if (DOINGSOFTDEP(vp))
					softdep_abandon_inomapdep(vp->v_mount, uint32_t(ino));
				vput(vp);
				return EIO;
			}
			bool ufs2 = I_IS_UFS2(ip);
			uint64_t blocks = DIP_blocks(ip);
			if (blocks != 0 && (fs->fs_feature_flags & FSF_UNCLEAN) == 0) {
				printf("free inode %s/%lu had %ld blocks\n", fs->fs_mount_point, u_long(ino),
				    long(blocks));
				if (ufs2)
					ip->i_dinode.din2->dn_blocks = 0;
				else
					ip->i_dinode.din1->dn_blocks = 0;
			}
			// A new file has no extended area, whatever a damaged free
			// inode claims; soft updates keep -1 there for "no write
			// in progress", so a size of -1 would stop the system.
			if (ufs2 && (ip->i_dinode.din2->dn_ext_size != 0 ||
			    !all_zero(ip->i_dinode.din2->dn_ext_blocks))) {
				printf("free inode %s/%lu had an extended area of %d bytes\n",
				    fs->fs_mount_point, u_long(ino), ip->i_dinode.din2->dn_ext_size);
				ip->i_dinode.din2->dn_ext_size = 0;
				for (int64_t &b : ip->i_dinode.din2->dn_ext_blocks)
					b = 0;
			}
			// Nor any size: a new file starts empty.
			if (ip->i_size != 0) {
				printf("free inode %s/%lu had size %ju\n", fs->fs_mount_point, u_long(ino),
				    uintmax_t(ip->i_size));
				DIP_set_size(ip, 0);
			}
			ip->i_file_flags = 0;
			if (ufs2)
				ip->i_dinode.din2->dn_flags = 0;
			else
				ip->i_dinode.din1->dn_flags = 0;
			// The generation tells a reused inode number from the file that had it before, as in a
			// stale file handle, so it moves on at each reuse. 0xffffffff + 1 would wrap to 0, so
			// a fresh value is drawn instead.
			if (ip->i_generation == 0 || int32_t(ip->i_generation + 1) == 0)
				ip->i_generation = fresh_generation();
			else
				ip->i_generation++;
			if (ufs2) {
				ip->i_dinode.din2->dn_generation = int32_t(ip->i_generation);
				timespec ts;
				vfs_timestamp(&ts);
				ip->i_dinode.din2->dn_birth_time = ts.tv_sec;
				ip->i_dinode.din2->dn_birth_time_ns = int32_t(ts.tv_nsec);
			} else {
				ip->i_dinode.din1->dn_generation = int32_t(ip->i_generation);
			}
			ip->i_state = 0;
			vp->v_type = VNON;
			vp->v_op = ufs2 ? &ffs_vnodeops2 : &ffs_vnodeops1;
			*vpp = vp;
			return 0;
		}
	}
	// Reached with the lock held in both cases: the totals show no free inode, or ffs_hashalloc
	// returned 0.
	mtx_unlock(&ump->ufsm_lock);
	static int32_t lastfail = -1;
	if (lastfail != time_uptime) {
		lastfail = time_uptime;
		ffs_fserr(fs, pip->i_inum, "out of inodes");
		uprintf("\n%s: create/symlink failed, no inodes free\n", fs->fs_mount_point);
	}
	return ENOSPC;
}

// Clears the inode's bit in the group map reached through devvp, which is the device or, for an
// image, the snapshot's vnode. fs must be the superblock that goes with it, since its summaries
// and totals change too.
int
ffs_freefile(ufsmount *ump, superblock *fs, vnode *devvp, uint32_t ino, int mode)
{
	uint32_t cg = inum_to_cg(fs, ino);
	if (uint64_t(ino) >= uint64_t(fs->fs_cg_count) * uint64_t(fs->fs_inodes_per_cg)) {
		printf("ffs_freefile: range: dev = %s, ino = %lu, fs = %s\n",
		    devtoname(ump->ufsm_device), u_long(ino), fs->fs_mount_point);
		return EINVAL;
	}
	buf *bp;
	int error = ffs_read_cg_of(ump, fs, devvp, cg, &bp);
	if (error != 0)
		return error == EIO ? 0 : error;
	auto *cgp = reinterpret_cast<cylgroup *>(bp->b_data);
	if (devvp == ump->ufsm_devvnode)
		bp->b_xflags |= BX_BKGRDWRITE;
	cg_stamp(cgp);
	uint8_t *inosused = cg_inodemap(cgp);
	uint32_t idx = ino % uint32_t(fs->fs_inodes_per_cg);
	if ((inosused[idx / 8] & (1u << (idx % 8))) == 0) {
		printf("dev = %s, ino = %lu, fs = %s\n", devtoname(ump->ufsm_device), u_long(ino),
		    fs->fs_mount_point);
		if (fs->fs_read_only == 0) {
			// A second release on a writable volume: refuse it and have
			// the volume checked.
			fs->fs_feature_flags |= FSF_NEEDS_FSCK;
			brelse(bp);
			return 0;
		}
	}
	inosused[idx / 8] &= uint8_t(~(1u << (idx % 8)));
	// Pulls the rotor back to a lower freed inode, so that the next scan starts at its byte: rotor
	// 100 and idx 40 give 40.
	if (idx < cgp->cg_inode_rotor)
		cgp->cg_inode_rotor = idx;
	cgp->cg_totals.cs_nifree++;
	mtx_lock(&ump->ufsm_lock);
	fs->fs_summaries[cg].cs_nifree++;
	fs->fs_totals.cs_nifree++;
	if ((mode & IFMT) == IFDIR) {
		cgp->cg_totals.cs_ndir--;
		fs->fs_summaries[cg].cs_ndir--;
		fs->fs_totals.cs_ndir--;
	}
	fs->fs_modified = 1;
	cg_clear_active(fs, cg);
	mtx_unlock(&ump->ufsm_lock);
	bdwrite(bp);
	return 0;
}

int
ffs_vfree(vnode *pvp, uint32_t ino, int mode)
{
	inode *ip = VTOI(pvp);
	// With soft updates the map is cleared once nothing on disk names
	// the inode any more.
	if (DOINGSOFTDEP(pvp)) {
		softdep_freefile(pvp, ino, mode);
		return 0;
	}
	return ffs_freefile(ip->i_mount_rec, ip->i_super, ip->i_mount_rec->ufsm_devvnode, ino, mode);
}

int
ffs_checkfreefile(ufsmount *ump, superblock *fs, uint32_t ino)
{
	return ffs_checkfreefile(ump, fs, ump->ufsm_devvnode, ino);
}

// Non-zero when the inode must not be released: it is free already, lies outside the volume, or
// its group cannot be read. Callers cannot tell the three apart.
int
ffs_checkfreefile(ufsmount *ump, superblock *fs, vnode *devvp, uint32_t ino)
{
	if (uint64_t(ino) >= uint64_t(fs->fs_cg_count) * uint64_t(fs->fs_inodes_per_cg))
		return 1;
	buf *bp;
	if (ffs_read_cg_of(ump, fs, devvp, inum_to_cg(fs, ino), &bp) != 0)
		return 1;
	uint8_t *inosused = cg_inodemap(reinterpret_cast<cylgroup *>(bp->b_data));
	uint32_t idx = ino % uint32_t(fs->fs_inodes_per_cg);
	int ret = (inosused[idx / 8] & (1u << (idx % 8))) == 0;
	brelse(bp);
	return ret;
}

} // namespace kernel
