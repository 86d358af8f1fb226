// ISO 9660 volumes: mount (the descriptor scan and the choice between
// Rock Ridge, Joliet and plain names), unmount, root, statistics and file
// handles. Always read-only.

#include "fs/cd9660/fs_vfsdev.h"
#include "fs/cd9660/iso.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/uio.h"

namespace kernel {

MALLOC_DEFINE(M_ISOFSMNT, "ISOFS mount", "ISO 9660 mount records");

namespace {

// cd9660_cmount passes exactly this many bytes and cd9660_mount accepts no other length; the
// assertion ensures that its cast to export_args stays within them.
constexpr int EXPORT_ARGS_LEN = 108;
static_assert(sizeof(export_args) <= size_t(EXPORT_ARGS_LEN));

// Smallest shift that reaches v; exact for the powers of two that iso_mountfs lets through, so
// 2048 gives 11.
int
log2_of(int v)
{
	int s = 0;
	while ((1 << s) < v)
		s++;
	return s;
}

bool
bytes_are(const char *p, const char *s)
{
	return memcmp(p, s, strlen(s)) == 0;
}

} // namespace

// On success the mount record holds the consumer and devvp, and the caller's reference on devvp
// must last until unmount. On failure everything taken here is undone, but that reference stays
// with the caller to drop.
int
iso_mountfs(vnode *devvp, struct mount *mp, thread *td)
{
	g_consumer *cp = nullptr;
	bufobj *bo = nullptr;
	(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY, td);
	int error = fs_vfsdev_open(devvp, "cd9660", 0, &cp, &bo);
	(void)VOP_UNLOCK(devvp, 0, td);
	if (error != 0)
		return error;

	int iosize = fs_vfsdev_iosize_max(devvp);
	if (iosize != 0)
		mp->mnt_iosize_max = iosize;
	if (mp->mnt_iosize_max > 131072)
		mp->mnt_iosize_max = 131072;

	// First sector of the session to mount; an absent or malformed option means 0.
	int ssector = 0;
	if (vfs_scanopt(mp->mnt_optnew, "ssector", "%d", &ssector) != 1)
		ssector = 0;

	buf *bp = nullptr, *pribp = nullptr, *supbp = nullptr;
	iso_mnt *isomp = nullptr;
	int joliet_level = 0;
	bool high_sierra = false;
	const char *pri = nullptr, *sup = nullptr;
	// Looks at one descriptor per step until the end marker or the scan limit. The multiplication
	// turns descriptor sectors into the device blocks bread expects.
	for (int iso_bsize = ISO_VD_SCAN_FIRST + ssector;
	    iso_bsize < ISO_VD_SCAN_END + ssector; iso_bsize++) {
		error = bread(devvp, int64_t(iso_bsize) * (ISO_DEFSIZE / DEV_BSIZE), ISO_DEFSIZE,
		    nullptr, &bp);
		if (error != 0)
			goto out;
		const char *vd = bp->b_data;
		int type;
		if (bytes_are(vd + ISO_VD_ID, ISO_STANDARD_ID)) {
			type = uint8_t(vd[ISO_VD_TYPE]);
		} else if (bytes_are(vd + HS_VD_ID, ISO_SIERRA_ID)) {
			type = uint8_t(vd[HS_VD_TYPE]);
			high_sierra = true;
		} else {
			// One sector with neither identifier fails the whole mount, even if a primary
			// descriptor was already found.
			error = EINVAL;
			goto out;
		}
		// The first primary and first supplementary buffers stay held, because `pri` and `sup`
		// point into them; later ones of the same type are released.
		bool keep = false;
		if (type == ISO_VD_PRIMARY && pribp == nullptr) {
			pribp = bp;
			pri = vd;
			keep = true;
		} else if (type == ISO_VD_SUPPLEMENTARY && supbp == nullptr) {
			supbp = bp;
			sup = vd;
			keep = true;
			int nojoliet = vfs_flagopt(mp->mnt_optnew, "nojoliet", nullptr, 0);
			if (!nojoliet) {
				const char *esc = vd + ISO_VD_ESCAPE;
				if (bytes_are(esc, "%/@"))
					joliet_level = 1;
				else if (bytes_are(esc, "%/C"))
					joliet_level = 2;
				else if (bytes_are(esc, "%/E"))
					joliet_level = 3;
				// This flag bit rules Joliet out unless the brokenjoliet option overrides it.
				if ((uint8_t(vd[ISO_VD_FLAGS]) & 1) &&
				    !vfs_flagopt(mp->mnt_optnew, "brokenjoliet", nullptr, 0))
					joliet_level = 0;
			}
		}
		if (type == ISO_VD_END) {
			if (!keep)
				brelse(bp);
			// Cleared so that the exit path does not release the buffer a second time.
			bp = nullptr;
			break;
		}
		if (!keep)
			brelse(bp);
		bp = nullptr;
	}
	{
		// The enclosing braces keep the gotos above from jumping over initialised variables, which
		// C++ forbids.
		if (pri == nullptr) {
			error = EINVAL;
			goto out;
		}
		const uint8_t *p = reinterpret_cast<const uint8_t *>(pri);
		int logical_block_size = int(isonum_723(p + (high_sierra ? HS_VD_BLKSIZE :
		    ISO_VD_BLKSIZE)));
		// The mask and shift below need a power of two, and the shift by im_bshift - 9 needs at
		// least 512 bytes.
		if (logical_block_size < 512 || logical_block_size > 65536 ||
		    (logical_block_size & (logical_block_size - 1)) != 0) {
			error = EINVAL;
			goto out;
		}
		const uint8_t *rootp = p + (high_sierra ? HS_VD_ROOT : ISO_VD_ROOT);

		isomp = static_cast<iso_mnt *>(malloc(sizeof(iso_mnt), M_ISOFSMNT,
		    M_WAITOK | M_ZERO));
		isomp->im_cp = cp;
		isomp->im_bo = bo;
		isomp->logical_block_size = logical_block_size;
		// Block numbers count from the start of the device, so the limit includes the session's
		// start: 500 blocks at sector 1000 give 1500.
		isomp->volume_space_size = int(isonum_733(p + (high_sierra ? HS_VD_VOLSPACE :
		    ISO_VD_VOLSPACE))) + ssector;
		memcpy(isomp->root, rootp, ISO_ROOT_RECORD_SIZE);
		// In a directory record the extent starts at byte 2 and the data length at byte 10.
		isomp->root_extent = int(isonum_733(rootp + 2));
		isomp->root_size = int(isonum_733(rootp + 10));
		isomp->im_bmask = logical_block_size - 1;
		isomp->im_bshift = log2_of(logical_block_size);
		pribp->b_flags |= B_AGE;
		brelse(pribp);
		pribp = nullptr;
		pri = nullptr;
		// The supplementary descriptor's root record is all that is kept
		// of it: the reads below may name its own block, which must not
		// be held then.
		uint8_t sup_root[ISO_ROOT_RECORD_SIZE];
		bool have_sup = sup != nullptr;
		if (have_sup) {
			memcpy(sup_root, sup + ISO_VD_ROOT, ISO_ROOT_RECORD_SIZE);
			supbp->b_flags |= B_AGE;
			brelse(supbp);
			supbp = nullptr;
			sup = nullptr;
		}

		mp->mnt_data = isomp;
		mp->mnt_stat.f_fsid.val[0] = int32_t(fs_vfsdev_udev(devvp));
		mp->mnt_stat.f_fsid.val[1] = mp->mnt_vfc->vfc_typenum;
		mp->mnt_maxsymlinklen = 0;
		mtx_lock(&mp->mnt_mtx);
		mp->mnt_flag |= MNT_LOCAL;
		mtx_unlock(&mp->mnt_mtx);
		isomp->im_mountp = mp;
		isomp->im_dev = devvp->v_rdev;
		isomp->im_devvp = devvp;

		u_int flags = 0;
		vfs_flagopt(mp->mnt_optnew, "norrip", &flags, ISOFSMNT_NORRIP);
		vfs_flagopt(mp->mnt_optnew, "gens", &flags, ISOFSMNT_GENS);
		vfs_flagopt(mp->mnt_optnew, "extatt", &flags, ISOFSMNT_EXTATT);
		vfs_flagopt(mp->mnt_optnew, "nojoliet", &flags, ISOFSMNT_NOJOLIET);
		vfs_flagopt(mp->mnt_optnew, "kiconv", &flags, ISOFSMNT_KICONV);
		isomp->im_flags = int(flags);

		if ((isomp->im_flags & ISOFSMNT_NORRIP) == 0) {
			const auto *rootrec = reinterpret_cast<const iso_directory_record *>(
			    isomp->root);
			// The root's first record comes after any extended attribute blocks at the start of
			// its extent.
			int64_t blk = int64_t(isomp->root_extent) + isonum_711(
			    &rootrec->ext_attr_length);
			error = bread(devvp, blk << (isomp->im_bshift - 9),
			    isomp->logical_block_size, nullptr, &bp);
			if (error != 0)
				goto out;
			// The probe may read continuation blocks from the device:
			// work on a copy of the record, with the block released.
			const auto *dot = reinterpret_cast<const iso_directory_record *>(bp->b_data);
			bool ok = iso_record_ok(dot, bp->b_data + isomp->logical_block_size);
			// The record's length is a single byte, so 256 bytes hold any record.
			uint8_t dotrec[256];
			if (ok)
				memcpy(dotrec, dot, isonum_711(&dot->length));
			bp->b_flags |= B_AGE;
			brelse(bp);
			bp = nullptr;
			int rr = -1;
			if (ok)
				rr = cd9660_rrip_offset(
				    reinterpret_cast<const iso_directory_record *>(dotrec), isomp);
			// A failed probe is not an error; the volume is mounted as if norrip had been given.
			if (rr < 0) {
				isomp->im_flags |= ISOFSMNT_NORRIP;
			} else {
				isomp->rr_skip = rr;
				// Rock Ridge overrides gens, so the switch below sees 0 for it.
				isomp->im_flags &= ~ISOFSMNT_GENS;
			}
		}

		// If conversion was asked for but no converter is present, the mount goes on without it.
		// With one, both character sets are required.
		if ((isomp->im_flags & ISOFSMNT_KICONV) && cd9660_iconv != nullptr) {
			char *cs_local = vfs_getopts(mp->mnt_optnew, "cs_local", &error);
			if (error == 0 && cs_local == nullptr)
				error = EINVAL;
			if (error != 0)
				goto out;
			char *cs_disk = vfs_getopts(mp->mnt_optnew, "cs_disk", &error);
			if (error == 0 && cs_disk == nullptr)
				error = EINVAL;
			if (error != 0)
				goto out;
			(void)cd9660_iconv->open(cs_local, cs_disk, &isomp->im_d2l);
			(void)cd9660_iconv->open(cs_disk, cs_local, &isomp->im_l2d);
		}

		if (high_sierra) {
			isomp->iso_ftype = ISO_FTYPE_HIGH_SIERRA;
			if (bootverbose)
				kern_log(6, "cd9660: High Sierra Format\n");
		} else {
			switch (isomp->im_flags & (ISOFSMNT_NORRIP | ISOFSMNT_GENS)) {
			case 0:
				isomp->iso_ftype = ISO_FTYPE_RRIP;
				if (bootverbose)
					kern_log(6, "cd9660: RockRidge Extension\n");
				break;
			case ISOFSMNT_NORRIP | ISOFSMNT_GENS:
				isomp->iso_ftype = ISO_FTYPE_9660;
				break;
			// Only NORRIP without GENS arrives here, since the probe either sets NORRIP or clears
			// GENS.
			default:
				isomp->iso_ftype = ISO_FTYPE_DEFAULT;
				break;
			}
		}

		// Rock Ridge is preferred to Joliet. Changing the root record moves the mount to the
		// supplementary tree. The level is stored only here, so it was still 0 during the probe
		// and stays 0 for volumes whose names are single bytes.
		if (isomp->iso_ftype != ISO_FTYPE_RRIP && joliet_level != 0 && have_sup) {
			if (bootverbose)
				kern_log(6, "cd9660: Joliet Extension (Level %d)\n", joliet_level);
			memcpy(isomp->root, sup_root, ISO_ROOT_RECORD_SIZE);
			isomp->root_extent = int(isonum_733(sup_root + 2));
			isomp->root_size = int(isonum_733(sup_root + 10));
			isomp->joliet_level = joliet_level;
		}
		return 0;
	}
// May be reached with any mix of buffers held; each pointer is null unless its buffer still has to
// be released.
out:
	if (bp != nullptr)
		brelse(bp);
	if (pribp != nullptr)
		brelse(pribp);
	if (supbp != nullptr)
		brelse(supbp);
	fs_vfsdev_close(cp, devvp);
	if (isomp != nullptr) {
		free(isomp, M_ISOFSMNT);
		mp->mnt_data = nullptr;
	}
	return error;
}

namespace {

// Handles both a new mount and an update. From namei on, the device vnode carries a reference that
// each path drops, except a successful new mount, which leaves it for cd9660_unmount.
int
cd9660_mount(struct mount *mp, thread *td)
{
	if ((mp->mnt_flag & MNT_RDONLY) == 0)
		return EROFS;
	int error;
	char *fspec = vfs_getopts(mp->mnt_optnew, "from", &error);
	if (error != 0)
		return error;
	if (fspec == nullptr)
		return EINVAL;
	iso_mnt *imp = nullptr;
	if (mp->mnt_flag & MNT_UPDATE) {
		imp = VFSTOISOFS(mp);
		void *exp;
		int len;
		// An export request ends the update here; a zero first word falls through to the device
		// check.
		if (vfs_getopt(mp->mnt_optnew, "export", &exp, &len) == 0 &&
		    len == EXPORT_ARGS_LEN && *static_cast<int *>(exp) != 0)
			return vfs_export(mp, static_cast<export_args *>(exp));
	}

	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, fspec, td);
	if ((error = namei(&nd)) != 0)
		return error;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vnode *devvp = nd.ni_vp;
	if (!vn_isdisk(devvp, &error)) {
		vrele(devvp);
		return error;
	}

