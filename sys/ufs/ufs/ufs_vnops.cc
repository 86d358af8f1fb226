// The vnode operations of the UFS layer: open and close, access checks,
// attributes, directory and link reading, the strategy routine, limits,
// and the life cycle of the vnode's inode.

#include "ufs/ufs/ufs_extern.h"
#include "ufs/ffs/softdep.h"

#include "fs/fifofs/fifo.h"
#include "sys/acl.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/lockf.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "vm/uma.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/ufs_acl.h"
#include "vm/vnode_pager.h"

namespace kernel {

namespace {

vtype
mode_to_vtype(uint16_t mode)
{
	switch (mode & IFMT) {
	case IFREG: return VREG;
	case IFDIR: return VDIR;
	case IFBLK: return VBLK;
	case IFCHR: return VCHR;
	case IFLNK: return VLNK;
	case IFSOCK: return VSOCK;
	case IFIFO: return VFIFO;
	default: return VNON;
	}
}

bool
mount_rdonly(vnode *vp)
{
	return vp->v_mount != nullptr && (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
}

} // namespace

void
ufs_set_hooks(ufsmount *ump)
{
	ump->ufsm_balloc = ump->ufsm_variant == 1 ? ffs_balloc_ufs1 : ffs_balloc_ufs2;
	ump->ufsm_blkatoff = ffs_blkatoff;
	ump->ufsm_truncate = ffs_truncate;
	ump->ufsm_update = ffs_update;
	ump->ufsm_valloc = ffs_valloc;
	ump->ufsm_vfree = ffs_vfree;
	ump->ufsm_ifree = ffs_ifree;
}

int
ufs_root(mount *mp, int flags, vnode **vpp, thread *)
{
	return mp->mnt_op->vfs_vget(mp, UFS_ROOTINO, flags, vpp);
}

int
ufs_fhtovp(mount *mp, ufid *ufhp, vnode **vpp)
{
	vnode *nvp;
	int error = mp->mnt_op->vfs_vget(mp, ufhp->ufid_ino, LK_EXCLUSIVE, &nvp);
	if (error != 0) {
		*vpp = nullptr;
		return error;
	}
	inode *ip = VTOI(nvp);
	if (ip->i_mode_bits == 0 || ip->i_generation != int64_t(ufhp->ufid_gen) ||
	    ip->i_eff_links <= 0) {
		vput(nvp);
		*vpp = nullptr;
		return ESTALE;
	}
	*vpp = nvp;
	return 0;
}

int
ufs_init(vfsconf *)
{
	return 0;
}

int
ufs_uninit(vfsconf *)
{
	return 0;
}

int
ufs_vinit(mount *, vnodeops *fifoops, vnode **vpp)
{
	vnode *vp = *vpp;
	inode *ip = VTOI(vp);
	vp->v_type = mode_to_vtype(ip->i_mode_bits);
	if (vp->v_type == VFIFO)
		vp->v_op = fifoops;
	if (ip->i_inum == UFS_ROOTINO)
		vp->v_vflag |= VV_ROOT;
	ip->i_revision = init_va_filerev();
	return 0;
}

void
ufs_itimes(vnode *vp)
{
	inode *ip = VTOI(vp);
	if ((ip->i_state & (INF_ACCESS | INF_CHANGE | INF_UPDATE)) == 0)
		return;
	if ((vp->v_type == VBLK || vp->v_type == VCHR) &&
	    (ip->i_super->fs_feature_flags & FSF_SOFTDEP) == 0)
		ip->i_state |= INF_LAZYMOD;
	else
		ip->i_state |= INF_MODIFIED;
	if (!mount_rdonly(vp)) {
		timespec ts;
		vfs_timestamp(&ts);
		bool ufs2 = I_IS_UFS2(ip);
		if (ip->i_state & INF_ACCESS) {
			if (ufs2) {
				ip->i_dinode.din2->dn_atime = ts.tv_sec;
				ip->i_dinode.din2->dn_atime_ns = int32_t(ts.tv_nsec);
			} else {
				ip->i_dinode.din1->dn_atime = int32_t(ts.tv_sec);
				ip->i_dinode.din1->dn_atime_ns = int32_t(ts.tv_nsec);
			}
		}
		if (ip->i_state & INF_UPDATE) {
			if (ufs2) {
				ip->i_dinode.din2->dn_mtime = ts.tv_sec;
				ip->i_dinode.din2->dn_mtime_ns = int32_t(ts.tv_nsec);
			} else {
				ip->i_dinode.din1->dn_mtime = int32_t(ts.tv_sec);
				ip->i_dinode.din1->dn_mtime_ns = int32_t(ts.tv_nsec);
			}
			ip->i_revision++;
		}
		if (ip->i_state & INF_CHANGE) {
			if (ufs2) {
				ip->i_dinode.din2->dn_ctime = ts.tv_sec;
				ip->i_dinode.din2->dn_ctime_ns = int32_t(ts.tv_nsec);
			} else {
				ip->i_dinode.din1->dn_ctime = int32_t(ts.tv_sec);
				ip->i_dinode.din1->dn_ctime_ns = int32_t(ts.tv_nsec);
			}
		}
	}
	ip->i_state &= ~(INF_ACCESS | INF_CHANGE | INF_UPDATE);
}

int
ufs_open(void *v)
{
	auto *ap = static_cast<vop_open_args *>(v);
	vnode *vp = ap->a_vp;
	if (vp->v_type == VBLK || vp->v_type == VCHR)
		return EOPNOTSUPP;
	if ((VTOI(vp)->i_file_flags & APPEND) && (ap->a_mode & (FWRITE | O_APPEND)) == FWRITE)
		return EPERM;
	(void)vnode_create_vobject_off(vp, off_t(VTOI(vp)->i_size), ap->a_td);
	return 0;
}

int
ufs_close(void *v)
{
	auto *ap = static_cast<vop_close_args *>(v);
	vnode *vp = ap->a_vp;
	mtx_guard g(&vp->v_interlock);
	if (vp->v_usecount > 1)
		ufs_itimes(vp);
	return 0;
}

int
ufs_access(void *v)
{
	auto *ap = static_cast<vop_access_args *>(v);
	vnode *vp = ap->a_vp;
	inode *ip = VTOI(vp);
	if (ap->a_mode & VWRITE) {
		switch (vp->v_type) {
		case VDIR:
		case VLNK:
		case VREG:
			if (mount_rdonly(vp))
				return EROFS;
			break;
		default:
			break;
		}
		if (ip->i_file_flags & (IMMUTABLE | FILE_SNAPSHOT))
			return EPERM;
	}
	if (vp->v_mount->mnt_flag & MNT_ACLS) {
		auto *list = static_cast<acl *>(uma_zalloc(acl_zone, M_WAITOK));
		int error = VOP_GETACL(vp, ACL_TYPE_ACCESS, list, ap->a_cred, ap->a_td);
		if (error == 0) {
			error = vaccess_acl_posix1e(vp->v_type, ip->i_owner, ip->i_group, list,
			    ap->a_mode, ap->a_cred, nullptr);
			uma_zfree(acl_zone, list);
			return error;
		}
		uma_zfree(acl_zone, list);
		if (error != EOPNOTSUPP)
			printf("ufs_access(): Error retrieving ACL on object (%d).\n", error);
	}
	return vaccess(vp->v_type, ip->i_mode_bits, ip->i_owner, ip->i_group, ap->a_mode,
	    ap->a_cred, nullptr);
}

int
ufs_getattr(void *v)
{
	auto *ap = static_cast<vop_getattr_args *>(v);
	vnode *vp = ap->a_vp;
	inode *ip = VTOI(vp);
	vattr *vap = ap->a_vap;
	ufs_itimes(vp);
	vattr_null(vap);
	vap->va_fsid = uint32_t(vp->v_mount->mnt_stat.f_fsid.val[0]);
	vap->va_fileid = ip->i_inum;
	vap->va_mode = ip->i_mode_bits & uint16_t(~IFMT);
	vap->va_nlink = int16_t(ip->i_eff_links);
	vap->va_uid = ip->i_owner;
	vap->va_gid = ip->i_group;
	if (I_IS_UFS2(ip)) {
		ffs2_dinode *dp = ip->i_dinode.din2;
		vap->va_rdev = dev_t(dp->dn_direct[0]);
		vap->va_size = dp->dn_size;
		vap->va_atime = {time_t(dp->dn_atime), long(dp->dn_atime_ns)};
		vap->va_mtime = {time_t(dp->dn_mtime), long(dp->dn_mtime_ns)};
		vap->va_ctime = {time_t(dp->dn_ctime), long(dp->dn_ctime_ns)};
		vap->va_birthtime = {time_t(dp->dn_birth_time), long(dp->dn_birth_time_ns)};
		vap->va_bytes = dp->dn_blocks * DEV_BSIZE;
	} else {
		ffs1_dinode *dp = ip->i_dinode.din1;
		vap->va_rdev = dev_t(dp->dn_direct[0]);
		vap->va_size = dp->dn_size;
		vap->va_atime = {time_t(dp->dn_atime), long(dp->dn_atime_ns)};
		vap->va_mtime = {time_t(dp->dn_mtime), long(dp->dn_mtime_ns)};
		vap->va_ctime = {time_t(dp->dn_ctime), long(dp->dn_ctime_ns)};
		vap->va_birthtime = {0, 0};
		vap->va_bytes = uint64_t(uint32_t(dp->dn_blocks)) * DEV_BSIZE;
	}
	vap->va_flags = ip->i_file_flags;
	vap->va_gen = uint32_t(ip->i_generation);
	vap->va_blocksize = int32_t(vp->v_mount->mnt_stat.f_iosize);
	vap->va_type = mode_to_vtype(ip->i_mode_bits);
	vap->va_filerev = ip->i_revision;
	return 0;
}

int
ufs_readdir(void *v)
{
	auto *ap = static_cast<vop_readdir_args *>(v);
	vnode *vp = ap->a_vp;
	uio *uio = ap->a_uio;
	inode *ip = VTOI(vp);
	bool oldfmt = vp->v_mount->mnt_maxsymlinklen <= 0;
	if (ap->a_ncookies != nullptr)
		uio->uio_offset &= ~off_t(DIRBLKSIZ - 1);
	int count = uio->uio_resid;
	int held = int((uio->uio_offset + count) & (DIRBLKSIZ - 1));
	if (count <= held)
		return EINVAL;
	count -= held;
	uio->uio_resid -= held;
	off_t startoff = uio->uio_offset;
	int error;
	if (!oldfmt) {
		error = VOP_READ(vp, uio, 0, ap->a_cred);
	} else {
		auto *dirbuf = static_cast<uint8_t *>(malloc(u_long(count), M_TEMP, M_WAITOK));
		iovec aiov = {dirbuf, size_t(count)};
		struct uio auio = {&aiov, 1, uio->uio_offset, count, UIO_SYSSPACE, UIO_READ, uio->uio_td};
		error = VOP_READ(vp, &auio, 0, ap->a_cred);
		int readcnt = count - auio.uio_resid;
		if (error == 0) {
			for (int off = 0; off + 8 <= readcnt;) {
				auto *dp = reinterpret_cast<direct *>(dirbuf + off);
				// Entries are 4-byte aligned; a length that is not
				// would put the next one off its alignment.
				if (dp->d_reclen == 0 || (dp->d_reclen & 3) != 0) {
					error = EIO;
					break;
				}
				uint8_t tmp = dp->d_namlen;
				dp->d_namlen = dp->d_type;
				dp->d_type = tmp;
				off += dp->d_reclen;
			}
		}
		if (error == 0)
			error = uiomove(dirbuf, readcnt, uio);
		free(dirbuf, M_TEMP);
	}
	if (error == 0 && ap->a_ncookies != nullptr) {
		if (uio->uio_segflg != UIO_SYSSPACE || uio->uio_iovcnt != 1)
			panic("ufs_readdir: unexpected uio from NFS server");
		auto *base = static_cast<uint8_t *>(uio->uio_iov->iov_base) -
		    (uio->uio_offset - startoff);
		int len = int(uio->uio_offset - startoff);
		int ncookies = 0;
		for (int off = 0; off + 8 <= len;) {
			int reclen = reinterpret_cast<direct *>(base + off)->d_reclen;
			if (reclen == 0 || (reclen & 3) != 0)
				break;
			off += reclen;
			ncookies++;
		}
		auto *cookies = static_cast<u_long *>(malloc(u_long(ncookies + 1) * sizeof(u_long),
		    M_TEMP, M_WAITOK));
		u_long coff = u_long(startoff);
		int n = 0;
		for (int off = 0; off + 8 <= len && n < ncookies;) {
			int reclen = reinterpret_cast<direct *>(base + off)->d_reclen;
			off += reclen;
			coff += u_long(reclen);
			cookies[n++] = coff;
		}
		*ap->a_ncookies = ncookies;
		*ap->a_cookies = cookies;
	}
	uio->uio_resid += held;
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = ip->i_size <= uint64_t(uio->uio_offset);
	return error;
}

int
ufs_readlink(void *v)
{
	auto *ap = static_cast<vop_readlink_args *>(v);
	vnode *vp = ap->a_vp;
	inode *ip = VTOI(vp);
	int isize = int(ip->i_size);
	int maxlen = I_IS_UFS2(ip) ? UFS2_SHORTLINK_MAX : UFS1_SHORTLINK_MAX;
	if ((ip->i_size < uint64_t(vp->v_mount->mnt_maxsymlinklen) || DIP_blocks(ip) == 0)) {
		// A link kept in the inode can never be longer than its
		// pointer area, whatever the size says.
		if (ip->i_size > uint64_t(maxlen))
			return EIO;
		char *p = I_IS_UFS2(ip) ? reinterpret_cast<char *>(ip->i_dinode.din2->dn_direct) :
		    reinterpret_cast<char *>(ip->i_dinode.din1->dn_direct);
		return uiomove(p, isize, ap->a_uio);
	}
	return VOP_READ(vp, ap->a_uio, 0, ap->a_cred);
}

int
ufs_strategy(void *v)
{
	auto *ap = static_cast<vop_strategy_args *>(v);
	buf *bp = ap->a_bp;
	vnode *vp = ap->a_vp;
	inode *ip = VTOI(vp);
	if (bp->b_blkno == bp->b_lblkno) {
		int64_t blkno;
		int error = ufs_bmaparray(vp, bp->b_lblkno, &blkno, bp, nullptr, nullptr);
		bp->b_blkno = blkno;
		if (error != 0) {
			bp->b_error = error;
			bp->b_ioflags |= BIO_ERROR;
			bufdone(bp);
			return error;
		}
		if (blkno == -1)
			bzero(bp->b_data, size_t(bp->b_bcount));
	}
	if (bp->b_blkno == -1) {
		bp->b_resid = 0;
		bufdone(bp);
		return 0;
	}
	bp->b_iooffset = bp->b_blkno * DEV_BSIZE;
	bufobj *bo = ip->i_mount_rec->ufsm_bufobj;
	bo->bo_ops->bop_strategy(bo, bp);
	return 0;
}

int
ufs_print(void *v)
{
	auto *ap = static_cast<vop_print_args *>(v);
	inode *ip = VTOI(ap->a_vp);
	printf("\tino %lu, on dev %s", u_long(ip->i_inum),
	    ip->i_device != nullptr ? devtoname(ip->i_device) : "??");
	printf("\n");
	return 0;
}

// Advisory locks: the lock manager over the inode's anchor.
int
ufs_advlock(void *v)
{
	auto *ap = static_cast<vop_advlock_args *>(v);
	inode *ip = VTOI(ap->a_vp);
	return lf_advlock(ap, &ip->i_locks, ip->i_size);
}

int
ufs_pathconf(void *v)
{
	auto *ap = static_cast<vop_pathconf_args *>(v);
	mount *mp = ap->a_vp->v_mount;
	switch (ap->a_name) {
	case 1: *ap->a_retval = 32767; return 0;
	case 4: *ap->a_retval = UFS_MAXNAMLEN; return 0;
	case 5: *ap->a_retval = 1024; return 0;
	case 6: *ap->a_retval = 512; return 0;
	case 7: *ap->a_retval = 1; return 0;
	case 8: *ap->a_retval = 1; return 0;
	case 10: *ap->a_retval = register_t(mp->mnt_stat.f_bsize); return 0;
	case 12: *ap->a_retval = 64; return 0;
	case 14: *ap->a_retval = register_t(mp->mnt_stat.f_iosize); return 0;
	case 15: *ap->a_retval = -1; return 0;
	case 16: *ap->a_retval = register_t(mp->mnt_stat.f_iosize); return 0;
	case 17: *ap->a_retval = 4096; return 0;
	case 18: *ap->a_retval = 1024; return 0;
	case 54: case 55: *ap->a_retval = 0; return 0;
	case 59: *ap->a_retval = (mp->mnt_flag & MNT_ACLS) ? 1 : 0; return 0;
	case 60: *ap->a_retval = (mp->mnt_flag & MNT_ACLS) ? ACL_MAX_ENTRIES : 3; return 0;
	case 63: *ap->a_retval = 0; return 0;
	default: return EINVAL;
	}
}

int
ufs_inactive(void *v)
{
	auto *ap = static_cast<vop_inactive_args *>(v);
	vnode *vp = ap->a_vp;
	inode *ip = VTOI(vp);
	// An inode that never loaded, or one no longer in use, is of no use
	// in the cache.
	if (ip == nullptr || ip->i_dinode.any == nullptr || ip->i_mode_bits == 0) {
		(void)vrecycle(vp, ap->a_td);
		return 0;
	}
	int error = 0;
	ufsmount *ump = ip->i_mount_rec;
	// A file no name on disk will keep: its space counts as pending.
	if (ip->i_eff_links == 0 && DOINGSOFTDEP(vp))
		softdep_releasefile(ip);
	if (ip->i_links <= 0 && !mount_rdonly(vp)) {
		// The last name is gone: give back the blocks, then the inode.
		error = ump->ufsm_truncate(vp, 0, int(IO_EXT_FLAG) | int(IOF_NORMAL), nullptr, ap->a_td);
		DIP_set_direct(ip, 0, 0);
		uint16_t mode = ip->i_mode_bits;
		DIP_set_mode(ip, 0);
		ip->i_state |= INF_CHANGE | INF_UPDATE;
		if (DOINGSOFTDEP(vp))
			softdep_change_linkcnt(ip);
		(void)ump->ufsm_vfree(vp, ip->i_inum, mode);
	}
	if ((ip->i_state & (INF_ACCESS | INF_CHANGE | INF_MODIFIED | INF_UPDATE)) &&
	    !mount_rdonly(vp))
		(void)ump->ufsm_update(vp, 0);
	if (ip->i_mode_bits == 0)
		(void)vrecycle(vp, ap->a_td);
	return error;
}

int
ufs_reclaim(void *v)
{
	auto *ap = static_cast<vop_reclaim_args *>(v);
	vnode *vp = ap->a_vp;
	inode *ip = VTOI(vp);
	if (ip != nullptr && ip->i_dinode.any != nullptr &&
	    (ip->i_state & (INF_MODIFIED | INF_LAZYMOD)) && ip->i_mode_bits != 0)
		(void)ip->i_mount_rec->ufsm_update(vp, 0);
	vfs_hash_remove(vp);
	if (ip != nullptr)
		ip->i_mount_rec->ufsm_ifree(ip->i_mount_rec, ip);
	vp->v_data = nullptr;
	return 0;
}

constinit vnodeops ufs_vnodeops = [] {
	vnodeops o{};
	o.vop_default = &default_vnodeops;
	o.vop_lookup = vfs_cache_lookup;
	o.vop_cachedlookup = ufs_lookup;
	o.vop_create = ufs_create;
	o.vop_whiteout = ufs_whiteout;
	o.vop_mknod = ufs_mknod;
	o.vop_open = ufs_open;
	o.vop_close = ufs_close;
	o.vop_access = ufs_access;
	o.vop_getattr = ufs_getattr;
	o.vop_setattr = ufs_setattr;
	o.vop_read = vop_panic;
	o.vop_write = vop_panic;
	o.vop_fsync = vop_panic;
	o.vop_reallocblks = vop_panic;
	o.vop_poll = vop_stdpoll;
	o.vop_remove = ufs_remove;
	o.vop_link = ufs_link;
	o.vop_rename = ufs_rename;
	o.vop_mkdir = ufs_mkdir;
	o.vop_rmdir = ufs_rmdir;
	o.vop_symlink = ufs_symlink;
	o.vop_readdir = ufs_readdir;
	o.vop_readlink = ufs_readlink;
	o.vop_inactive = ufs_inactive;
	o.vop_reclaim = ufs_reclaim;
	o.vop_bmap = ufs_bmap;
	o.vop_strategy = ufs_strategy;
	o.vop_print = ufs_print;
	o.vop_pathconf = ufs_pathconf;
	o.vop_advlock = ufs_advlock;
	o.vop_getacl = ufs_getacl;
	o.vop_setacl = ufs_setacl;
	o.vop_aclcheck = ufs_aclcheck;
	return o;
}();

// A FIFO's close keeps its times and then leaves the FIFO layer.
static int
ufsfifo_close(void *ap)
{
	(void)ufs_close(ap);
	return fifo_specops.vop_close(ap);
}

// A FIFO's events come from the FIFO layer; what it does not serve, the
// vnode's own events may.
int
ufsfifo_kqfilter(void *v)
{
	auto *ap = static_cast<vop_kqfilter_args *>(v);
	int error = fifo_specops.vop_kqfilter(ap);
	if (error != 0)
		error = vfs_kqfilter(ap->a_vp, ap->a_kn);
	return error;
}

constinit vnodeops ufs_fifoops = [] {
	vnodeops o{};
	o.vop_default = &fifo_specops;
	o.vop_close = ufsfifo_close;
	o.vop_kqfilter = ufsfifo_kqfilter;
	o.vop_access = ufs_access;
	o.vop_getattr = ufs_getattr;
	o.vop_setattr = ufs_setattr;
	o.vop_read = vop_panic;
	o.vop_write = vop_panic;
	o.vop_fsync = vop_panic;
	o.vop_inactive = ufs_inactive;
	o.vop_reclaim = ufs_reclaim;
	o.vop_print = ufs_print;
	o.vop_getacl = ufs_getacl;
	o.vop_setacl = ufs_setacl;
	o.vop_aclcheck = ufs_aclcheck;
	return o;
}();

} // namespace kernel
