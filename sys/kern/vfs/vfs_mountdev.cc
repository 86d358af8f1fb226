// The device a disk file system is mounted from: the path looked up to a
// disk's device node, and the check that the mounting thread may open it
// as the mount asks. The super-user may always; anyone else needs read
// access to the node, and write access too for a mount that writes.

#include "kern/vfs/vfs_namei_vnode.h"
#include "sys/errno.h"
#include "sys/lockmgr.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

int
mountdev_accmode(bool write)
{
	return write ? VREAD | VWRITE : VREAD;
}

} // namespace

int
vfs_mountdev_access_locked(vnode *devvp, bool write, thread *td)
{
	int held = VOP_ISLOCKED(devvp, td);
	KASSERT(held == int(LK_EXCLUSIVE) || held == int(LK_SHARED),
	    ("vfs_mountdev_access_locked: device vnode %p not locked", devvp));
	if (suser(td) == 0)
		return 0;
	return VOP_ACCESS(devvp, mountdev_accmode(write), td->td_ucred, td);
}

int
vfs_mountdev_access(vnode *devvp, bool write, thread *td)
{
	if (suser(td) == 0)
		return 0;
	(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY, td);
	int error = VOP_ACCESS(devvp, mountdev_accmode(write), td->td_ucred, td);
	VOP_UNLOCK_VP(devvp, td);
	return error;
}

int
vfs_mountdev_lookup(const char *from, bool write, thread *td, vnode **devvpp)
{
	vnode *devvp;
	int error = namei_vnode(td, from, UIO_SYSSPACE, FOLLOW | LOCKLEAF, &devvp);
	if (error != 0)
		return error;
	if (!vn_isdisk(devvp, &error) ||
	    (error = vfs_mountdev_access_locked(devvp, write, td)) != 0) {
		vput(devvp);
		return error;
	}
	*devvpp = devvp;
	return 0;
}

} // namespace kernel
