// The name-space system calls: device nodes, FIFOs, links, symbolic
// links, whiteouts, removal, rename and directories. Each creation or
// removal looks its name up, starts a write on the parent's file system
// without waiting (waiting with no locks held and looking up again when
// the file system is suspended) and calls the file system's operation.

#include "kern/vfs/vfs_namei_vnode.h"
#include "sys/errno.h"
#include "sys/filedesc.h"
#include "sys/fs_syscalls.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "sys/vfs_giant.h"
#include "sys/vnode.h"

namespace kernel {

// Dirty-buffer throttle of writers (the buffer daemon's).
[[gnu::weak]] void bwillwrite();

int hardlink_check_uid;
int hardlink_check_gid;
SYSCTL_DECL(_security_wlt);
SYSCTL_INT(_security_wlt, OID_AUTO, hardlink_check_uid, CTLFLAG_RW, &hardlink_check_uid, 0,
    "Unprivileged processes cannot create hard links to files owned by other users");
SYSCTL_INT(_security_wlt, OID_AUTO, hardlink_check_gid, CTLFLAG_RW, &hardlink_check_gid, 0,
    "Unprivileged processes cannot create hard links to files owned by other groups");

namespace {

constexpr int S_IFWHT = 0xe000;
constexpr int S_IFBAD = 0xf000;	// marks a bad sector
enum : int { WO_CREATE = 1, WO_DELETE = 2 };

void
throttle()
{
	if (bwillwrite != nullptr)
		bwillwrite();
}

u_short
creation_mask(thread *td)
{
	filedesc *fdp = td->td_proc->p_fd;
	FILEDESC_LOCK_FAST(fdp);
	u_short mask = fdp->fd_cmask;
	FILEDESC_UNLOCK_FAST(fdp);
	return mask;
}

// Drops what a CREATE or DELETE lookup with LOCKPARENT returned: the
// parent (a plain reference when it is the found vnode itself) and the
// found vnode, unlocked unless locked_leaf.
void
release_lookup(nameidata *nd, bool locked_leaf)
{
	NDFREE(nd, NDF_ONLY_PNBUF);
	vnode *dvp = nd->ni_dvp, *vp = nd->ni_vp;
	if (vp == dvp) {
		if (locked_leaf)
			vput(vp);
		else
			vrele(vp);
		vrele(dvp);
		return;
	}
	vput(dvp);
	if (vp != nullptr) {
		if (locked_leaf)
			vput(vp);
		else
			vrele(vp);
	}
}

// Waits out a suspension of the file system the failed start named;
// 0 means look up again.
int
wait_suspension(mount *mp)
{
	return vn_start_write(nullptr, &mp, V_XSLEEP | PCATCH_SUSP);
}

// The attribute record of a new node and what to create it with.
struct node_kind {
	vattr va;
	bool whiteout;
	int error;	// refused type, returned after the write start
};

using node_op = int(nameidata *nd, node_kind *k, const char *target);

int
do_mknod_op(nameidata *nd, node_kind *k, const char *)
{
	if (k->error != 0)
		return k->error;
	if (k->whiteout)
		return VOP_WHITEOUT(nd->ni_dvp, &nd->ni_cnd, WO_CREATE);
	int error = VOP_MKNOD(nd->ni_dvp, &nd->ni_vp, &nd->ni_cnd, &k->va);
	if (error == 0)
		vput(nd->ni_vp);
	return error;
}

int
do_mkdir_op(nameidata *nd, node_kind *k, const char *)
{
	int error = VOP_MKDIR(nd->ni_dvp, &nd->ni_vp, &nd->ni_cnd, &k->va);
	if (error == 0)
		vput(nd->ni_vp);
	return error;
}

int
do_symlink_op(nameidata *nd, node_kind *k, const char *target)
{
	int error = VOP_SYMLINK(nd->ni_dvp, &nd->ni_vp, &nd->ni_cnd, &k->va,
	    const_cast<char *>(target));
	if (error == 0)
		vput(nd->ni_vp);
	return error;
}

int
do_unwhiteout_op(nameidata *nd, node_kind *, const char *)
{
	return VOP_WHITEOUT(nd->ni_dvp, &nd->ni_cnd, WO_DELETE);
}

// The common path of the calls that put a name in place: look up
// (CREATE, or DELETE of a whiteout), refuse a name already taken, start
// the write, call op.
int
place_name(thread *td, u_long nameiop, const char *path, int pathseg, u_long flags,
    node_kind *k, node_op *op, const char *target)
{
	for (;;) {
		throttle();
		nameidata nd;
		NDINIT(&nd, nameiop, flags, pathseg, path, td);
		int error = namei(&nd);
		if (error != 0)
			return error;
		int vfslocked = VFS_LOCK_GIANT(nd.ni_dvp->v_mount);
		if (nd.ni_vp != nullptr ||
		    (nameiop == DELETE && (nd.ni_cnd.cn_flags & ISWHITEOUT) == 0)) {
			release_lookup(&nd, false);
			VFS_UNLOCK_GIANT(vfslocked);
			return EEXIST;
		}
		mount *mp;
		if (vn_start_write(nd.ni_dvp, &mp, V_NOWAIT) != 0) {
			release_lookup(&nd, false);
			VFS_UNLOCK_GIANT(vfslocked);
			if ((error = wait_suspension(mp)) != 0)
				return error;
			continue;
		}
		(void)VOP_LEASE(nd.ni_dvp, td, td->td_ucred, LEASE_WRITE);
		error = op(&nd, k, target);
		nd.ni_vp = nullptr;
		release_lookup(&nd, false);
		vn_finished_write(mp);
		VFS_UNLOCK_GIANT(vfslocked);
		return error;
	}
}

} // namespace

int
kern_mknod(thread *td, const char *path, int pathseg, int mode, int dev)
{
	int type = mode & S_IFMT;
	int error = (type == S_IFCHR || type == S_IFBLK) ? suser(td) : suser_cred(td->td_ucred, 0);
	if (error != 0)
		return error;
	node_kind k{};
	vattr_null(&k.va);
	k.va.va_mode = uint16_t((mode & 0xfff) & ~creation_mask(td));
	k.va.va_rdev = dev_t(dev);
	switch (type) {
	case S_IFBAD: k.va.va_type = VBAD; break;
	case S_IFCHR: k.va.va_type = VCHR; break;
	case S_IFBLK: k.va.va_type = VBLK; break;
	case S_IFWHT: k.whiteout = true; break;
	default: k.error = EINVAL; break;
	}
	return place_name(td, CREATE, path, pathseg, LOCKPARENT | SAVENAME | MPSAFE, &k, do_mknod_op,
	    nullptr);
}

int
kern_mkfifo(thread *td, const char *path, int pathseg, int mode)
{
	node_kind k{};
	vattr_null(&k.va);
	k.va.va_type = VFIFO;
	k.va.va_mode = uint16_t((mode & 0xfff) & ~creation_mask(td));
	return place_name(td, CREATE, path, pathseg, LOCKPARENT | SAVENAME | MPSAFE, &k, do_mknod_op,
	    nullptr);
}

int
kern_mkdir(thread *td, const char *path, int segflg, int mode)
{
	node_kind k{};
	vattr_null(&k.va);
	k.va.va_type = VDIR;
	k.va.va_mode = uint16_t((mode & 0777) & ~creation_mask(td));
	return place_name(td, CREATE, path, segflg, LOCKPARENT | SAVENAME | WILLBEDIR | MPSAFE, &k,
	    do_mkdir_op, nullptr);
}

int
kern_symlink(thread *td, const char *path, const char *link, int segflg)
{
	char *target = static_cast<char *>(namei_zalloc());
	size_t len;
	int error = segflg == UIO_SYSSPACE ? copystr(path, target, MAXPATHLEN, &len)
					   : copyinstr(user_ptr<const char>::from_raw(path), target,
						 MAXPATHLEN, &len);
	if (error == 0) {
		node_kind k{};
		vattr_null(&k.va);
		k.va.va_mode = uint16_t(0777 & ~creation_mask(td));
		error = place_name(td, CREATE, link, segflg, LOCKPARENT | SAVENAME | MPSAFE, &k,
		    do_symlink_op, target);
	}
	namei_zfree(target);
	return error;
}

int
undelete(thread *td, path_args *uap)
{
	return place_name(td, DELETE, uap->path.raw(), UIO_USERSPACE,
	    LOCKPARENT | DOWHITEOUT | MPSAFE, nullptr, do_unwhiteout_op, nullptr);
}

namespace {

// unlink and rmdir: a DELETE lookup with parent and leaf locked.
int
remove_name(thread *td, const char *path, int pathseg, bool dir)
{
	for (;;) {
		throttle();
		nameidata nd;
		NDINIT(&nd, DELETE, LOCKPARENT | LOCKLEAF | MPSAFE, pathseg, path, td);
		int error = namei(&nd);
		if (error != 0)
			return (!dir && error == EINVAL) ? EPERM : error;
		vnode *vp = nd.ni_vp;
		int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
		if (dir) {
			if (vp->v_type != VDIR)
				error = ENOTDIR;
			else if (nd.ni_dvp == vp)
				error = EINVAL;
			else if (vp->v_vflag & VV_ROOT)
				error = EBUSY;
		} else {
			if (vp->v_type == VDIR)
				error = EPERM;
			else if (vp->v_vflag & VV_ROOT)
				error = EBUSY;
		}
		if (error != 0) {
			release_lookup(&nd, true);
			VFS_UNLOCK_GIANT(vfslocked);
			return error;
		}
		mount *mp;
		if (vn_start_write(nd.ni_dvp, &mp, V_NOWAIT) != 0) {
			release_lookup(&nd, true);
			VFS_UNLOCK_GIANT(vfslocked);
			if ((error = wait_suspension(mp)) != 0)
				return error;
			continue;
		}
		(void)VOP_LEASE(nd.ni_dvp, td, td->td_ucred, LEASE_WRITE);
		if (dir) {
			(void)VOP_LEASE(vp, td, td->td_ucred, LEASE_WRITE);
			error = VOP_RMDIR(nd.ni_dvp, vp, &nd.ni_cnd);
		} else {
			error = VOP_REMOVE(nd.ni_dvp, vp, &nd.ni_cnd);
		}
		release_lookup(&nd, true);
		vn_finished_write(mp);
		VFS_UNLOCK_GIANT(vfslocked);
		return error;
	}
}

} // namespace

int
kern_unlink(thread *td, const char *path, int pathseg)
{
	return remove_name(td, path, pathseg, false);
}

int
kern_rmdir(thread *td, const char *path, int pathseg)
{
	return remove_name(td, path, pathseg, true);
}

int
can_hardlink(vnode *vp, thread *td, ucred *cred)
{
	if (suser_cred(cred, 0) == 0)
		return 0;
	if (!hardlink_check_uid && !hardlink_check_gid)
		return 0;
	vattr va;
	int error = VOP_GETATTR(vp, &va, cred, td);
	if (error != 0)
		return error;
	if (hardlink_check_uid && cred->cr_uid != va.va_uid)
		return EPERM;
	if (hardlink_check_gid && !groupmember(va.va_gid, cred))
		return EPERM;
	return 0;
}

int
kern_link(thread *td, const char *path, const char *link, int segflg)
{
	throttle();
	vnode *vp;
	int error = namei_vnode(td, path, segflg, FOLLOW | MPSAFE, &vp);
	if (error != 0)
		return error;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	if (vp->v_type == VDIR) {
		vrele(vp);
		VFS_UNLOCK_GIANT(vfslocked);
		return EPERM;
	}
	mount *mp;
	if ((error = vn_start_write(vp, &mp, V_WAIT | PCATCH_SUSP)) != 0) {
		vrele(vp);
		VFS_UNLOCK_GIANT(vfslocked);
		return error;
	}
	nameidata nd;
	NDINIT(&nd, CREATE, LOCKPARENT | SAVENAME | MPSAFE, segflg, link, td);
	if ((error = namei(&nd)) == 0) {
		if (nd.ni_vp != nullptr) {
			release_lookup(&nd, false);
			error = EEXIST;
		} else if ((error = vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td)) == 0) {
			(void)VOP_LEASE(nd.ni_dvp, td, td->td_ucred, LEASE_WRITE);
			(void)VOP_LEASE(vp, td, td->td_ucred, LEASE_WRITE);
			if ((error = can_hardlink(vp, td, td->td_ucred)) == 0)
				error = VOP_LINK(nd.ni_dvp, vp, &nd.ni_cnd);
			(void)VOP_UNLOCK(vp, 0, td);
			release_lookup(&nd, false);
		} else {
			release_lookup(&nd, false);
		}
	}
	vrele(vp);
	vn_finished_write(mp);
	VFS_UNLOCK_GIANT(vfslocked);
	return error;
}

