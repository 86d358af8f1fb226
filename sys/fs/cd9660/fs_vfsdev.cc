// The device attachment of the disk file systems: see fs_vfsdev.h.

#include "fs/cd9660/fs_vfsdev.h"

#include "fs/devfs/devfs.h"
#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "geom/geom_vfs.h"
#include "sys/conf.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/pcpu.h"
#include "sys/vnode.h"

namespace kernel {

// Attaches a file system to its disk through GEOM and reports on that disk. The open call yields
// the consumer that the access, media size and close calls take. Attaching, detaching and changing
// access happen under the topology lock.
int
fs_vfsdev_open(vnode *devvp, const char *fsname, int wr, g_consumer **cpp, bufobj **bop)
{
	*cpp = nullptr;
	*bop = nullptr;
	if (devvp->v_type != VCHR || devvp->v_rdev == nullptr)
		return ENXIO;
	g_topology_lock();
	int error = g_vfs_open(devvp, cpp, fsname, wr);
	g_topology_unlock();
	if (error != 0)
		return error;
	*bop = &devvp->v_bufobj;
	return 0;
}

void
fs_vfsdev_close(g_consumer *cp, vnode *devvp)
{
	if (cp == nullptr)
		return;
	g_topology_lock();
	g_vfs_close(cp, curthread);
	g_topology_unlock();
	// Whatever a failed write left behind is dropped with the consumer.
	(void)vinvalbuf(devvp, 0, curthread, 0, 0);
	// Returns the vnode to the plain buffer operations, since I/O can no longer go through the
	// closed consumer.
	devvp->v_bufobj.bo_ops = &buf_ops_bio;
	devvp->v_bufobj.bo_private = devvp;
}

int
fs_vfsdev_access(g_consumer *cp, vnode *, int delta)
{
	if (cp == nullptr)
		return ENXIO;
	g_topology_lock();
	// The three counts are read, write and exclusive, so only write access changes.
	int error = g_access(cp, 0, delta, 0);
	g_topology_unlock();
	return error;
}

uint32_t
fs_vfsdev_udev(vnode *devvp)
{
	cdev *dev = devvp->v_rdev;
	if (dev == nullptr || g_dev_getprovider(dev) == nullptr)
		return 0;
	return uint32_t(dev2udev(dev));
}

int
fs_vfsdev_iosize_max(vnode *devvp)
{
	cdev *dev = devvp->v_rdev;
	return dev != nullptr ? dev->si_iosize_max : 0;
}

uint64_t
fs_vfsdev_mediasize(g_consumer *cp)
{
	if (cp == nullptr || cp->provider == nullptr || cp->provider->mediasize < 0)
		return 0;
	return uint64_t(cp->provider->mediasize);
}

} // namespace kernel
