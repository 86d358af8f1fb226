#pragma once
// Running a worker on the unlocked vnode that a path (followed or not) or
// a descriptor names, with the vnode's reference and the mount's Giant
// held around it: the shape of the extended-attribute and ACL calls.

#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/vfs_giant.h"
#include "sys/vnode.h"

namespace kernel {

template <typename Work>
int
vnode_work_on_path(thread *td, user_ptr<const char> path, bool follow, Work work)
{
	nameidata nd;
	NDINIT(&nd, LOOKUP, (follow ? FOLLOW : u_long(0)) | MPSAFE, path, td);
	int error = namei(&nd);
	if (error != 0)
		return error;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	int vfslocked = VFS_LOCK_GIANT(nd.ni_vp->v_mount);
	error = work(nd.ni_vp);
	vrele(nd.ni_vp);
	VFS_UNLOCK_GIANT(vfslocked);
	return error;
}

template <typename Work>
int
vnode_work_on_fd(thread *td, int fd, Work work)
{
	file *fp;
	int error = getvnode(td->td_proc->p_fd, fd, &fp);
	if (error != 0)
		return error;
	int vfslocked = VFS_LOCK_GIANT(fp->f_vnode->v_mount);
	error = work(fp->f_vnode);
	fdrop(fp, td);
	VFS_UNLOCK_GIANT(vfslocked);
	return error;
}

} // namespace kernel
