/*
 * Finds a disk's character device by its geom name and wraps it in a new vnode to mount from. A
 * mounted file system then becomes the root when its root vnode is stored in rootvnode. Publishing
 * fills in the statistics and lists the mount first.
 */
#include "disk_root.h"

#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

vnodeops disk_vnodeops;

} // namespace

int
selftest_disk_vnode(const char *name, vnode **vpp)
{
	cdev *dev = nullptr;
	g_topology_lock();
	for (g_geom *gp = g_dev_class.geom.first(); gp; gp = g_dev_class.geom.next(gp))
		if (strcmp(gp->name, name) == 0)
			dev = static_cast<cdev *>(gp->softc);
	g_topology_unlock();
	if (dev == nullptr)
		return ENXIO;
	// One table serves all these vnodes; every call stores the same values.
	disk_vnodeops.vop_default = &default_vnodeops;
	disk_vnodeops.vop_fsync = vop_stdfsync;
	disk_vnodeops.vop_inactive = vop_null;
	disk_vnodeops.vop_reclaim = vop_null;
	if (int error = getnewvnode("md", nullptr, &disk_vnodeops, vpp))
		return error;
	(*vpp)->v_type = VCHR;
	(*vpp)->v_rdev = dev;
	return 0;
}

int
selftest_root_set(mount *mp, thread *td)
{
	vnode *rvp;
	int error = VFS_ROOT(mp, LK_EXCLUSIVE, &rvp, td);
	if (error == 0) {
		rootvnode = rvp;
		(void)VOP_UNLOCK(rvp, 0, td);
	}
	// Done on failure too, so the caller's busy hold is gone either way.
	vfs_unbusy(mp, td);
	return error;
}

int
selftest_root_publish(mount *mp, thread *td)
{
	(void)VFS_STATFS(mp, &mp->mnt_stat, td);
	mtx_lock(&mountlist_mtx);
	mountlist.insert_tail(mp);
	mtx_unlock(&mountlist_mtx);
	return selftest_root_set(mp, td);
}

} // namespace kernel
