// The open system call and its old creating form: a new descriptor on a
// vnode opened through vn_open, with an advisory lock and truncation when
// asked. A device may take over the descriptor during its open.

#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fs_syscalls.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/libkern.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "sys/vfs_giant.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

constexpr int ALLPERMS_NOSTICKY = 0xdff;	// permission and set-id bits

} // namespace

int
kern_open(thread *td, const char *path, int pathseg, int flags, int mode)
{
	proc *p = td->td_proc;
	filedesc *fdp = p->p_fd;
	if ((flags & O_ACCMODE) == O_ACCMODE)
		return EINVAL;
	flags = FFLAGS(flags);
	file *fp;
	int indx;
	int error = falloc(td, &fp, &indx);
	if (error != 0)
		return error;
	// falloc left a reference for this call: a close of the new slot by
	// another thread cannot free the record under us.
	FILEDESC_LOCK_FAST(fdp);
	int cmode = (mode & ~fdp->fd_cmask) & ALLPERMS_NOSTICKY;
	FILEDESC_UNLOCK_FAST(fdp);
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, pathseg, path, td);
	td->td_dupfd = -1;
	error = vn_open(&nd, &flags, cmode, indx);
	if (error != 0) {
		// A device that installed its own operations owns the slot now.
		if (error == ENXIO && fp->f_ops != &badfileops) {
			fdrop(fp, td);
			td->td_retval[0] = indx;
			return 0;
		}
		// An fd/N device asked for descriptor N in the reserved slot.
		if ((error == ENODEV || error == ENXIO) && td->td_dupfd >= 0 &&
		    (error = dupfdopen(td, fdp, indx, td->td_dupfd, flags, error)) == 0) {
			fdrop(fp, td);
			td->td_retval[0] = indx;
			return 0;
		}
		fdclose(fdp, fp, indx, td);
		fdrop(fp, td);
		if (error == ERESTART)
			error = EINTR;
		return error;
	}
	td->td_dupfd = 0;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vnode *vp = nd.ni_vp;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	FILEDESC_LOCK_FAST(fdp);
	mtx_lock(fp->f_mtxp);
	if (fp->f_count == 1) {
		// Closed by another thread meanwhile: the open becomes a close.
		mtx_unlock(fp->f_mtxp);
		FILEDESC_UNLOCK_FAST(fdp);
		(void)VOP_UNLOCK(vp, 0, td);
		(void)vn_close(vp, flags & FMASK, fp->f_cred, td);
		VFS_UNLOCK_GIANT(vfslocked);
		fdrop(fp, td);
		td->td_retval[0] = indx;
		return 0;
	}
	fp->f_vnode = vp;
	if (fp->f_data == nullptr)
		fp->f_data = vp;
	fp->f_flag = u_int(flags & FMASK);
	if (fp->f_ops == &badfileops)
		fp->f_ops = &vnops;
	fp->f_seqcount = 1;
	fp->f_type = vp->v_type == VFIFO ? DTYPE_FIFO : DTYPE_VNODE;
	mtx_unlock(fp->f_mtxp);
	FILEDESC_UNLOCK_FAST(fdp);
	(void)VOP_UNLOCK(vp, 0, td);
	if (flags & (O_EXLOCK | O_SHLOCK)) {
		struct flock lf{};
		lf.l_whence = SEEK_SET;
		lf.l_type = (flags & O_EXLOCK) ? F_WRLCK : F_RDLCK;
		int type = F_FLOCK;
		if ((flags & FNONBLOCK) == 0)
			type |= F_WAIT;
		if ((error = VOP_ADVLOCK(vp, fp, F_SETLK, &lf, type)) != 0)
			goto bad;
		fp->f_flag |= FHASLOCK;
	}
	if (flags & O_TRUNC) {
		mount *mp;
		if ((error = vn_start_write(vp, &mp, V_WAIT | PCATCH_SUSP)) != 0)
			goto bad;
		(void)VOP_LEASE(vp, td, td->td_ucred, LEASE_WRITE);
		vattr va;
		vattr_null(&va);
		va.va_size = 0;
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		error = VOP_SETATTR(vp, &va, td->td_ucred, td);
		(void)VOP_UNLOCK(vp, 0, td);
		vn_finished_write(mp);
		if (error != 0)
			goto bad;
	}
	VFS_UNLOCK_GIANT(vfslocked);
	fdrop(fp, td);
	td->td_retval[0] = indx;
	return 0;
bad:
	VFS_UNLOCK_GIANT(vfslocked);
	fdclose(fdp, fp, indx, td);
	fdrop(fp, td);
	return error;
}

int
open(thread *td, open_args *uap)
{
	int error = kern_open(td, uap->path.raw(), UIO_USERSPACE, uap->flags, uap->mode);
	if (mtx_owned(&Giant)) {
		// A lock left behind; the path is copied, never read in place.
		char name[64];
		if (copyinstr(uap->path, name, sizeof(name), nullptr) != 0)
			strlcpy(name, "?", sizeof(name));
		printf("open: %s: %d\n", name, error);
	}
	return error;
}

int
ocreat(thread *td, ocreat_args *uap)
{
	return kern_open(td, uap->path.raw(), UIO_USERSPACE, O_WRONLY | O_CREAT | O_TRUNC,
	    uap->mode);
}

} // namespace kernel