int
kern_rename(thread *td, const char *from, const char *to, int pathseg)
{
	throttle();
	nameidata fromnd;
	NDINIT(&fromnd, DELETE, WANTPARENT | SAVESTART | MPSAFE, pathseg, from, td);
	int error = namei(&fromnd);
	if (error != 0)
		return error;
	vnode *fvp = fromnd.ni_vp;
	int fvfslocked = VFS_LOCK_GIANT(fvp->v_mount);
	mount *mp;
	if ((error = vn_start_write(fvp, &mp, V_WAIT | PCATCH_SUSP)) != 0) {
		NDFREE(&fromnd, NDF_ONLY_PNBUF);
		vrele(fromnd.ni_dvp);
		vrele(fvp);
		if (fromnd.ni_startdir != nullptr)
			vrele(fromnd.ni_startdir);
		VFS_UNLOCK_GIANT(fvfslocked);
		return error;
	}
	nameidata tond;
	u_long tflags = LOCKPARENT | LOCKLEAF | NOCACHE | SAVESTART | MPSAFE;
	if (fvp->v_type == VDIR)
		tflags |= WILLBEDIR;
	NDINIT(&tond, RENAME, tflags, pathseg, to, td);
	if ((error = namei(&tond)) != 0) {
		if (error == EISDIR && fvp->v_type == VDIR)
			error = EINVAL;
		NDFREE(&fromnd, NDF_ONLY_PNBUF);
		vrele(fromnd.ni_dvp);
		vrele(fvp);
		goto out1;
	}
	{
		vnode *tdvp = tond.ni_dvp, *tvp = tond.ni_vp;
		if (tvp != nullptr) {
			if (fvp->v_type == VDIR && tvp->v_type != VDIR)
				error = ENOTDIR;
			else if (fvp->v_type != VDIR && tvp->v_type == VDIR)
				error = EISDIR;
		}
		// The source is the target's parent, or the target names its own
		// directory (a final dot, which the lookup lets through).
		if (error == 0 && (fvp == tdvp || (tvp != nullptr && tvp == tdvp)))
			error = EINVAL;
		// Two links to one file: nothing to do.
		if (error == 0 && fvp == tvp)
			error = -1;
		if (error == 0) {
			(void)VOP_LEASE(tdvp, td, td->td_ucred, LEASE_WRITE);
			if (fromnd.ni_dvp != tdvp)
				(void)VOP_LEASE(fromnd.ni_dvp, td, td->td_ucred, LEASE_WRITE);
			if (tvp != nullptr)
				(void)VOP_LEASE(tvp, td, td->td_ucred, LEASE_WRITE);
			error = VOP_RENAME(fromnd.ni_dvp, fvp, &fromnd.ni_cnd, tdvp, tvp,
			    &tond.ni_cnd);
			NDFREE(&fromnd, NDF_ONLY_PNBUF);
			NDFREE(&tond, NDF_ONLY_PNBUF);
		} else {
			NDFREE(&fromnd, NDF_ONLY_PNBUF);
			NDFREE(&tond, NDF_ONLY_PNBUF);
			if (tvp != nullptr)
				vput(tvp);
			if (tdvp == tvp)
				vrele(tdvp);
			else
				vput(tdvp);
			vrele(fromnd.ni_dvp);
			vrele(fvp);
		}
	}
	if (tond.ni_startdir != nullptr)
		vrele(tond.ni_startdir);
out1:
	vn_finished_write(mp);
	if (fromnd.ni_startdir != nullptr)
		vrele(fromnd.ni_startdir);
	VFS_UNLOCK_GIANT(fvfslocked);
	return error == -1 ? 0 : error;
}

int mknod(thread *td, mknod_args *uap)
{
	return kern_mknod(td, uap->path.raw(), UIO_USERSPACE, uap->mode, uap->dev);
}
int mkfifo(thread *td, mkfifo_args *uap)
{
	return kern_mkfifo(td, uap->path.raw(), UIO_USERSPACE, uap->mode);
}
int link(thread *td, link_args *uap) { return kern_link(td, uap->path.raw(), uap->link.raw(), UIO_USERSPACE); }
int symlink(thread *td, symlink_args *uap)
{
	return kern_symlink(td, uap->path.raw(), uap->link.raw(), UIO_USERSPACE);
}
int unlink(thread *td, path_args *uap) { return kern_unlink(td, uap->path.raw(), UIO_USERSPACE); }
int rename(thread *td, rename_args *uap) { return kern_rename(td, uap->from.raw(), uap->to.raw(), UIO_USERSPACE); }
int mkdir(thread *td, mkdir_args *uap) { return kern_mkdir(td, uap->path.raw(), UIO_USERSPACE, uap->mode); }
int rmdir(thread *td, path_args *uap) { return kern_rmdir(td, uap->path.raw(), UIO_USERSPACE); }

} // namespace kernel
