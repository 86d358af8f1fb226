// The FAT volume of the first memory disk as a writable root, for boot
// self-tests whose user programs need a file system they can change.

#include "fat_root.h"

#include "fs/msdosfs/msdosfs.h"
#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/imgact.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

vnodeops disk_vnodeops;

} // namespace

int
fat_root_mount(thread *td)
{
	g_waitidle();
	cdev *dev = nullptr;
	g_topology_lock();
	for (g_geom *gp = g_dev_class.geom.first(); gp; gp = g_dev_class.geom.next(gp))
		if (strcmp(gp->name, "md0") == 0)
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
	(void)vfs_register(&msdosfs_vfsconf);
	struct mount *mp = vfs_mount_alloc(nullptr, &msdosfs_vfsconf, "/", td);
	mp->mnt_flag |= MNT_ROOTFS;
	static const char win95[] = "win95";
	iovec iov[2] = {{const_cast<char *>(win95), sizeof(win95)}, {nullptr, 0}};
	uio auio{};
	auio.uio_iov = iov;
	auio.uio_iovcnt = 2;
	auio.uio_segflg = UIO_SYSSPACE;
	(void)vfs_buildopts(&auio, &mp->mnt_optnew);
	int error = mountmsdosfs(devvp, mp, td);
	if (error == 0)
		error = msdosfs_update_mp(mp, td);
	if (error != 0)
		return error;
	mp->mnt_opt = mp->mnt_optnew;
	mp->mnt_optnew = nullptr;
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
