// Mounting a UFS volume and the file-system operations of a UFS mount.

#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_snapshot.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_extattr.h"
#include "ufs/ffs/softdep.h"

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "sys/ucred.h"
#include "ufs/ufs/ufs_extern.h"
#include "vm/uma.h"

namespace kernel {

MALLOC_DEFINE(M_UFSMNT, "UFS mount", "UFS mount structure");

int ffs_bigcgs = 0;
SYSCTL_INT(_debug, OID_AUTO, bigcgs, CTLFLAG_RW, &ffs_bigcgs, 0, "");

namespace {

uma_zone_t uma_inode, uma_ufs1, uma_ufs2;

const char *ffs_opts[] = {"acls", "async", "atime", "clusterr", "clusterw", "exec", "export",
    "force", "from", "multilabel", "snapshot", "suid", "suiddir", "symfollow", "sync",
    "update", "union", nullptr};

void
ffs_zones_init()
{
	if (uma_inode != nullptr)
		return;
	uma_inode = uma_zcreate("FFS inode", sizeof(inode), nullptr, nullptr, nullptr, nullptr,
	    int(sizeof(void *)) - 1, 0);
	uma_ufs1 = uma_zcreate("FFS1 dinode", sizeof(ffs1_dinode), nullptr, nullptr, nullptr,
	    nullptr, int(sizeof(void *)) - 1, 0);
	uma_ufs2 = uma_zcreate("FFS2 dinode", sizeof(ffs2_dinode), nullptr, nullptr, nullptr,
	    nullptr, int(sizeof(void *)) - 1, 0);
}

// Releases what a mount holds of its volume: the summary area, the
// superblock copy, the record and the device.
void
ffs_release_mount(mount *mp, ufsmount *ump, vnode *devvp, void *cp, thread *td)
{
	ffs_dev_close(devvp, cp, td);
	if (ump == nullptr)
		return;
	if (ump->ufsm_super != nullptr) {
		if (ump->ufsm_super->fs_summaries != nullptr)
			free(ump->ufsm_super->fs_summaries, M_UFSMNT);
		free(ump->ufsm_super, M_UFSMNT);
	}
	mtx_destroy(&ump->ufsm_lock);
	free(ump, M_UFSMNT);
	mp->mnt_data = nullptr;
}

// Reads the summary area behind the in-core superblock, followed in the
// same allocation by the largest-cluster values and the directory counts.
int
ffs_read_summaries(vnode *devvp, superblock *fs)
{
	int ncg = fs->fs_cg_count;
	// The largest-cluster values start at a 4-byte boundary, whatever
	// size a damaged superblock gives the summaries.
	const int64_t sums = (fs->fs_summary_size + 3) & ~int64_t(3);
	int64_t size = sums;
	if (fs->fs_cluster_summary_size > 0)
		size += int64_t(ncg) * 4;
	size += ncg;
	auto *space = static_cast<uint8_t *>(malloc(u_long(size), M_UFSMNT, M_WAITOK | M_ZERO));
	int64_t frags = frags_in_bytes(fs, round_up_frag(fs, fs->fs_summary_size));
	int64_t copied = 0;
	for (int64_t i = 0; i < frags; i += fs->fs_frags_per_block) {
		int len = fs->fs_block_size;
		if (i + fs->fs_frags_per_block > frags)
			len = int((frags - i) * fs->fs_frag_size);
		buf *bp;
		int error = bread(devvp, frag_to_sector(fs, fs->fs_summary_frag + i), len, nullptr, &bp);
		if (error != 0) {
			brelse(bp);
			free(space, M_UFSMNT);
			return error;
		}
		int64_t n = fs->fs_summary_size - copied;
		if (n > len)
			n = len;
		memcpy(space + copied, bp->b_data, size_t(n));
		copied += n;
		brelse(bp);
	}
	for (int cg = 0; cg < ncg; cg++) {
		if (!ffs_cg_counts_in_range(fs, reinterpret_cast<cg_summary *>(space) + cg)) {
			printf("ffs: cylinder group %d: summary counts out of range\n", cg);
			free(space, M_UFSMNT);
			return EIO;
		}
	}
	fs->fs_summaries = reinterpret_cast<cg_summary *>(space);
	// The superblock's totals feed the allocators' reserve and averages in
	// signed 64-bit arithmetic: totals no volume of this size could have
	// are damage, and are taken from the summaries just checked.
	const int64_t inodes = int64_t(ncg) * fs->fs_inodes_per_cg;
	const cg_summary64 &t = fs->fs_totals;
	if (t.cs_ndir < 0 || t.cs_ndir > inodes || t.cs_nifree < 0 || t.cs_nifree > inodes ||
	    t.cs_nbfree < 0 || t.cs_nbfree > fs->fs_total_frags / fs->fs_frags_per_block ||
	    t.cs_nffree < 0 || t.cs_nffree > fs->fs_total_frags) {
		printf("ffs: superblock totals out of range, taken from the summary area\n");
		cg_summary64 sum{};
		for (int cg = 0; cg < ncg; cg++) {
			sum.cs_ndir += fs->fs_summaries[cg].cs_ndir;
			sum.cs_nbfree += fs->fs_summaries[cg].cs_nbfree;
			sum.cs_nifree += fs->fs_summaries[cg].cs_nifree;
			sum.cs_nffree += fs->fs_summaries[cg].cs_nffree;
		}
		fs->fs_totals = sum;
		fs->fs_feature_flags |= FSF_NEEDS_FSCK;
	}
	uint8_t *p = space + sums;
	if (fs->fs_cluster_summary_size > 0) {
		fs->fs_max_cluster = reinterpret_cast<int32_t *>(p);
		for (int i = 0; i < ncg; i++)
			fs->fs_max_cluster[i] = fs->fs_cluster_summary_size;
		p += ncg * 4;
	} else {
		fs->fs_max_cluster = nullptr;
	}
	fs->fs_contig_dirs = p;
	fs->fs_active_map = nullptr;
	return 0;
}

// The fields of an on-disk inode the mount checks before it trusts it.
struct dinode_sizes {
	uint16_t mode;
	uint64_t size;
	int32_t ext_size;
};

int
read_dinode_sizes(vnode *devvp, superblock *fs, int variant, uint32_t ino, dinode_sizes *out)
{
	buf *bp;
	int error = bread(devvp, frag_to_sector(fs, ino_to_frag(fs, ino)), fs->fs_block_size,
	    nullptr, &bp);
	if (error != 0) {
		brelse(bp);
		return error;
	}
	size_t at = ino_in_block(fs, ino);
	if (variant == 1) {
		const auto &dp = reinterpret_cast<const ffs1_dinode *>(bp->b_data)[at];
		*out = {dp.dn_mode, dp.dn_size, 0};
	} else {
		const auto &dp = reinterpret_cast<const ffs2_dinode *>(bp->b_data)[at];
		*out = {dp.dn_mode, dp.dn_size, dp.dn_ext_size};
	}
	brelse(bp);
	return 0;
}

// The inodes the mount itself loads: inode 2, the volume's root, must be
// a directory. A damaged volume whose root is a file or a link would make
// every lookup through the mount point act on the covering file system
// instead (a link is followed from the covered directory's parent), and
// the mount code takes the root for granted once the mount succeeds. The
// root and every listed snapshot (its hint list is sized from its file)
// must have sizes a file can have; numbers outside the inodes are the
// snapshot code's to report.
int
ffs_check_mount_inodes(vnode *devvp, superblock *fs, int variant, const char *devname)
{
	dinode_sizes d;
	if (int error = read_dinode_sizes(devvp, fs, variant, UFS_ROOTINO, &d); error != 0)
		return error;
	if ((d.mode & IFMT) != IFDIR) {
		printf("%s: root inode is not a directory (mode %o)\n", devname, unsigned(d.mode));
		return EINVAL;
	}
	const uint64_t ninodes = uint64_t(fs->fs_cg_count) * uint64_t(fs->fs_inodes_per_cg);
	for (int slot = -1; slot < FS_MAX_SNAPSHOTS; slot++) {
		uint32_t ino = slot < 0 ? UFS_ROOTINO : fs->fs_snapshot_inodes[slot];
		if (slot >= 0 && ino == 0)
			break;
		if (ino < UFS_ROOTINO || ino >= ninodes)
			continue;
		if (slot >= 0) {
			if (int error = read_dinode_sizes(devvp, fs, variant, ino, &d); error != 0)
				return error;
		}
		if (!ffs_dinode_sizes_possible(fs, variant, d.size, d.ext_size)) {
			printf("%s: inode %u: impossible size %ju\n", devname, ino, uintmax_t(d.size));
			return EIO;
		}
	}
	return 0;
}

// With its flags moved the location field is trusted, yet a damaged one
// may name any place, and every superblock write would go there: over
// whatever lies there inside the volume, or nowhere past it. Only where
// the superblock was found or its standard place is believed (the write
// path itself puts right a field whose flags were never moved).
void
ffs_sblockloc_check(superblock *fs, int64_t found, const char *devname)
{
	const int64_t standard = fs->fs_magic_number == FS_UFS1_MAGIC ? SBLOCK_UFS1 : SBLOCK_UFS2;
	const bool corrected_on_write = (fs->fs_feature_flags & FSF_FLAGS_MOVED) == 0 &&
	    found == standard;
	if (corrected_on_write || fs->fs_sblockloc == found || fs->fs_sblockloc == standard)
		return;
	printf("%s: superblock names %jd as its place but was found at %jd: written there, "
	       "the volume to be checked\n", devname, intmax_t(fs->fs_sblockloc), intmax_t(found));
	fs->fs_sblockloc = found;
	fs->fs_feature_flags |= FSF_NEEDS_FSCK;
}

} // namespace

void
ffs_oldfscompat_read(superblock *fs, ufsmount *ump, int64_t sblockloc)
{
	if ((fs->fs_old_flag_byte & FSF_FLAGS_MOVED) == 0) {
		fs->fs_feature_flags = uint8_t(fs->fs_old_flag_byte);
		fs->fs_old_flag_byte = int8_t(uint8_t(fs->fs_old_flag_byte) | FSF_FLAGS_MOVED);
		fs->fs_sblockloc = sblockloc;
	}
	bool ufs1 = fs->fs_magic_number == FS_UFS1_MAGIC;
	if (ufs1 && fs->fs_max_block_size != fs->fs_block_size) {
		fs->fs_max_block_size = fs->fs_block_size;
		fs->fs_write_time = fs->fs_old_write_time;
		fs->fs_total_frags = fs->fs_old_total_frags;
		fs->fs_data_frags = fs->fs_old_data_size;
		fs->fs_summary_frag = fs->fs_old_summary_frag;
		fs->fs_totals.cs_ndir = fs->fs_old_totals.cs_ndir;
		fs->fs_totals.cs_nbfree = fs->fs_old_totals.cs_nbfree;
		fs->fs_totals.cs_nifree = fs->fs_old_totals.cs_nifree;
		fs->fs_totals.cs_nffree = fs->fs_old_totals.cs_nffree;
	}
	if (ufs1 && fs->fs_old_inode_format <= 1) {
		fs->fs_max_file_size = uint64_t(1) << 39;
		fs->fs_block_offset_mask = ~int64_t(fs->fs_block_mask);
		fs->fs_frag_offset_mask = ~int64_t(fs->fs_frag_mask);
	}
	if (ufs1) {
		ump->ufsm_saved_max_file_size = fs->fs_max_file_size;
		uint64_t cap = uint64_t(uint32_t(fs->fs_block_size)) * (uint64_t(1) << 30) - 1;
		if (fs->fs_max_file_size > cap)
			fs->fs_max_file_size = cap;
	}
	if (fs->fs_avg_file_size <= 0)
		fs->fs_avg_file_size = 16384;
	if (fs->fs_avg_files_per_dir <= 0)
		fs->fs_avg_files_per_dir = 64;
	if (ffs_bigcgs) {
		fs->fs_saved_cg_size = fs->fs_cg_size;
		fs->fs_cg_size = fs->fs_block_size;
	}
}

void
ffs_oldfscompat_write(superblock *fs, ufsmount *ump)
{
	if (fs->fs_magic_number == FS_UFS1_MAGIC) {
		fs->fs_old_write_time = int32_t(fs->fs_write_time);
		fs->fs_old_totals.cs_ndir = int32_t(fs->fs_totals.cs_ndir);
		fs->fs_old_totals.cs_nbfree = int32_t(fs->fs_totals.cs_nbfree);
		fs->fs_old_totals.cs_nifree = int32_t(fs->fs_totals.cs_nifree);
		fs->fs_old_totals.cs_nffree = int32_t(fs->fs_totals.cs_nffree);
		fs->fs_max_file_size = ump->ufsm_saved_max_file_size;
	}
	if (ffs_bigcgs) {
		fs->fs_cg_size = fs->fs_saved_cg_size;
		fs->fs_saved_cg_size = 0;
	}
}

namespace {

// Read-write to read-only: everything written, the volume marked clean
// unless it needs a check, and the write access given back.
int
ffs_downgrade(mount *mp, thread *td)
{
	ufsmount *ump = VFSTOUFS(mp);
	superblock *fs = ump->ufsm_super;
	int error = ffs_sync(mp, MNT_WAIT, td);
	if (error != 0)
		return error;
	int flags = WRITECLOSE | ((mp->mnt_flag & MNT_FORCE) ? FORCECLOSE : 0);
	error = (mp->mnt_flag & MNT_SOFTDEP) ? softdep_flushfiles(mp, flags, td) :
	    ffs_flushfiles(mp, flags, td);
	if (error != 0)
		return error;
	{
		mtx_guard g(&ump->ufsm_lock);
		if (fs->fs_pending_blocks != 0 || fs->fs_pending_inodes != 0) {
			printf("%s: %s: blocks %jd files %d\n", fs->fs_mount_point, "update error",
			    intmax_t(fs->fs_pending_blocks), fs->fs_pending_inodes);
			fs->fs_pending_blocks = 0;
			fs->fs_pending_inodes = 0;
		}
	}
	if ((fs->fs_feature_flags & (FSF_UNCLEAN | FSF_NEEDS_FSCK)) == 0)
		fs->fs_clean_flag = 1;
	if ((error = ffs_sbupdate(ump, MNT_WAIT, 0)) != 0) {
		fs->fs_read_only = 0;
		fs->fs_clean_flag = 0;
		return error;
	}
	(void)ffs_dev_access(ump->ufsm_consumer, -1);
	fs->fs_read_only = 1;
	mp->mnt_flag |= MNT_RDONLY;
	return 0;
}

// Read-only to read-write: refused on a volume that needs a check unless
// forced; the superblock goes out marked not clean.
int
ffs_upgrade(mount *mp, thread *td)
{
	ufsmount *ump = VFSTOUFS(mp);
	superblock *fs = ump->ufsm_super;
	vnode *devvp = ump->ufsm_devvnode;
	int error = vfs_mountdev_access(devvp, true, td);
	if (error != 0)
		return error;
	fs->fs_feature_flags &= ~FSF_UNCLEAN;
	if (fs->fs_clean_flag == 0) {
		fs->fs_feature_flags |= FSF_UNCLEAN;
		if ((mp->mnt_flag & MNT_FORCE) ||
		    ((fs->fs_feature_flags & FSF_NEEDS_FSCK) == 0 &&
		     (fs->fs_feature_flags & FSF_SOFTDEP) != 0)) {
			printf("WARNING: %s was not %s\n", fs->fs_mount_point, "properly dismounted");
		} else {
			printf("WARNING: R/W mount of %s denied.  Filesystem is not clean - run fsck\n",
			    fs->fs_mount_point);
			return EPERM;
		}
	}
	if ((error = ffs_dev_access(ump->ufsm_consumer, 1)) != 0)
		return error;
	fs->fs_read_only = 0;
	mp->mnt_flag &= ~MNT_RDONLY;
	fs->fs_clean_flag = 0;
	fs->fs_modified = 1;
	if ((error = ffs_sbupdate(ump, MNT_WAIT, 0)) != 0) {
		fs->fs_read_only = 1;
		fs->fs_modified = 0;
		mp->mnt_flag |= MNT_RDONLY;
		(void)ffs_dev_access(ump->ufsm_consumer, -1);
		return error;
	}
	if ((fs->fs_feature_flags & FSF_SOFTDEP) != 0 &&
	    (error = softdep_mount(devvp, mp, fs, td->td_ucred)) != 0)
		return error;
	if (fs->fs_snapshot_inodes[0] != 0)
		(void)ffs_snapshot_mount(mp);
	return 0;
}

} // namespace

// The bytes of the in-core superblock copy: at least the whole record,
// never more than one superblock read.
static int
ffs_sb_copy_size(const superblock *fs)
{
	int sbsize = fs->fs_sb_size;
	if (sbsize < int(sizeof(superblock)))
		sbsize = int(sizeof(superblock));
	if (sbsize > SBLOCKSIZE)
		sbsize = SBLOCKSIZE;
	return sbsize;
}

// Re-reads a read-only mount's metadata after the volume was changed
// underneath it (by a checker, say): the superblock, the summary area and
// every in-core inode. The volume is outside input: a superblock that no
// longer passes the mount-time checks, or whose geometry changed under
// the mount, leaves the old metadata in place.
int
ffs_reload(mount *mp, thread *td)
{
	ufsmount *ump = VFSTOUFS(mp);
	superblock *fs = ump->ufsm_super;
	if (fs->fs_read_only == 0)
		return EINVAL;
	vnode *devvp = ump->ufsm_devvnode;
	(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY, td);
	if (vinvalbuf(devvp, 0, td, 0, 0) != 0)
		panic("ffs_reload: dirty1");
	VOP_UNLOCK_VP(devvp, td);
	int64_t loc = fs->fs_sblockloc;
	buf *bp;
	int error = bread(devvp, loc / DEV_BSIZE, SBLOCKSIZE, nullptr, &bp);
	if (error != 0) {
		brelse(bp);
		return error;
	}
	int sbsize = ffs_sb_copy_size(fs);
	auto *nfs = static_cast<superblock *>(malloc(u_long(sbsize), M_UFSMNT, M_WAITOK));
	memcpy(nfs, bp->b_data, size_t(sbsize));
	bp->b_flags |= B_INVAL | B_NOCACHE;
	brelse(bp);
	const char *devname = fs->fs_mount_point;
	bool same_shape = (nfs->fs_magic_number == FS_UFS2_MAGIC ? 2 : 1) == ump->ufsm_variant &&
	    nfs->fs_ptrs_per_block == fs->fs_ptrs_per_block &&
	    nfs->fs_frag_to_sector_shift == fs->fs_frag_to_sector_shift &&
	    nfs->fs_frags_per_block == fs->fs_frags_per_block &&
	    nfs->fs_block_size == fs->fs_block_size && nfs->fs_frag_size == fs->fs_frag_size;
	if (!ffs_sb_candidate(nfs, ump->ufsm_sblock_found) || !same_shape) {
		printf("%s: reload: superblock unusable\n", devname);
		free(nfs, M_UFSMNT);
		return EIO;
	}
	// The in-core pointers and state survive; the rest comes from disk.
	nfs->fs_summaries = fs->fs_summaries;
	nfs->fs_max_cluster = fs->fs_max_cluster;
	nfs->fs_contig_dirs = fs->fs_contig_dirs;
	nfs->fs_active_map = fs->fs_active_map;
	nfs->fs_read_only = 1;
	nfs->fs_modified = 0;
	memcpy(nfs->fs_mount_point, fs->fs_mount_point, sizeof(nfs->fs_mount_point));
	ffs_oldfscompat_read(nfs, ump, loc);
	ffs_sblockloc_check(nfs, ump->ufsm_sblock_found, devname);
	if ((error = ffs_sbcheck(nfs, ump->ufsm_volume_bytes, devname)) != 0) {
		free(nfs, M_UFSMNT);
		return EIO;
	}
	// The summary area of the new superblock, before anything is replaced.
	cg_summary *old_summaries = fs->fs_summaries;
	if ((error = ffs_read_summaries(devvp, nfs)) != 0) {
		free(nfs, M_UFSMNT);
		return error;
	}
	{
		mtx_guard g(&ump->ufsm_lock);
		memcpy(fs, nfs, size_t(sbsize));
		if (fs->fs_pending_blocks != 0 || fs->fs_pending_inodes != 0) {
			printf("%s: reload pending error: blocks %jd files %d\n", fs->fs_mount_point,
			    intmax_t(fs->fs_pending_blocks), fs->fs_pending_inodes);
			fs->fs_pending_blocks = 0;
			fs->fs_pending_inodes = 0;
		}
	}
	free(nfs, M_UFSMNT);
	free(old_summaries, M_UFSMNT);
	mp->mnt_maxsymlinklen = fs->fs_max_symlink_len;
	// Every in-core inode again from its block.
	vnode *mvp;
loop:
	mtx_lock(&mp->mnt_mtx);
	for (vnode *vp = __mnt_vnode_first(&mvp, mp); vp != nullptr;
	    vp = __mnt_vnode_next(&mvp, mp)) {
		mtx_lock(&vp->v_interlock);
		if ((vp->v_iflag & VI_DOOMED) || VTOI(vp) == nullptr) {
			mtx_unlock(&vp->v_interlock);
			continue;
		}
		mtx_unlock(&mp->mnt_mtx);
		if (vget(vp, int(LK_EXCLUSIVE | LK_INTERLOCK), td) != 0) {
			mtx_lock(&mp->mnt_mtx);
			__mnt_vnode_markerfree(&mvp, mp);
			mtx_unlock(&mp->mnt_mtx);
			goto loop;
		}
		if (vinvalbuf(vp, 0, td, 0, 0) != 0)
			panic("ffs_reload: dirty2");
		inode *ip = VTOI(vp);
		error = bread(devvp, frag_to_sector(fs, ino_to_frag(fs, ip->i_inum)),
		    fs->fs_block_size, nullptr, &bp);
		if (error != 0) {
			brelse(bp);
			vput(vp);
			mtx_lock(&mp->mnt_mtx);
			__mnt_vnode_markerfree(&mvp, mp);
			mtx_unlock(&mp->mnt_mtx);
			return error;
		}
		ffs_load_inode(bp, ip, fs, ip->i_inum);
		ip->i_eff_links = ip->i_links;
		brelse(bp);
		vput(vp);
		mtx_lock(&mp->mnt_mtx);
	}
	mtx_unlock(&mp->mnt_mtx);
	return 0;
}

int
ffs_mount_update(mount *mp, bool wantro, thread *td)
{
	superblock *fs = VFSTOUFS(mp)->ufsm_super;
	if (fs->fs_read_only == 0 && wantro) {
		if (int error = ffs_downgrade(mp, td); error != 0)
			return error;
	}
	if (mp->mnt_flag & MNT_RELOAD) {
		if (int error = ffs_reload(mp, td); error != 0)
			return error;
	}
	if (fs->fs_read_only != 0 && !wantro)
		return ffs_upgrade(mp, td);
	return 0;
}

int
ffs_mount(mount *mp, thread *td)
{
	if (vfs_filteropt(mp->mnt_optnew, ffs_opts) != 0)
		return EINVAL;
	ffs_zones_init();
	int error;
	char *from = vfs_getopts(mp->mnt_optnew, "from", &error);
	if (error != 0)
		return error;
	if (mp->mnt_flag & MNT_UPDATE) {
		ufsmount *ump = VFSTOUFS(mp);
		superblock *fs = ump->ufsm_super;
		bool wantro = vfs_flagopt(mp->mnt_optnew, "ro", nullptr, 0) != 0;
		if ((error = ffs_mount_update(mp, wantro, td)) != 0)
			return error;
		if (fs->fs_feature_flags & FSF_ACLS)
			mp->mnt_flag |= MNT_ACLS;
		void *exp;
		int len;
		if (vfs_getopt(mp->mnt_optnew, "export", &exp, &len) == 0 && len == 108 &&
		    *static_cast<int *>(exp) != 0)
			return vfs_export(mp, static_cast<export_args *>(exp));
		if (mp->mnt_flag & MNT_SNAPSHOT) {
			if (from == nullptr)
				return EINVAL;
			return ffs_snapshot(mp, from);
		}
	}
	vnode *devvp;
	if ((error = vfs_mountdev_lookup(from, (mp->mnt_flag & MNT_RDONLY) == 0, td, &devvp)) != 0)
		return error;
	if (mp->mnt_flag & MNT_UPDATE) {
		bool same = devvp->v_rdev == VFSTOUFS(mp)->ufsm_device;
		vput(devvp);
		return same ? 0 : EINVAL;
	}
	if ((error = ffs_mountfs(devvp, mp, td)) != 0) {
		vrele(devvp);
		return error;
	}
	vfs_mountedfrom(mp, from);
	return 0;
}

int
ffs_cmount(mntarg *ma, void *data, int flags, thread *)
{
	struct {
		char *fspec;
		uint8_t export_args[108];
	} args;
	static_assert(sizeof(args) == 112);
	if (data == nullptr)
		return EINVAL;
	int error = copyin(user_ptr<const void>::from_raw(data), &args, sizeof(args));
	if (error != 0)
		return error;
	auto *path = static_cast<char *>(malloc(1024, M_TEMP, M_WAITOK));
	size_t done;
	error = copyinstr(user_ptr<const void>::from_raw(args.fspec), path, 1024, &done);
	if (error == 0) {
		ma = mount_arg(ma, "from", path, -1);
		ma = mount_arg(ma, "export", args.export_args, sizeof(args.export_args));
		error = kernel_mount(ma, flags);
	}
	free(path, M_TEMP);
	return error;
}

int
ffs_mountfs(vnode *devvp, mount *mp, thread *td)
{
	ffs_zones_init();
	bool ronly = (mp->mnt_flag & MNT_RDONLY) != 0;
	void *cp = nullptr;
	int64_t mediasize = 0;
	int error = ffs_dev_open(devvp, !ronly, &cp, &mediasize);
	VOP_UNLOCK_VP(devvp, td);
	if (error != 0)
		return error;
	cdev *dev = devvp->v_rdev;
	const char *devname = dev->si_name != nullptr ? dev->si_name : "ffs";
	if (dev->si_iosize_max != 0)
		mp->mnt_iosize_max = dev->si_iosize_max;
	if (mp->mnt_iosize_max > 131072)
		mp->mnt_iosize_max = 131072;
	bufobj *bo = &devvp->v_bufobj;
	bo->bo_private = cp;
	bo->bo_ops = &ffs_ops;

	buf *bp = nullptr;
	ufsmount *ump = nullptr;
	superblock *fs = nullptr;
	int64_t loc = -1;
	for (int i = 0; sblock_try[i] != -1; i++) {
		loc = sblock_try[i];
		if ((error = bread(devvp, loc / DEV_BSIZE, SBLOCKSIZE, nullptr, &bp)) != 0)
			goto out;
		fs = reinterpret_cast<superblock *>(bp->b_data);
		if (ffs_sb_candidate(fs, loc))
			break;
		bp->b_flags |= B_INVAL | B_NOCACHE;
		brelse(bp);
		bp = nullptr;
	}
	if (bp == nullptr) {
		printf("%s: no UFS superblock found\n", devname);
		error = EINVAL;
		goto out;
	}
	fs->fs_modified = 0;
	fs->fs_feature_flags &= ~(FSF_UNCLEAN | FSF_INDEXED_DIRS);
	if (fs->fs_clean_flag == 0) {
		fs->fs_feature_flags |= FSF_UNCLEAN;
		if (!ronly && (mp->mnt_flag & MNT_FORCE) == 0 &&
		    !((fs->fs_feature_flags & FSF_NEEDS_FSCK) == 0 &&
		      (fs->fs_feature_flags & FSF_SOFTDEP) != 0)) {
			printf("WARNING: R/W mount of %s denied.  Filesystem is not clean - run fsck\n",
			    devname);
			error = EPERM;
			goto out;
		}
		printf("WARNING: %s was not properly dismounted\n", devname);
	}
	if (fs->fs_pending_blocks != 0 || fs->fs_pending_inodes != 0) {
		printf("%s: mount pending error: blocks %jd files %d\n", devname,
		    intmax_t(fs->fs_pending_blocks), fs->fs_pending_inodes);
		fs->fs_pending_blocks = 0;
		fs->fs_pending_inodes = 0;
	}
	{
		ump = static_cast<ufsmount *>(malloc(sizeof(ufsmount), M_UFSMNT, M_WAITOK | M_ZERO));
		// Keep at least the whole record, never more than was read.
		int sbsize = fs->fs_sb_size;
		if (sbsize < int(sizeof(superblock)))
			sbsize = int(sizeof(superblock));
		if (sbsize > SBLOCKSIZE)
			sbsize = SBLOCKSIZE;
		ump->ufsm_super = static_cast<superblock *>(malloc(u_long(sbsize), M_UFSMNT, M_WAITOK));
		memcpy(ump->ufsm_super, bp->b_data, size_t(sbsize));
		ump->ufsm_variant = fs->fs_magic_number == FS_UFS2_MAGIC ? 2 : 1;
		mtx_init(&ump->ufsm_lock, "FFS Lock", "FFS", MTX_DEF);
		ufs_set_hooks(ump);
		bp->b_flags |= B_INVAL | B_NOCACHE;
		brelse(bp);
		bp = nullptr;
		fs = ump->ufsm_super;
		fs->fs_summaries = nullptr;
		fs->fs_max_cluster = nullptr;
		fs->fs_contig_dirs = nullptr;
		fs->fs_active_map = nullptr;
		ffs_oldfscompat_read(fs, ump, loc);
		ffs_sblockloc_check(fs, loc, devname);
		fs->fs_read_only = ronly ? 1 : 0;
		if ((error = ffs_sbcheck(fs, mediasize, devname)) != 0)
			goto out;
		if ((error = ffs_read_summaries(devvp, fs)) != 0)
			goto out;
		if ((error = ffs_check_mount_inodes(devvp, fs, ump->ufsm_variant, devname)) != 0)
			goto out;
	}
	mp->mnt_data = ump;
	mp->mnt_stat.f_fsid.val[0] = fs->fs_ident[0];
	mp->mnt_stat.f_fsid.val[1] = fs->fs_ident[1];
	if (fs->fs_ident[0] == 0 || fs->fs_ident[1] == 0 ||
	    vfs_getvfs(&mp->mnt_stat.f_fsid) != nullptr)
		vfs_getnewfsid(mp);
	mp->mnt_maxsymlinklen = fs->fs_max_symlink_len;
	if (fs->fs_feature_flags & FSF_MULTILABEL)
		printf("WARNING: %s: multilabel flag on fs but no MAC support\n",
		    mp->mnt_stat.f_mntonname);
	if (fs->fs_feature_flags & FSF_ACLS)
		mp->mnt_flag |= MNT_ACLS;
	ump->ufsm_mount = mp;
	ump->ufsm_device = dev;
	ump->ufsm_consumer = cp;
	ump->ufsm_bufobj = bo;
	ump->ufsm_devvnode = devvp;
	ump->ufsm_ptrs_per_block = uint32_t(fs->fs_ptrs_per_block);
	ump->ufsm_ptr_shift = uint32_t(fs->fs_frag_to_sector_shift);
	ump->ufsm_seq_step = uint32_t(fs->fs_frags_per_block);
	ump->ufsm_volume_bytes = mediasize;
	ump->ufsm_sblock_found = loc;
	bzero(fs->fs_mount_point, sizeof(fs->fs_mount_point));
	strlcpy(fs->fs_mount_point, mp->mnt_stat.f_mntonname, sizeof(fs->fs_mount_point));
	if (mp->mnt_flag & MNT_ROOTFS)
		mp->mnt_time = int32_t(fs->fs_write_time);
	mp->mnt_stat.f_iosize = uint64_t(fs->fs_block_size);
	mp->mnt_stat.f_bsize = uint64_t(fs->fs_frag_size);
	if (!ronly) {
		if ((fs->fs_feature_flags & FSF_SOFTDEP) != 0 &&
		    (error = softdep_mount(devvp, mp, fs, td->td_ucred)) != 0)
			goto out;
		if (fs->fs_snapshot_inodes[0] != 0)
			(void)ffs_snapshot_mount(mp);
		fs->fs_modified = 1;
		fs->fs_clean_flag = 0;
		(void)ffs_sbupdate(ump, MNT_WAIT, 0);
	}
	mp->mnt_kern_flag |= MNTK_MPSAFE;
	return 0;
out:
	if (bp != nullptr)
		brelse(bp);
	ffs_release_mount(mp, ump, devvp, cp, td);
	return error;
}

int
ffs_flushfiles(mount *mp, int flags, thread *td)
{
	vnode *devvp = VFSTOUFS(mp)->ufsm_devvnode;
	if (devvp->v_vflag & VV_COPYONWRITE) {
		// The snapshots go last: every other file is flushed while
		// their copy-on-write still runs.
		int error = vflush(mp, 0, SKIPSYSTEM | flags, td);
		if (error != 0)
			return error;
		ffs_snapshot_unmount(mp);
		flags |= FORCECLOSE;
	}
	int error = vflush(mp, 0, flags, td);
	if (error != 0)
		return error;
	return ffs_dev_fsync(mp, MNT_WAIT, td);
}

int
ffs_unmount(mount *mp, int mntflags, thread *td)
{
	const bool forced = (mntflags & MNT_FORCE) != 0;
	int error = (mp->mnt_flag & MNT_SOFTDEP) ? softdep_flushfiles(mp, forced ? FORCECLOSE : 0, td) :
	    ffs_flushfiles(mp, forced ? FORCECLOSE : 0, td);
	ufsmount *ump = VFSTOUFS(mp);
	superblock *fs = ump->ufsm_super;
	if (error != 0) {
		if (!forced)
			return error;
		// A forced close leaves no vnode behind, so what failed is the
		// disk refusing writes. The unmount goes on: the blocks it
		// refused go with the device's buffers when the consumer closes,
		// and the volume, now missing them, is marked as needing a check.
		printf("%s: forced unmount: writes failed with error %d, unwritten blocks dropped\n",
		    fs->fs_mount_point, error);
		// The flush stopped at the failed write with soft-updates work
		// still queued (blocks and inodes to free once their pointers
		// left the disk): it runs now, as nothing may name the mount
		// after it is gone; the writes it asks for go with the rest.
		// The work gets vnodes of its own (a removed entry's inode, a
		// directory to truncate), which are closed after it; their
		// release queues more once the device's blocks it waits for
		// are written, so this goes on until no work is left.
		if (mp->mnt_flag & MNT_SOFTDEP) {
			for (int pass = 0; pass < 16; pass++) {
				int done = 0;
				for (int n; (n = softdep_process_worklist(mp, 1)) > 0;)
					done += n;
				(void)vflush(mp, 0, FORCECLOSE, td);
				(void)ffs_dev_fsync(mp, MNT_WAIT, td);
				int queued;
				{
					mtx_guard g(&lk);
					queued = VFSTOSD(mp)->sd_on_worklist;
				}
				if (done == 0 && queued == 0)
					break;
			}
		}
		fs->fs_feature_flags |= FSF_NEEDS_FSCK;
	}
	{
		mtx_guard g(&ump->ufsm_lock);
		if (fs->fs_pending_blocks != 0 || fs->fs_pending_inodes != 0) {
			printf("%s: unmount pending error: blocks %jd files %d\n", fs->fs_mount_point,
			    intmax_t(fs->fs_pending_blocks), fs->fs_pending_inodes);
			fs->fs_pending_blocks = 0;
			fs->fs_pending_inodes = 0;
		}
	}
	if (fs->fs_read_only == 0) {
		fs->fs_clean_flag = (fs->fs_feature_flags & (FSF_UNCLEAN | FSF_NEEDS_FSCK)) ? 0 : 1;
		if ((error = ffs_sbupdate(ump, MNT_WAIT, 0)) != 0) {
			fs->fs_clean_flag = 0;
			if (!forced)
				return error;
			printf("%s: forced unmount: superblock not written, error %d\n",
			    fs->fs_mount_point, error);
		}
	}
	vnode *devvp = ump->ufsm_devvnode;
	ffs_release_mount(mp, ump, devvp, ump->ufsm_consumer, td);
	vrele(devvp);
	return 0;
}

int
ffs_statfs(mount *mp, statfs *sbp, thread *)
{
	ufsmount *ump = VFSTOUFS(mp);
	superblock *fs = ump->ufsm_super;
	if (fs->fs_magic_number != FS_UFS1_MAGIC && fs->fs_magic_number != FS_UFS2_MAGIC)
		panic("ffs_statfs");
	sbp->f_version = 0x20030518;
	sbp->f_bsize = uint64_t(fs->fs_frag_size);
	sbp->f_iosize = uint64_t(fs->fs_block_size);
	sbp->f_blocks = uint64_t(fs->fs_data_frags);
	mtx_guard g(&ump->ufsm_lock);
	int64_t pending = sector_to_frag(fs, fs->fs_pending_blocks);
	sbp->f_bfree = uint64_t(blocks_to_frags(fs, fs->fs_totals.cs_nbfree) +
	    fs->fs_totals.cs_nffree + pending);
	sbp->f_bavail = blocks_to_frags(fs, fs->fs_totals.cs_nbfree) + fs->fs_totals.cs_nffree -
	    int64_t(uint64_t(fs->fs_data_frags) * uint64_t(fs->fs_min_free_pct) / 100) + pending;
	sbp->f_files = uint64_t(fs->fs_cg_count) * uint64_t(fs->fs_inodes_per_cg) - 2;
	sbp->f_ffree = fs->fs_totals.cs_nifree + fs->fs_pending_inodes;
	sbp->f_namemax = UFS_MAXNAMLEN;
	return 0;
}

int
ffs_sync(mount *mp, int waitfor, thread *td)
{
	ufsmount *ump = VFSTOUFS(mp);
	superblock *fs = ump->ufsm_super;
	if (fs->fs_modified != 0 && fs->fs_read_only != 0) {
		printf("fs = %s\n", fs->fs_mount_point);
		panic("ffs_sync: rofs mod");
	}
	// A suspending sync waits as a plain waiting one does, and ends with
	// the mount suspended once a pass finds nothing left to write.
	const bool suspend = waitfor == MNT_SUSPEND;
	if (suspend)
		waitfor = MNT_WAIT;
	int allerror = 0;
	int suspended = 0;
	int lockreq = int(LK_EXCLUSIVE | LK_INTERLOCK) | (waitfor == MNT_WAIT ? 0 : int(LK_NOWAIT));
	vnode *devvp = ump->ufsm_devvnode;
	vnode *mvp;
	int rounds = 64;
loop:
	// What a suspension must find unchanged at the end of the pass.
	mtx_lock(&mp->mnt_mtx);
	int secondary_writes = mp->mnt_secondary_writes;
	int secondary_accwrites = mp->mnt_secondary_accwrites;
	mtx_unlock(&mp->mnt_mtx);
	int softdep_deps, softdep_accdeps;
	softdep_get_depcounts(mp, &softdep_deps, &softdep_accdeps);
	if (fs->fs_read_only == 0) {
		mtx_lock(&mp->mnt_mtx);
		for (vnode *vp = __mnt_vnode_first(&mvp, mp); vp != nullptr;
		    vp = __mnt_vnode_next(&mvp, mp)) {
			mtx_lock(&vp->v_interlock);
			inode *ip = VTOI(vp);
			if (vp->v_type == VNON || (vp->v_iflag & VI_DOOMED) || ip == nullptr ||
			    ((ip->i_state & (INF_ACCESS | INF_CHANGE | INF_MODIFIED | INF_UPDATE)) == 0 &&
			     vp->v_bufobj.bo_dirty.bv_cnt == 0)) {
				mtx_unlock(&vp->v_interlock);
				continue;
			}
			mtx_unlock(&mp->mnt_mtx);
			int error = vget(vp, lockreq, td);
			if (error != 0) {
				mtx_lock(&mp->mnt_mtx);
				if (error == ENOENT || error == ENOLCK) {
					__mnt_vnode_markerfree(&mvp, mp);
					mtx_unlock(&mp->mnt_mtx);
					goto loop;
				}
				continue;
			}
			if ((error = ffs_syncvnode(vp, waitfor)) != 0)
				allerror = error;
			vput(vp);
			mtx_lock(&mp->mnt_mtx);
		}
		mtx_unlock(&mp->mnt_mtx);
		// The work list next, as long as it finds work and nothing fails.
		if (waitfor == MNT_WAIT && (mp->mnt_flag & MNT_SOFTDEP)) {
			int count = 0;
			int error = softdep_flushworklist(mp, &count, td);
			if (error != 0)
				allerror = error;
			else if (count > 0 && allerror == 0 && --rounds > 0)
				goto loop;
		}
	}
	if (waitfor != MNT_LAZY && (devvp->v_bufobj.bo_numoutput > 0 ||
	    devvp->v_bufobj.bo_dirty.bv_cnt > 0)) {
		int error = ffs_dev_fsync(mp, waitfor, td);
		if (error != 0)
			allerror = error;
		else if (allerror == 0 && waitfor == MNT_WAIT && --rounds > 0)
			goto loop;
	} else if (suspend && allerror == 0) {
		// Nothing moved since the counts were read: the mount is
		// suspended, and only writes marked for it reach the disk.
		mtx_lock(devvp->v_bufobj.bo_mtx);
		if (softdep_check_suspend(mp, devvp, softdep_deps, softdep_accdeps,
		    secondary_writes, secondary_accwrites) != 0) {
			mtx_unlock(&mp->mnt_mtx);
			if (--rounds > 0)
				goto loop;
			allerror = EAGAIN;
		} else {
			mp->mnt_kern_flag |= MNTK_SUSPEND_SECONDARY | MNTK_SUSPENDED;
			mtx_unlock(&mp->mnt_mtx);
			suspended = 1;
		}
	}
	if (suspend && suspended == 0 && allerror == 0)
		allerror = EAGAIN;
	if (fs->fs_modified != 0) {
		int error = ffs_sbupdate(ump, waitfor, suspended);
		if (error != 0)
			allerror = error;
	}
	return allerror;
}

int
ffs_sbupdate(ufsmount *ump, int waitfor, int suspended)
{
	superblock *fs = ump->ufsm_super;
	mount *mp = ump->ufsm_mount;
	if (fs->fs_read_only != 0 && (mp->mnt_flag & (MNT_RDONLY | MNT_UPDATE)) !=
	    (MNT_RDONLY | MNT_UPDATE))
		panic("ffs_sbupdate: write read-only filesystem");
	vnode *devvp = ump->ufsm_devvnode;
	int allerror = 0;
	int64_t frags = frags_in_bytes(fs, round_up_frag(fs, fs->fs_summary_size));
	auto *space = reinterpret_cast<uint8_t *>(fs->fs_summaries);
	for (int64_t i = 0; i < frags; i += fs->fs_frags_per_block) {
		int size = fs->fs_block_size;
		if (i + fs->fs_frags_per_block > frags)
			size = int((frags - i) * fs->fs_frag_size);
		buf *bp = getblk(devvp, frag_to_sector(fs, fs->fs_summary_frag + i), size, 0, 0, 0);
		int64_t n = fs->fs_summary_size - i * fs->fs_frag_size;
		if (n > size)
			n = size;
		bzero(bp->b_data, size_t(size));
		memcpy(bp->b_data, space + i * fs->fs_frag_size, size_t(n));
		if (suspended)
			bp->b_flags |= B_VALIDSUSPWRT;
		if (waitfor != MNT_WAIT) {
			bawrite(bp);
		} else {
			int error = bwrite(bp);
			if (error != 0)
				allerror = error;
		}
	}
	if (allerror != 0)
		return allerror;
	int64_t standard = fs->fs_magic_number == FS_UFS1_MAGIC ? SBLOCK_UFS1 : SBLOCK_UFS2;
	// A wrong location field is put right only where the superblock really
	// is at the standard place: elsewhere that place may hold file data.
	if ((fs->fs_feature_flags & FSF_FLAGS_MOVED) == 0 && fs->fs_sblockloc != standard &&
	    ump->ufsm_sblock_found == standard) {
		printf("%s: correcting fs_sblockloc from %jd to %d\n", fs->fs_mount_point,
		    intmax_t(fs->fs_sblockloc), int(standard));
		fs->fs_sblockloc = standard;
	}
	// The superblock's buffer is taken only now, at the corrected place:
	// taken before, a wrong location field sent the write there.
	buf *sbbp = getblk(devvp, fs->fs_sblockloc / DEV_BSIZE, fs->fs_sb_size, 0, 0, 0);
	fs->fs_modified = 0;
	timespec ts;
	vfs_timestamp(&ts);
	fs->fs_write_time = ts.tv_sec;
	memcpy(sbbp->b_data, fs, size_t(fs->fs_sb_size));
	auto *copy = reinterpret_cast<superblock *>(sbbp->b_data);
	// The in-core pointers mean nothing on disk.
	copy->fs_contig_dirs = nullptr;
	copy->fs_summaries = nullptr;
	copy->fs_max_cluster = nullptr;
	copy->fs_active_map = nullptr;
	ffs_oldfscompat_write(copy, ump);
	if (suspended)
		sbbp->b_flags |= B_VALIDSUSPWRT;
	if (waitfor != MNT_WAIT) {
		bawrite(sbbp);
		return allerror;
	}
	return bwrite(sbbp);
}

int
ffs_vget(mount *mp, uint32_t ino, int flags, vnode **vpp)
{
	thread *td = curthread;
	int error = vfs_hash_get(mp, ino, u_int(flags), td, vpp, nullptr, nullptr);
	if (error != 0 || *vpp != nullptr)
		return error;
	ufsmount *ump = VFSTOUFS(mp);
	superblock *fs = ump->ufsm_super;
	// An inode number from a damaged directory or handle.
	if (ino < UFS_ROOTINO ||
	    uint64_t(ino) >= uint64_t(fs->fs_cg_count) * uint64_t(fs->fs_inodes_per_cg)) {
		printf("%s: inode number %u out of range\n", fs->fs_mount_point, ino);
		return EINVAL;
	}
	if ((flags & LK_TYPE_MASK) == LK_SHARED)
		flags = (flags & ~int(LK_TYPE_MASK)) | LK_EXCLUSIVE;
	auto *ip = static_cast<inode *>(uma_zalloc(uma_inode, M_WAITOK | M_ZERO));
	vnode *vp;
	error = getnewvnode("ufs", mp, ump->ufsm_variant == 1 ? &ffs_vnodeops1 : &ffs_vnodeops2,
	    &vp);
	if (error != 0) {
		*vpp = nullptr;
		uma_zfree(uma_inode, ip);
		return error;
	}
	vp->v_vnlock->lk_flags &= ~LK_NOSHARE;
	vp->v_vnlock->lk_flags |= LK_CANRECURSE;
	vp->v_data = ip;
	vp->v_bufobj.bo_bsize = fs->fs_block_size;
	ip->i_owner_vnode = vp;
	ip->i_mount_rec = ump;
	ip->i_super = fs;
	ip->i_device = ump->ufsm_device;
	ip->i_inum = ino;
	vnode *found;
	error = vfs_hash_insert(vp, ino, u_int(flags), td, &found, nullptr, nullptr);
	if (error != 0 || found != nullptr) {
		*vpp = found;
		return error;
	}
	buf *bp;
	error = bread(ump->ufsm_devvnode, frag_to_sector(fs, ino_to_frag(fs, ino)),
	    fs->fs_block_size, nullptr, &bp);
	if (error != 0) {
		brelse(bp);
		vput(vp);
		*vpp = nullptr;
		return error;
	}
	ip->i_dinode.any = uma_zalloc(ump->ufsm_variant == 1 ? uma_ufs1 : uma_ufs2, M_WAITOK);
	ffs_load_inode(bp, ip, fs, ino);
	if (ip->i_mode_bits != 0 && !ffs_inode_sizes_possible(ip, fs)) {
		printf("%s: inode %u: impossible size, the inode is not used\n", fs->fs_mount_point,
		    ino);
		mtx_lock(&ump->ufsm_lock);
		fs->fs_feature_flags |= FSF_NEEDS_FSCK;
		fs->fs_modified = 1;
		mtx_unlock(&ump->ufsm_lock);
		bqrelse(bp);
		// As an inode never loaded: the release writes nothing back.
		ip->i_mode_bits = 0;
		vput(vp);
		*vpp = nullptr;
		return EIO;
	}
	if (mp->mnt_flag & MNT_SOFTDEP)
		softdep_load_inodeblock(ip);
	else
		ip->i_eff_links = ip->i_links;
	bqrelse(bp);
	if ((error = ufs_vinit(mp, ump->ufsm_variant == 1 ? &ffs_fifoops1 : &ffs_fifoops2,
	    &vp)) != 0) {
		vput(vp);
		*vpp = nullptr;
		return error;
	}
	if (ip->i_generation == 0) {
		ip->i_generation = int64_t(arc4random() / 2 + 1);
		if ((vp->v_mount->mnt_flag & MNT_RDONLY) == 0) {
			if (ump->ufsm_variant == 1)
				ip->i_dinode.din1->dn_generation = int32_t(ip->i_generation);
			else
				ip->i_dinode.din2->dn_generation = int32_t(ip->i_generation);
			ip->i_state |= INF_MODIFIED;
		}
	}
	if (ump->ufsm_variant == 1 && fs->fs_old_inode_format <= 1) {
		ip->i_owner = ip->i_dinode.din1->dn_old_uid;
		ip->i_group = ip->i_dinode.din1->dn_old_gid;
	}
	*vpp = vp;
	return 0;
}

// The most bytes a file of this volume can hold: what its superblock
// says, and never more than the block tree addresses (a damaged
// superblock may say anything).
uint64_t
ffs_file_size_limit(const superblock *fs)
{
	const uint64_t n = uint64_t(uint32_t(fs->fs_ptrs_per_block));
	const uint64_t tree = (UFS_NDADDR + n + n * n + n * n * n) *
	    uint64_t(uint32_t(fs->fs_block_size));
	return fs->fs_max_file_size < tree ? fs->fs_max_file_size : tree;
}

// Sizes no file of this volume can have, which soft updates could not
// tell from their own marks either: a size past the volume's limit (all
// ones, -1, is their "no write in progress"), and a UFS2 extended area of
// negative size (the same mark) or past its blocks (the attribute code
// reads the size unsigned). Whatever is sized from them (a snapshot's hint
// list) would be past any memory.
bool
ffs_dinode_sizes_possible(const superblock *fs, int variant, uint64_t size, int32_t ext_size)
{
	if (size > ffs_file_size_limit(fs))
		return false;
	if (variant == 1)
		return true;
	return ext_size >= 0 && int64_t(ext_size) <= int64_t(UFS_NXADDR) * fs->fs_block_size;
}

bool
ffs_inode_sizes_possible(const inode *ip, const superblock *fs)
{
	const int variant = ip->i_mount_rec->ufsm_variant;
	return ffs_dinode_sizes_possible(fs, variant, ip->i_size,
	    variant == 1 ? 0 : ip->i_dinode.din2->dn_ext_size);
}

void
ffs_load_inode(buf *bp, inode *ip, superblock *fs, uint32_t ino)
{
	if (ip->i_mount_rec->ufsm_variant == 1) {
		ffs1_dinode *dp = ip->i_dinode.din1;
		memcpy(dp, bp->b_data + ino_in_block(fs, ino) * sizeof(ffs1_dinode), sizeof(*dp));
		ip->i_mode_bits = dp->dn_mode;
		ip->i_links = dp->dn_link_count;
		ip->i_size = dp->dn_size;
		ip->i_file_flags = dp->dn_flags;
		ip->i_generation = dp->dn_generation;
		ip->i_owner = dp->dn_uid;
		ip->i_group = dp->dn_gid;
	} else {
		ffs2_dinode *dp = ip->i_dinode.din2;
		memcpy(dp, bp->b_data + ino_in_block(fs, ino) * sizeof(ffs2_dinode), sizeof(*dp));
		ip->i_mode_bits = dp->dn_mode;
		ip->i_links = dp->dn_link_count;
		ip->i_size = dp->dn_size;
		ip->i_file_flags = dp->dn_flags;
		ip->i_generation = dp->dn_generation;
		ip->i_owner = dp->dn_uid;
		ip->i_group = dp->dn_gid;
	}
}

void
ffs_ifree(ufsmount *ump, inode *ip)
{
	ffs_ea_drop(ip);
	if (ip->i_dinode.any != nullptr)
		uma_zfree(ump->ufsm_variant == 1 ? uma_ufs1 : uma_ufs2, ip->i_dinode.any);
	uma_zfree(uma_inode, ip);
}

int
ffs_fhtovp(mount *mp, void *fhp, vnode **vpp)
{
	auto *ufhp = static_cast<ufid *>(fhp);
	superblock *fs = VFSTOUFS(mp)->ufsm_super;
	if (ufhp->ufid_ino < UFS_ROOTINO ||
	    uint64_t(ufhp->ufid_ino) >= uint64_t(fs->fs_cg_count) * uint64_t(fs->fs_inodes_per_cg))
		return ESTALE;
	return ufs_fhtovp(mp, ufhp, vpp);
}

int
ffs_vptofh(vnode *vp, void *fhp)
{
	inode *ip = VTOI(vp);
	auto *ufhp = static_cast<ufid *>(fhp);
	ufhp->ufid_len = sizeof(ufid);
	ufhp->ufid_ino = ip->i_inum;
	ufhp->ufid_gen = int32_t(ip->i_generation);
	return 0;
}

int
ffs_init(vfsconf *vfc)
{
	softdep_initialize();
	return ufs_init(vfc);
}

int
ffs_uninit(vfsconf *vfc)
{
	softdep_uninitialize();
	return ufs_uninit(vfc);
}

int
ffs_extattrctl(mount *mp, int cmd, vnode *filename_vp, int attrnamespace,
    const char *attrname, thread *td)
{
	return vfs_stdextattrctl(mp, cmd, filename_vp, attrnamespace, attrname, td);
}

constinit vfsops ufs_vfsops = {
	ffs_mount, ffs_cmount, ffs_unmount, ufs_root, ufs_quotactl, ffs_statfs, ffs_sync,
	ffs_vget, ffs_fhtovp, nullptr, ffs_vptofh, ffs_init, ffs_uninit, ffs_extattrctl, nullptr,
};

constinit vfsconf ufs_vfsconf = {VFS_VERSION, "ufs", &ufs_vfsops, -1, 0, 0, nullptr, {}};

namespace {
int
ufs_modevent(module_t mod, int type, void *data)
{
	return vfs_modevent(mod, type, data);
}
moduledata_t ufs_mod = {"ufs", ufs_modevent, &ufs_vfsconf};
} // namespace
DECLARE_MODULE(ufs, ufs_mod, SI_SUB_VFS, SI_ORDER_MIDDLE);

} // namespace kernel
