// Roots for boot self-tests that run user programs.

#include "test_roots.h"
#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "ufs/ffs/ffs_extern.h"

namespace kernel {

namespace {
vnodeops disk_vnodeops;
} // namespace

int
selftest_devfs_root(thread *td)
{
	vfsconf *vfsp = vfs_byname("devfs");
	struct mount *mp = vfsp != nullptr ? vfs_mount_alloc(nullptr, vfsp, "/", td) : nullptr;
	int error = mp != nullptr ? mp->mnt_op->vfs_mount(mp, td) : ENODEV;
	if (error != 0)
		return error;
	mountlist.insert_tail(mp);
	vnode *rvp = nullptr;
	error = VFS_ROOT(mp, LK_EXCLUSIVE, &rvp, td);
	if (error == 0) {
		rootvnode = rvp;
		(void)VOP_UNLOCK(rvp, 0, td);
	}
	vfs_unbusy(mp, td);
	return error;
}

int
selftest_ufs_root(thread *td, const char *devname, bool ronly)
{
	cdev *dev = nullptr;
	g_topology_lock();
	for (g_geom *gp = g_dev_class.geom.first(); gp; gp = g_dev_class.geom.next(gp))
		if (strcmp(gp->name, devname) == 0)
			dev = static_cast<cdev *>(gp->softc);
	g_topology_unlock();
	if (dev == nullptr)
		return ENXIO;
	disk_vnodeops.vop_default = &default_vnodeops;
	disk_vnodeops.vop_fsync = vop_stdfsync;
	disk_vnodeops.vop_inactive = vop_null;
	disk_vnodeops.vop_reclaim = vop_null;
	vnode *devvp;
	if (int error = getnewvnode("md", nullptr, &disk_vnodeops, &devvp))
		return error;
	devvp->v_type = VCHR;
	devvp->v_rdev = dev;
	(void)vfs_register(&ufs_vfsconf);
	struct mount *mp = vfs_mount_alloc(nullptr, &ufs_vfsconf, "/", td);
	mp->mnt_flag |= MNT_ROOTFS | (ronly ? MNT_RDONLY : 0);
	(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY, td);
	int error = ffs_mountfs(devvp, mp, td);
	if (error != 0) {
		vfs_unbusy(mp, td);
		vfs_mount_destroy(mp, td);
		return error;
	}
	(void)VFS_STATFS(mp, &mp->mnt_stat, td);
	mtx_lock(&mountlist_mtx);
	mountlist.insert_tail(mp);
	mtx_unlock(&mountlist_mtx);
	vnode *rvp;
	error = VFS_ROOT(mp, LK_EXCLUSIVE, &rvp, td);
	if (error == 0) {
		rootvnode = rvp;
		(void)VOP_UNLOCK(rvp, 0, td);
	}
	vfs_unbusy(mp, td);
	return error;
}

} // namespace kernel
