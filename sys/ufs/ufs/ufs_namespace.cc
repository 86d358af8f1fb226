// The operations that add, remove and move names: create, mknod, symlink,
// mkdir, link, remove, rmdir, whiteout and rename. A new inode reaches the
// disk before its name; a removed name reaches the disk before its inode
// changes. Every unwinding step puts back the link counts it raised, and
// an inode that never got a name is put with no links, so that its last
// release gives it back to the free map.

#include "ufs/ufs/ufs_extern.h"
#include "ufs/ffs/softdep.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/ufs_acl.h"
#include "vm/vnode_pager.h"

namespace kernel {

namespace {

constexpr int UFS_LINK_MAX = 32767;
enum : int { WHITEOUT_LOOKUP = 0, WHITEOUT_CREATE = 1, WHITEOUT_DELETE = 2 };

bool
mount_async(vnode *vp)
{
	return (vp->v_mount->mnt_flag & MNT_ASYNC) != 0;
}

// Inode writes wait unless the mount is asynchronous or soft updates
// orders them.
int
update_inode(vnode *vp)
{
	return VTOI(vp)->i_mount_rec->ufsm_update(vp, mount_async(vp) || DOINGSOFTDEP(vp) ? 0 : 1);
}

// A link-count change soft updates must know of.
void
report_links(inode *ip)
{
	if (DOINGSOFTDEP(ITOV(ip)))
		softdep_change_linkcnt(ip);
}

uint16_t
vtype_to_ifmt(vtype t)
{
	switch (t) {
	case VREG: return IFREG;
	case VDIR: return IFDIR;
	case VBLK: return IFBLK;
	case VCHR: return IFCHR;
	case VLNK: return IFLNK;
	case VSOCK: return IFSOCK;
	case VFIFO: return IFIFO;
	default: return 0;
	}
}

vtype
ifmt_to_vtype(uint16_t mode)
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

void
add_link(inode *ip, int delta)
{
	ip->i_eff_links += delta;
	DIP_set_links(ip, int16_t(ip->i_links + delta));
	ip->i_state |= INF_CHANGE;
	report_links(ip);
}

// A fresh inode for a new name: group from the parent, owner from the
// caller, the three time marks set. It has its mode from the start (the
// caller may narrow it), so that one dropped before its name, say for a
// parent's ACL that cannot be read, goes back to the map at its release.
int
new_inode(vnode *dvp, int mode, ucred *cred, vnode **vpp)
{
	inode *pdir = VTOI(dvp);
	vnode *tvp;
	int error = pdir->i_mount_rec->ufsm_valloc(dvp, mode, cred, &tvp);
	if (error != 0)
		return error;
	inode *ip = VTOI(tvp);
	DIP_set_mode(ip, uint16_t(mode));
	tvp->v_type = ifmt_to_vtype(uint16_t(mode));
	DIP_set_owner(ip, cred->cr_uid, pdir->i_group);
	ip->i_state |= INF_ACCESS | INF_CHANGE | INF_UPDATE;
	*vpp = tvp;
	return 0;
}

// An inode that never got its name goes back at its last release.
void
drop_unnamed(vnode *tvp)
{
	inode *ip = VTOI(tvp);
	ip->i_eff_links = 0;
	DIP_set_links(ip, 0);
	ip->i_state |= INF_CHANGE;
	report_links(ip);
	vput(tvp);
}

} // namespace

int
ufs_makeinode(int mode, vnode *dvp, vnode **vpp, componentname *cnp)
{
	*vpp = nullptr;
	if ((mode & IFMT) == 0)
		mode |= IFREG;
	vnode *tvp;
	int error = new_inode(dvp, mode, cnp->cn_cred, &tvp);
	if (error != 0)
		return error;
	inode *ip = VTOI(tvp);
	// A parent's default ACL narrows the mode and becomes the access ACL.
	uint16_t fmode = uint16_t(mode);
	acl *inherited;
	if ((error = ufs_inherit_acl(dvp, &fmode, &inherited, nullptr, cnp->cn_thread,
	    cnp->cn_cred)) != 0) {
		drop_unnamed(tvp);
		return error;
	}
	DIP_set_mode(ip, fmode);
	tvp->v_type = ifmt_to_vtype(fmode);
	ip->i_eff_links = 1;
	DIP_set_links(ip, 1);
	report_links(ip);
	if ((ip->i_mode_bits & ISGID) && !groupmember(ip->i_group, cnp->cn_cred) &&
	    suser_cred(cnp->cn_cred, SUSER_ALLOWJAIL) != 0)
		DIP_set_mode(ip, uint16_t(ip->i_mode_bits & ~ISGID));
	if (cnp->cn_flags & ISWHITEOUT)
		DIP_set_flags(ip, ip->i_file_flags | UF_OPAQUE);
	if (inherited != nullptr)
		error = ufs_sync_acl_from_inode(ip, inherited);
	if (error == 0)
		error = update_inode(tvp);
	if (error == 0 && inherited != nullptr) {
		error = VOP_SETACL(tvp, ACL_TYPE_ACCESS, inherited, cnp->cn_cred, cnp->cn_thread);
		if (error == EOPNOTSUPP) {
			printf("ufs_makeinode: VOP_GETACL() but no VOP_SETACL()\n");
			error = 0;
		}
	}
	ufs_acl_free(inherited);
	if (error == 0) {
		direct newdir;
		ufs_makedirentry(ip, cnp, &newdir);
		error = ufs_direnter(dvp, tvp, &newdir, cnp, nullptr);
	}
	if (error != 0) {
		drop_unnamed(tvp);
		return error;
	}
	*vpp = tvp;
	return 0;
}

int
ufs_create(void *v)
{
	auto *ap = static_cast<vop_create_args *>(v);
	int mode = vtype_to_ifmt(ap->a_vap->va_type) | (ap->a_vap->va_mode & ~IFMT);
	return ufs_makeinode(mode, ap->a_dvp, ap->a_vpp, ap->a_cnp);
}

int
ufs_mknod(void *v)
{
	auto *ap = static_cast<vop_mknod_args *>(v);
	vattr *vap = ap->a_vap;
	vnode **vpp = ap->a_vpp;
	int mode = vtype_to_ifmt(vap->va_type) | (vap->va_mode & ~IFMT);
	int error = ufs_makeinode(mode, ap->a_dvp, vpp, ap->a_cnp);
	if (error != 0)
		return error;
	inode *ip = VTOI(*vpp);
	ip->i_state |= INF_ACCESS | INF_CHANGE | INF_UPDATE;
	if (vap->va_rdev != dev_t(VNOVAL))
		DIP_set_direct(ip, 0, int64_t(vap->va_rdev));
	(void)update_inode(*vpp);
	// Get the vnode again, so that it carries the operations of its type.
	(*vpp)->v_type = VNON;
	uint32_t ino = ip->i_inum;
	mount *mp = ap->a_dvp->v_mount;
	vgone(*vpp);
	vput(*vpp);
	error = mp->mnt_op->vfs_vget(mp, ino, LK_EXCLUSIVE, vpp);
	if (error != 0)
		*vpp = nullptr;
	return error;
}

int
ufs_symlink(void *v)
{
	auto *ap = static_cast<vop_symlink_args *>(v);
	vnode **vpp = ap->a_vpp;
	int error = ufs_makeinode(IFLNK | (ap->a_vap->va_mode & ~IFMT), ap->a_dvp, vpp, ap->a_cnp);
	if (error != 0)
		return error;
	vnode *vp = *vpp;
	inode *ip = VTOI(vp);
	int len = int(strlen(ap->a_target));
	if (len < vp->v_mount->mnt_maxsymlinklen) {
		memcpy(DIP_shortlink(ip), ap->a_target, size_t(len));
		DIP_set_size(ip, uint64_t(len));
		ip->i_state |= INF_CHANGE | INF_UPDATE;
	} else {
		error = vn_rdwr(UIO_WRITE, vp, ap->a_target, len, 0, UIO_SYSSPACE, IO_NODELOCKED,
		    ap->a_cnp->cn_cred, nullptr, nullptr, nullptr);
	}
	if (error != 0) {
		vput(vp);
		*vpp = nullptr;
	}
	return error;
}

int
ufs_mkdir(void *v)
{
	auto *ap = static_cast<vop_mkdir_args *>(v);
	vnode *dvp = ap->a_dvp;
	componentname *cnp = ap->a_cnp;
	inode *dp = VTOI(dvp);
	*ap->a_vpp = nullptr;
	if (dp->i_links >= UFS_LINK_MAX)
		return EMLINK;
	int dmode = (ap->a_vap->va_mode & 0777) | IFDIR;
	vnode *tvp;
	int error = new_inode(dvp, dmode, cnp->cn_cred, &tvp);
	if (error != 0)
		return error;
	inode *ip = VTOI(tvp);
	buf *bodybp = nullptr;
	// A parent's default ACL narrows the mode; it becomes both the access
	// ACL and the default ACL of the new directory.
	uint16_t fmode = uint16_t(dmode);
	acl *inherited, *inherited_default;
	if ((error = ufs_inherit_acl(dvp, &fmode, &inherited, &inherited_default, cnp->cn_thread,
	    cnp->cn_cred)) != 0) {
		drop_unnamed(tvp);
		return error;
	}
	DIP_set_mode(ip, fmode);
	tvp->v_type = VDIR;
	ip->i_eff_links = 2;
	DIP_set_links(ip, 2);
	report_links(ip);
	if (cnp->cn_flags & ISWHITEOUT)
		DIP_set_flags(ip, ip->i_file_flags | UF_OPAQUE);
	if (inherited != nullptr && (error = ufs_sync_acl_from_inode(ip, inherited)) != 0) {
		ufs_acl_free(inherited);
		ufs_acl_free(inherited_default);
		drop_unnamed(tvp);
		return error;
	}

	// The parent gains the new directory's "..".
	add_link(dp, 1);
	error = update_inode(dvp);
	if (error == 0 && inherited != nullptr) {
		error = update_inode(tvp);
		if (error == 0)
			error = VOP_SETACL(tvp, ACL_TYPE_ACCESS, inherited, cnp->cn_cred,
			    cnp->cn_thread);
		if (error == 0)
			error = VOP_SETACL(tvp, ACL_TYPE_DEFAULT, inherited_default, cnp->cn_cred,
			    cnp->cn_thread);
		if (error == EOPNOTSUPP) {
			printf("ufs_mkdir: VOP_GETACL() but no VOP_SETACL()\n");
			error = 0;
		}
	}
	ufs_acl_free(inherited);
	ufs_acl_free(inherited_default);
	if (error != 0)
		goto bad;

	// The body: "." and "..", the rest of the first chunk belonging to "..".
	{
		dirtemplate dirt = dvp->v_mount->mnt_maxsymlinklen <= 0 ? omastertemplate :
		    mastertemplate;
		dirt.dot_ino = ip->i_inum;
		dirt.dotdot_ino = dp->i_inum;
		buf *bp;
		if ((error = ip->i_mount_rec->ufsm_balloc(tvp, 0, DIRBLKSIZ, cnp->cn_cred, BA_FILLBUF,
		    &bp)) != 0)
			goto bad;
		DIP_set_size(ip, DIRBLKSIZ);
		ip->i_state |= INF_CHANGE | INF_UPDATE;
		vnode_pager_setsize(tvp, DIRBLKSIZ);
		memcpy(bp->b_data, &dirt, sizeof(dirt));
		if (DOINGSOFTDEP(dvp))
			for (int c = DIRBLKSIZ; c < bp->b_bcount; c += DIRBLKSIZ)
				reinterpret_cast<direct *>(bp->b_data + c)->d_reclen = DIRBLKSIZ;
		if ((error = update_inode(tvp)) != 0) {
			(void)bwrite(bp);
			goto bad;
		}
		// With soft updates the body goes to the entry's records, which
		// order it before the entry.
		if (DOINGSOFTDEP(dvp)) {
			bodybp = bp;
		} else if (mount_async(dvp)) {
			bdwrite(bp);
		} else if ((error = bwrite(bp)) != 0) {
			goto bad;
		}
	}
	{
		direct newdir;
		ufs_makedirentry(ip, cnp, &newdir);
		error = ufs_direnter(dvp, tvp, &newdir, cnp, bodybp);
	}
	if (error == 0) {
		*ap->a_vpp = tvp;
		return 0;
	}
bad:
	add_link(dp, -1);
	(void)update_inode(dvp);
	drop_unnamed(tvp);
	return error;
}

int
ufs_link(void *v)
{
	auto *ap = static_cast<vop_link_args *>(v);
	vnode *vp = ap->a_vp;
	vnode *tdvp = ap->a_tdvp;
	componentname *cnp = ap->a_cnp;
	if (tdvp->v_mount != vp->v_mount)
		return EXDEV;
	inode *ip = VTOI(vp);
	if (ip->i_links >= UFS_LINK_MAX)
		return EMLINK;
	if (ip->i_file_flags & (IMMUTABLE | APPEND))
		return EPERM;
	add_link(ip, 1);
	int error = update_inode(vp);
	if (error == 0) {
		direct newdir;
		ufs_makedirentry(ip, cnp, &newdir);
		error = ufs_direnter(tdvp, nullptr, &newdir, cnp, nullptr);
	}
	if (error != 0) {
		add_link(ip, -1);
		(void)update_inode(vp);
	}
	return error;
}

int
ufs_remove(void *v)
{
	auto *ap = static_cast<vop_remove_args *>(v);
	vnode *vp = ap->a_vp;
	vnode *dvp = ap->a_dvp;
	inode *ip = VTOI(vp);
	if ((ip->i_file_flags & (NOUNLINK | IMMUTABLE | APPEND)) ||
	    (VTOI(dvp)->i_file_flags & APPEND))
		return EPERM;
	return ufs_dirremove(dvp, ip, int(ap->a_cnp->cn_flags), 0);
}

int
ufs_rmdir(void *v)
{
	auto *ap = static_cast<vop_rmdir_args *>(v);
	vnode *vp = ap->a_vp;
	vnode *dvp = ap->a_dvp;
	componentname *cnp = ap->a_cnp;
	inode *ip = VTOI(vp);
	inode *dp = VTOI(dvp);
	if ((ip->i_state & INF_RENAME) || ip->i_eff_links < 2)
		return EINVAL;
	if (!ufs_dirempty(ip, dp->i_inum, cnp->cn_cred))
		return ENOTEMPTY;
	if ((dp->i_file_flags & APPEND) || (ip->i_file_flags & (NOUNLINK | IMMUTABLE | APPEND)))
		return EPERM;
	if (vp->v_mountedhere != nullptr)
		return EINVAL;
	dp->i_eff_links--;
	ip->i_eff_links--;
	report_links(dp);
	report_links(ip);
	int error = ufs_dirremove(dvp, ip, int(cnp->cn_flags), 1);
	if (error != 0) {
		dp->i_eff_links++;
		ip->i_eff_links++;
		report_links(dp);
		report_links(ip);
		return error;
	}
	cache_purge(dvp);
	// With soft updates the counts fall and the blocks go once the
	// removal is on disk.
	if (DOINGSOFTDEP(dvp)) {
		cache_purge(vp);
		return 0;
	}
	// The parent loses the removed directory's ".."; the directory its
	// ".", and its blocks.
	DIP_set_links(dp, int16_t(dp->i_links - 1));
	dp->i_state |= INF_CHANGE;
	DIP_set_links(ip, int16_t(ip->i_links - 1));
	ip->i_state |= INF_CHANGE;
	int ioflag = IOF_NORMAL | (mount_async(dvp) ? 0 : IOF_SYNC);
	error = ip->i_mount_rec->ufsm_truncate(vp, 0, ioflag, cnp->cn_cred, cnp->cn_thread);
	cache_purge(vp);
	return error;
}

int
ufs_whiteout(void *v)
{
	auto *ap = static_cast<vop_whiteout_args *>(v);
	vnode *dvp = ap->a_dvp;
	componentname *cnp = ap->a_cnp;
	bool oldfmt = dvp->v_mount->mnt_maxsymlinklen <= 0;
	switch (ap->a_flags) {
	case WHITEOUT_LOOKUP:
		return oldfmt ? EOPNOTSUPP : 0;
	case WHITEOUT_CREATE: {
		if (oldfmt)
			return EOPNOTSUPP;
		direct newdir;
		bzero(&newdir, sizeof(newdir));
		newdir.d_ino = WINO;
		newdir.d_namlen = uint8_t(cnp->cn_namelen);
		memcpy(newdir.d_name, cnp->cn_nameptr, size_t(cnp->cn_namelen));
		newdir.d_type = DT_WHT;
		return ufs_direnter(dvp, nullptr, &newdir, cnp, nullptr);
	}
	case WHITEOUT_DELETE:
		if (oldfmt)
			return EOPNOTSUPP;
		cnp->cn_flags &= ~u_long(DOWHITEOUT);
		return ufs_dirremove(dvp, nullptr, int(cnp->cn_flags), 0);
	default:
		panic("ufs_whiteout: unknown op");
	}
}

int
ufs_rename(void *v)
{
	auto *ap = static_cast<vop_rename_args *>(v);
	vnode *tvp = ap->a_tvp;
	vnode *tdvp = ap->a_tdvp;
	vnode *fvp = ap->a_fvp;
	vnode *fdvp = ap->a_fdvp;
	componentname *tcnp = ap->a_tcnp;
	componentname *fcnp = ap->a_fcnp;
	thread *td = fcnp->cn_thread;
	inode *ip = nullptr, *xp = nullptr, *dp = nullptr;
	bool doingdirectory = false;
	uint32_t oldparent = 0, newparent = 0;
	int error = 0;

	auto abortit = [&](int err) {
		if (tdvp == tvp)
			vrele(tdvp);
		else
			vput(tdvp);
		if (tvp != nullptr)
			vput(tvp);
		vrele(fdvp);
		vrele(fvp);
		return err;
	};
	// After the source's extra link is taken: undo it and release.
	auto out = [&](int err) {
		if (doingdirectory)
			ip->i_state &= ~INF_RENAME;
		if (vn_lock(fvp, LK_EXCLUSIVE, td) == 0) {
			add_link(ip, -1);
			ip->i_state &= ~INF_RENAME;
			(void)update_inode(fvp);
			vput(fvp);
		} else {
			vrele(fvp);
		}
		return err;
	};
	auto bad = [&](int err) {
		if (xp != nullptr)
			vput(ITOV(xp));
		vput(tdvp);
		return out(err);
	};

	if (fvp->v_mount != tdvp->v_mount || (tvp != nullptr && fvp->v_mount != tvp->v_mount))
		return abortit(EXDEV);
	if (tvp != nullptr && ((VTOI(tvp)->i_file_flags & (NOUNLINK | IMMUTABLE | APPEND)) ||
	    (VTOI(tdvp)->i_file_flags & APPEND)))
		return abortit(EPERM);
	if (fvp == tvp) {
		printf("ufs_rename: fvp == tvp (can't happen)\n");
		return abortit(0);
	}
	if ((error = vn_lock(fvp, LK_EXCLUSIVE, td)) != 0)
		return abortit(error);
	dp = VTOI(fdvp);
	ip = VTOI(fvp);
	if (ip->i_links >= UFS_LINK_MAX) {
		(void)VOP_UNLOCK(fvp, 0, td);
		return abortit(EMLINK);
	}
	if ((ip->i_file_flags & (NOUNLINK | IMMUTABLE | APPEND)) || (dp->i_file_flags & APPEND)) {
		(void)VOP_UNLOCK(fvp, 0, td);
		return abortit(EPERM);
	}
	if ((ip->i_mode_bits & IFMT) == IFDIR) {
		if ((fcnp->cn_namelen == 1 && fcnp->cn_nameptr[0] == '.') || dp == ip ||
		    ((fcnp->cn_flags | tcnp->cn_flags) & ISDOTDOT) || (ip->i_state & INF_RENAME)) {
			(void)VOP_UNLOCK(fvp, 0, td);
			return abortit(EINVAL);
		}
		ip->i_state |= INF_RENAME;
		oldparent = dp->i_inum;
		doingdirectory = true;
	}
	vrele(fdvp);

	// From here the source is held by the caller's reference alone.
	dp = VTOI(tdvp);
	xp = tvp != nullptr ? VTOI(tvp) : nullptr;
	bool async = mount_async(tdvp);

	// The source gains a link while it has two names.
	add_link(ip, 1);
	if ((error = update_inode(fvp)) != 0) {
		(void)VOP_UNLOCK(fvp, 0, td);
		return bad(error);
	}
	// Moving a directory rewrites its "..": that needs write access to it.
	int access = VOP_ACCESS(fvp, VWRITE, tcnp->cn_cred, td);
	(void)VOP_UNLOCK(fvp, 0, td);
	if (oldparent != dp->i_inum)
		newparent = dp->i_inum;
	if (doingdirectory && newparent != 0) {
		if (access != 0)
			return bad(access);
		if (xp != nullptr) {
			vput(tvp);
			tvp = nullptr;
			xp = nullptr;
		}
		// The ancestry walk releases the target directory.
		error = ufs_checkpath(ip, dp, tcnp->cn_cred);
		if (error != 0)
			return out(error);
		if ((tcnp->cn_flags & SAVESTART) == 0)
			panic("ufs_rename: lost to startdir");
		vref(tdvp);
		if ((error = relookup(tdvp, &tvp, tcnp)) != 0)
			return out(error);
		vrele(tdvp);
		dp = VTOI(tdvp);
		xp = tvp != nullptr ? VTOI(tvp) : nullptr;
	}

	if (xp == nullptr) {
		// A new name in the target directory.
		if (dp->i_device != ip->i_device)
			panic("ufs_rename: EXDEV");
		if (doingdirectory && newparent != 0) {
			if (dp->i_links >= UFS_LINK_MAX)
				return bad(EMLINK);
			add_link(dp, 1);
			if ((error = update_inode(tdvp)) != 0) {
				add_link(dp, -1);
				return bad(error);
			}
		}
		direct newdir;
		ufs_makedirentry(ip, tcnp, &newdir);
		error = ufs_direnter(tdvp, nullptr, &newdir, tcnp, nullptr);
		if (error != 0) {
			if (doingdirectory && newparent != 0) {
				add_link(dp, -1);
				(void)dp->i_mount_rec->ufsm_update(tdvp, 1);
			}
			return bad(error);
		}
		vput(tdvp);
	} else {
		// The target name exists: point it at the source.
		if (xp->i_device != dp->i_device || xp->i_device != ip->i_device)
			panic("ufs_rename: EXDEV");
		if (xp->i_inum == ip->i_inum)
			panic("ufs_rename: same file");
		if ((dp->i_mode_bits & ISVTX) && VOP_ACCESS(tdvp, VADMIN, tcnp->cn_cred, td) != 0 &&
		    VOP_ACCESS(tvp, VADMIN, tcnp->cn_cred, td) != 0)
			return bad(EPERM);
		if ((xp->i_mode_bits & IFMT) == IFDIR) {
			if (xp->i_eff_links > 2 || !ufs_dirempty(xp, dp->i_inum, tcnp->cn_cred))
				return bad(ENOTEMPTY);
			if (!doingdirectory)
				return bad(ENOTDIR);
			cache_purge(tdvp);
		} else if (doingdirectory) {
			return bad(EISDIR);
		}
		error = ufs_dirrewrite(dp, xp, ip->i_inum, ip->i_mode_bits >> 12,
		    (doingdirectory && newparent != 0) ? int(newparent) : int(doingdirectory));
		if (error != 0)
			return bad(error);
		if (doingdirectory) {
			// The old target's ".." and "." go with it; with soft
			// updates once the rewritten entry is on disk.
			if (newparent == 0) {
				dp->i_eff_links--;
				report_links(dp);
			}
			xp->i_eff_links--;
			report_links(xp);
			if (!DOINGSOFTDEP(tdvp)) {
				if (newparent == 0) {
					DIP_set_links(dp, int16_t(dp->i_links - 1));
					dp->i_state |= INF_CHANGE;
				}
				DIP_set_links(xp, int16_t(xp->i_links - 1));
				xp->i_state |= INF_CHANGE;
				int ioflag = IOF_NORMAL | (async ? 0 : IOF_SYNC);
				error = xp->i_mount_rec->ufsm_truncate(tvp, 0, ioflag, tcnp->cn_cred, td);
			}
		}
		vput(tdvp);
		vput(tvp);
		xp = nullptr;
		if (error != 0)
			return out(error);
	}

	// Remove the source name, found again: it may have moved meanwhile.
	fcnp->cn_flags &= ~u_long(LOCKPARENT | LOCKLEAF | WANTPARENT | NOCACHE);
	fcnp->cn_flags |= LOCKPARENT | LOCKLEAF | ISLASTCN;
	fcnp->cn_nameiop = DELETE;
	if ((fcnp->cn_flags & SAVESTART) == 0)
		panic("ufs_rename: lost from startdir");
	vref(fdvp);
	vnode *nfvp = nullptr;
	error = relookup(fdvp, &nfvp, fcnp);
	if (error != 0 || nfvp == nullptr) {
		// The source name is gone already.
		if (doingdirectory)
			ip->i_state &= ~INF_RENAME;
		vrele(fvp);
		return error == ENOENT ? 0 : error;
	}
	vrele(fdvp);
	xp = VTOI(nfvp);
	dp = VTOI(fdvp);
	if (xp == ip) {
		if (doingdirectory && newparent != 0) {
			// The moved directory's ".." names its new parent.
			xp->i_lookup_offset = 12;
			error = ufs_dirrewrite(xp, dp, newparent, DT_DIR, 0);
			cache_purge(fdvp);
		}
		int rerror = ufs_dirremove(fdvp, xp, int(fcnp->cn_flags), 0);
		if (error == 0)
			error = rerror;
		xp->i_state &= ~INF_RENAME;
		(void)update_inode(nfvp);
	} else if (doingdirectory) {
		ip->i_state &= ~INF_RENAME;
	}
	cache_purge(fvp);
	vput(fdvp);
	if (nfvp == fdvp)
		vrele(nfvp);
	else
		vput(nfvp);
	vrele(fvp);
	return error;
}

} // namespace kernel
