// The file-system side of jails: looking up a jail's root directory,
// making it a process's root and current directory on attach, and
// releasing it with the jail.

#include "sys/errno.h"
#include "sys/filedesc.h"
#include "sys/fs_syscalls.h"
#include "sys/jail.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "sys/vfs_giant.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

int
jail_vfs_lookup_root(thread *td, const char *path, vnode **vpp)
{
	nameidata nd;
	mtx_lock(&Giant);
	NDINIT(&nd, LOOKUP, FOLLOW | LOCKLEAF, UIO_SYSSPACE, path, td);
	int error = namei(&nd);
	if (error == 0) {
		NDFREE(&nd, NDF_ONLY_PNBUF);
		(void)VOP_UNLOCK(nd.ni_vp, 0, td);
		*vpp = nd.ni_vp;
	}
	mtx_unlock(&Giant);
	return error;
}

void
jail_vfs_release_root(vnode *vp)
{
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	vrele(vp);
	VFS_UNLOCK_GIANT(vfslocked);
}

// The jail root becomes the root and then the current directory; a
// refusal changes neither.
int
jail_vfs_enter_root(thread *td, vnode *vp)
{
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	int error = change_dir(vp, td);
	(void)VOP_UNLOCK(vp, 0, td);
	if (error == 0)
		error = change_root(vp, td);
	if (error == 0) {
		filedesc *fdp = td->td_proc->p_fd;
		vref(vp);
		FILEDESC_LOCK_FAST(fdp);
		vnode *old = fdp->fd_cdir;
		fdp->fd_cdir = vp;
		FILEDESC_UNLOCK_FAST(fdp);
		if (old != nullptr)
			vrele(old);
	}
	VFS_UNLOCK_GIANT(vfslocked);
	return error;
}

void
jail_vfs_init(void *)
{
	jail_lookup_root = jail_vfs_lookup_root;
	jail_release_root = jail_vfs_release_root;
	jail_enter_root = jail_vfs_enter_root;
}

} // namespace

SYSINIT(jail_vfs, SI_SUB_VFS, SI_ORDER_ANY, jail_vfs_init, nullptr);

} // namespace kernel
