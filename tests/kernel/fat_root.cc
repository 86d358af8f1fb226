// The FAT volume of the first memory disk as a writable root, for boot
// self-tests whose user programs need a file system they can change.

#include "fat_root.h"
#include "disk_root.h"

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

int
fat_root_mount(thread *td)
{
	g_waitidle();
	vnode *devvp;
	if (int error = selftest_disk_vnode("md0", &devvp))
		return error;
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
	return selftest_root_publish(mp, td);
}

} // namespace kernel
