// The device attachment of the disk file systems, least form: see
// fs_vfsdev.h.

#include "fs/cd9660/fs_vfsdev.h"

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/vnode.h"

namespace kernel {

int
fs_vfsdev_open(vnode *devvp, const char *, int, g_consumer **cpp, bufobj **bop)
{
	if (devvp->v_type != VCHR)
		return ENXIO;
	*cpp = nullptr;
	*bop = &devvp->v_bufobj;
	return 0;
}

void
fs_vfsdev_close(g_consumer *, vnode *devvp)
{
	// Buffers of the device stay valid only while it is open.
	(void)vinvalbuf(devvp, V_SAVE, nullptr, 0, 0);
}

int
fs_vfsdev_access(g_consumer *, vnode *, int)
{
	return 0;
}

uint32_t
fs_vfsdev_udev(vnode *devvp)
{
	cdev *dev = devvp->v_rdev;
	return dev != nullptr ? uint32_t(dev->si_drv0) : 0;
}

int
fs_vfsdev_iosize_max(vnode *devvp)
{
	cdev *dev = devvp->v_rdev;
	return dev != nullptr ? dev->si_iosize_max : 0;
}

} // namespace kernel