	// Reading the device is what a mount does; without read access only
	// the superuser may.
	(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY, td);
	error = VOP_ACCESS(devvp, VREAD, td->td_ucred, td);
	if (error != 0)
		error = suser(td);
	if (error != 0) {
		// The vnode is still locked here, so vput unlocks it as well as dropping the reference.
		vput(devvp);
		return error;
	}
	(void)VOP_UNLOCK(devvp, 0, td);

	if ((mp->mnt_flag & MNT_UPDATE) == 0) {
		error = iso_mountfs(devvp, mp, td);
	} else {
		// An update may not switch devices. The mount already has its own reference, so the one
		// from this lookup is dropped either way.
		error = devvp != imp->im_devvp ? EINVAL : 0;
		vrele(devvp);
		if (error != 0)
			return error;
		return 0;
	}
	if (error != 0) {
		vrele(devvp);
		return error;
	}
	vfs_mountedfrom(mp, fspec);
	return 0;
}

// Turns the fixed argument structure into named options and passes them to the general mount path.
int
cd9660_cmount(mntarg *ma, void *data, int flags, thread *)
{
	iso_args args;
	int error = copyin(user_ptr<const void>::from_raw(data), &args, sizeof(args));
	if (error != 0)
		return error;
	ma = mount_argsu(ma, "from", args.fspec, 1024);
	ma = mount_arg(ma, "export", args.export_args, EXPORT_ARGS_LEN);
	ma = mount_argsu(ma, "cs_disk", args.cs_disk, 64);
	ma = mount_argsu(ma, "cs_local", args.cs_local, 64);
	ma = mount_argf(ma, "ssector", "%u", u_int(args.ssector));
	// Names are given in their "no" form, so the test is inverted for the two flags that are
	// themselves negative, NORRIP and NOJOLIET.
	ma = mount_argb(ma, !(args.flags & ISOFSMNT_NORRIP), "norrip");
	ma = mount_argb(ma, args.flags & ISOFSMNT_GENS, "nogens");
	ma = mount_argb(ma, args.flags & ISOFSMNT_EXTATT, "noextatt");
	ma = mount_argb(ma, !(args.flags & ISOFSMNT_NOJOLIET), "nojoliet");
	ma = mount_argb(ma, args.flags & ISOFSMNT_BROKENJOLIET, "nobrokenjoliet");
	ma = mount_argb(ma, args.flags & ISOFSMNT_KICONV, "nokiconv");
	return kernel_mount(ma, flags);
}

// Vnodes are flushed first, so a busy volume returns an error with nothing torn down. The
// converters, consumer and device are all reached through the mount record, so it is freed after
// them.
int
cd9660_unmount(struct mount *mp, int mntflags, thread *td)
{
	int error = vflush(mp, 0, (mntflags & MNT_FORCE) ? FORCECLOSE : 0, td);
	if (error != 0)
		return error;
	iso_mnt *isomp = VFSTOISOFS(mp);
	if ((isomp->im_flags & ISOFSMNT_KICONV) && cd9660_iconv != nullptr) {
		if (isomp->im_d2l != nullptr)
			(void)cd9660_iconv->close(isomp->im_d2l);
		if (isomp->im_l2d != nullptr)
			(void)cd9660_iconv->close(isomp->im_l2d);
	}
	fs_vfsdev_close(isomp->im_cp, isomp->im_devvp);
	vrele(isomp->im_devvp);
	free(isomp, M_ISOFSMNT);
	mp->mnt_data = nullptr;
	mtx_lock(&mp->mnt_mtx);
	mp->mnt_flag &= ~MNT_LOCAL;
	mtx_unlock(&mp->mnt_mtx);
	return 0;
}

// Uses the root record saved at mount, already the Joliet one if that tree was chosen, and hands
// it on with the inode number.
int
cd9660_root(struct mount *mp, int, vnode **vpp, thread *)
{
	iso_mnt *imp = VFSTOISOFS(mp);
	const auto *dp = reinterpret_cast<const iso_directory_record *>(imp->root);
	iso_ino_t ino = isodirino(dp, imp);
	return cd9660_vget_internal(mp, ino, LK_EXCLUSIVE, vpp,
	    imp->iso_ftype == ISO_FTYPE_RRIP, dp);
}

int
cd9660_statfs(struct mount *mp, statfs *sbp, thread *)
{
	iso_mnt *isomp = VFSTOISOFS(mp);
	sbp->f_bsize = uint64_t(isomp->logical_block_size);
	sbp->f_iosize = uint64_t(isomp->logical_block_size);
	sbp->f_blocks = uint64_t(isomp->volume_space_size);
	// Nothing can be written, so no block is ever free; file counts are reported as 0.
	sbp->f_bfree = 0;
	sbp->f_bavail = 0;
	sbp->f_files = 0;
	sbp->f_ffree = 0;
	return 0;
}

// Here only the number is known, so no directory record is passed along.
int
cd9660_vget(struct mount *mp, uint32_t ino, int flags, vnode **vpp)
{
	return cd9660_vget_internal(mp, ino, flags, vpp, 0, nullptr);
}

int
cd9660_fhtovp(struct mount *mp, void *fhp, vnode **vpp)
{
	auto *ifhp = static_cast<ifid *>(fhp);
	vnode *nvp;
	int error = mp->mnt_op->vfs_vget(mp, ifhp->ifid_ino, LK_EXCLUSIVE, &nvp);
	if (error != 0) {
		*vpp = nullptr;
		return error;
	}
	// A zero mode means the handle no longer names a file. The vnode came back locked, so vput
	// both unlocks and releases it.
	if (VTOI(nvp)->inode_mode == 0) {
		vput(nvp);
		*vpp = nullptr;
		return ESTALE;
	}
	*vpp = nvp;
	return 0;
}

int
cd9660_vptofh(vnode *vp, void *fhp)
{
	iso_node *ip = VTOI(vp);
	auto *ifhp = static_cast<ifid *>(fhp);
	ifhp->ifid_len = sizeof(ifid);
	ifhp->ifid_pad = 0;
	ifhp->ifid_ino = uint32_t(ip->i_number);
	ifhp->ifid_start = ip->iso_start;
	return 0;
}

int
cd9660_modevent(module_t mod, int type, void *data)
{
	return vfs_modevent(mod, type, data);
}

} // namespace

