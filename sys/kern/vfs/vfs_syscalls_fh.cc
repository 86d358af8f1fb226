// File handles: a file named by its mount's id and the file system's own
// identifier, for file servers running as processes. Reserved to the
// super-user.

#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fs_syscalls.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "sys/vfs_giant.h"
#include "sys/vnode.h"
#include "kern/vfs/vfs_ostatfs.h"

namespace kernel {

namespace {

int
do_getfh(thread *td, user_ptr<const char> path, u_long flags, user_ptr<fhandle> ufhp)
{
	int error = suser(td);
	if (error != 0)
		return error;
	nameidata nd;
	NDINIT(&nd, LOOKUP, flags | LOCKLEAF | MPSAFE, path, td);
	if ((error = namei(&nd)) != 0)
		return error;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vnode *vp = nd.ni_vp;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	fhandle fh{};
	if (vp->v_mount == nullptr) {
		error = EOPNOTSUPP;
	} else {
		fh.fh_fsid = vp->v_mount->mnt_stat.f_fsid;
		error = vp->v_mount->mnt_op->vfs_vptofh(vp, &fh.fh_fid);
	}
	vput(vp);
	VFS_UNLOCK_GIANT(vfslocked);
	if (error != 0)
		return error;
	return copyout(&fh, ufhp, sizeof(fh));
}

// The locked vnode a handle names, with Giant taken (the caller releases
// it), or an error with Giant released.
int
fh_resolve(thread *td, const fhandle *fhp, vnode **vpp)
{
	(void)td;
	mtx_lock(&Giant);
	mount *mp = vfs_getvfs(const_cast<fsid_t *>(&fhp->fh_fsid));
	if (mp == nullptr) {
		mtx_unlock(&Giant);
		return ESTALE;
	}
	int error = mp->mnt_op->vfs_fhtovp(mp, const_cast<fid *>(&fhp->fh_fid), vpp);
	if (error != 0)
		mtx_unlock(&Giant);
	return error;
}

// The same for a handle the caller passes.
int
fh_resolve_user(thread *td, user_ptr<const fhandle> ufhp, vnode **vpp)
{
	fhandle fh;
	if (int error = copyin(ufhp, &fh, sizeof(fh)))
		return error;
	return fh_resolve(td, &fh, vpp);
}

} // namespace

int getfh(thread *td, getfh_args *uap) { return do_getfh(td, uap->fname, FOLLOW, uap->fhp); }
int lgetfh(thread *td, getfh_args *uap) { return do_getfh(td, uap->fname, 0, uap->fhp); }

int
fhopen(thread *td, fhopen_args *uap)
{
	int error = suser(td);
	if (error != 0)
		return error;
	int fmode = FFLAGS(uap->flags);
	if ((fmode & (FREAD | FWRITE)) == 0 || (fmode & O_CREAT))
		return EINVAL;
	vnode *vp;
	if ((error = fh_resolve_user(td, uap->u_fhp, &vp)) != 0)
		return error;
	ucred *cred = td->td_ucred;
	file *fp;
	int indx;
	{
		int mode;
		if ((error = vn_open_mode(vp, fmode, &mode)) != 0)
			goto bad;
		if ((mode & VWRITE) && (error = vn_writechk(vp)) != 0)
			goto bad;
		if (mode != 0 && (error = VOP_ACCESS(vp, mode, cred, td)) != 0)
			goto bad;
	}
	if (fmode & O_TRUNC) {
		(void)VOP_UNLOCK(vp, 0, td);
		mount *mp;
		if ((error = vn_start_write(vp, &mp, V_WAIT | PCATCH_SUSP)) != 0) {
			vrele(vp);
			mtx_unlock(&Giant);
			return error;
		}
		(void)VOP_LEASE(vp, td, cred, LEASE_WRITE);
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		vattr va;
		vattr_null(&va);
		va.va_size = 0;
		error = VOP_SETATTR(vp, &va, cred, td);
		vn_finished_write(mp);
		if (error != 0)
			goto bad;
	}
	if ((error = VOP_OPEN(vp, fmode, cred, td, -1)) != 0)
		goto bad;
	if (fmode & FWRITE)
		vp->v_writecount++;
	if ((error = falloc(td, &fp, &indx)) != 0) {
		if (fmode & FWRITE)
			vp->v_writecount--;
		goto bad;
	}
	fp->f_vnode = vp;
	fp->f_data = vp;
	fp->f_flag = u_int(fmode & FMASK);
	fp->f_ops = &vnops;
	fp->f_type = DTYPE_VNODE;
	fp->f_seqcount = 1;
	if (fmode & (O_EXLOCK | O_SHLOCK)) {
		struct flock lf{};
		lf.l_whence = SEEK_SET;
		lf.l_type = (fmode & O_EXLOCK) ? F_WRLCK : F_RDLCK;
		int type = F_FLOCK;
		if ((fmode & FNONBLOCK) == 0)
			type |= F_WAIT;
		(void)VOP_UNLOCK(vp, 0, td);
		if ((error = VOP_ADVLOCK(vp, fp, F_SETLK, &lf, type)) != 0) {
			// The close of the descriptor closes the vnode.
			fdclose(td->td_proc->p_fd, fp, indx, td);
			fdrop(fp, td);
			mtx_unlock(&Giant);
			return error;
		}
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		fp->f_flag |= FHASLOCK;
	}
	(void)VOP_UNLOCK(vp, 0, td);
	fdrop(fp, td);
	mtx_unlock(&Giant);
	td->td_retval[0] = indx;
	return 0;
bad:
	vput(vp);
	mtx_unlock(&Giant);
	return error;
}

int
fhstat(thread *td, fhstat_args *uap)
{
	int error = suser(td);
	if (error != 0)
		return error;
	vnode *vp;
	if ((error = fh_resolve_user(td, uap->u_fhp, &vp)) != 0)
		return error;
	struct stat sb;
	error = vn_stat(vp, &sb, td->td_ucred, nullptr, td);
	vput(vp);
	mtx_unlock(&Giant);
	if (error != 0)
		return error;
	return copyout(&sb, uap->sb, sizeof(sb));
}

int
kern_fhstatfs(thread *td, fhandle fh, struct statfs *buf)
{
	int error = suser(td);
	if (error != 0)
		return error;
	vnode *vp;
	if ((error = fh_resolve(td, &fh, &vp)) != 0)
		return error;
	mount *mp = vp->v_mount;
	if (mp != nullptr)
		vfs_ref(mp);
	vput(vp);
	if (mp == nullptr) {
		mtx_unlock(&Giant);
		return EBADF;
	}
	if ((error = prison_canseemount(td->td_ucred, mp)) == 0) {
		struct statfs *sp = &mp->mnt_stat;
		sp->f_version = STATFS_VERSION;
		sp->f_namemax = 255;
		sp->f_flags = uint32_t(mp->mnt_flag) & MNT_VISFLAGMASK;
		error = __vfs_statfs(mp, buf, td);
	}
	vfs_rel(mp);
	mtx_unlock(&Giant);
	return error;
}

// The statistics of the file system of a handle the caller passes.
static int
statfs_of_user_handle(thread *td, user_ptr<const fhandle> ufh, struct statfs *sf)
{
	fhandle fh;
	int error = copyin(ufh, &fh, sizeof(fh));
	if (error != 0)
		return error;
	return kern_fhstatfs(td, fh, sf);
}

int
fhstatfs(thread *td, fhstatfs_args *uap)
{
	struct statfs sf;
	if (int error = statfs_of_user_handle(td, uap->u_fhp, &sf))
		return error;
	return copyout(&sf, uap->buf, sizeof(sf));
}

int
quilmar4_fhstatfs(thread *td, ofhstatfs_args *uap)
{
	struct statfs sf;
	if (int error = statfs_of_user_handle(td, uap->u_fhp, &sf))
		return error;
	return copyout_ostatfs(&sf, uap->buf);
}

} // namespace kernel
