// The vnode half of the device-node self-test: devfs mounted as the root,
// and device nodes opened as the open call would. Kept apart from the
// descriptor half because the descriptor and vnode headers each define
// the open-mode bits.
#include "disk_root.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

int
devnodes_mount_root(thread *td)
{
	vfsconf *vfsp = vfs_byname("devfs");
	struct mount *mp = vfsp != nullptr ? vfs_mount_alloc(nullptr, vfsp, "/dev", td) : nullptr;
	int error = mp != nullptr ? mp->mnt_op->vfs_mount(mp, td) : ENODEV;
	if (error != 0)
		return error;
	mountlist.insert_tail(mp);
	return selftest_root_set(mp, td);
}

// fmode: FREAD and FWRITE of the vnode layer's open flags.
int
devnodes_open(thread *td, const char *path, int fmode, vnode **vpp, cdev **devp)
{
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, path, td);
	int flags = fmode;
	int error = vn_open(&nd, &flags, 0, -1);
	if (error != 0)
		return error;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	*vpp = nd.ni_vp;
	*devp = nd.ni_vp->v_rdev;
	(void)VOP_UNLOCK(nd.ni_vp, 0, td);
	return 0;
}

int
devnodes_close(thread *td, vnode *vp, int fmode)
{
	return vn_close(vp, fmode, td->td_ucred, td);
}

} // namespace kernel