vfsops cd9660_vfsops = {
	.vfs_mount = cd9660_mount,
	.vfs_cmount = cd9660_cmount,
	.vfs_unmount = cd9660_unmount,
	.vfs_root = cd9660_root,
	.vfs_quotactl = nullptr,
	.vfs_statfs = cd9660_statfs,
	.vfs_sync = nullptr,
	.vfs_vget = cd9660_vget,
	.vfs_fhtovp = cd9660_fhtovp,
	.vfs_checkexp = nullptr,
	.vfs_vptofh = cd9660_vptofh,
	.vfs_init = nullptr,
	.vfs_uninit = nullptr,
	.vfs_extattrctl = nullptr,
	.vfs_sysctl = nullptr,
};

// The read-only flag agrees with cd9660_mount, which refuses a mount without MNT_RDONLY.
vfsconf cd9660_vfsconf = {VFS_VERSION, "cd9660", &cd9660_vfsops, 0, 0, VFCF_READONLY, nullptr,
	{}};

namespace {
// The last member reaches cd9660_modevent as its `data` argument, which is how vfs_modevent learns
// which file system to register.
moduledata_t cd9660_mod = {"cd9660", cd9660_modevent, &cd9660_vfsconf};
} // namespace
DECLARE_MODULE(cd9660, cd9660_mod, SI_SUB_VFS, SI_ORDER_MIDDLE);
MODULE_VERSION(cd9660, 1);

} // namespace kernel
