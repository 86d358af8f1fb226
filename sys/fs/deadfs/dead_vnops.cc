// The operations of a vnode separated from its file system (revoke,
// forced unmount, a removed device entry): it still locks and unlocks for
// whoever holds it, a dead terminal reads as end of file, polls report a
// hang-up, and everything else fails. Name-space changes never reach a
// dead vnode; they panic.

#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/poll.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

int dead_ebadf(void *) { return EBADF; }
int dead_write(void *) { return EIO; }
int dead_open(void *) { return ENXIO; }

int
dead_read(void *ap)
{
	vnode *vp = static_cast<vop_read_args *>(ap)->a_vp;
	return (vp->v_vflag & VV_ISTTY) ? 0 : EIO;
}

int
dead_lookup(void *ap)
{
	*static_cast<vop_lookup_args *>(ap)->a_vpp = nullptr;
	return ENOTDIR;
}

int dead_poll(void *) { return POLLHUP; }

int
dead_getwritemount(void *ap)
{
	*static_cast<vop_getwritemount_args *>(ap)->a_mpp = nullptr;
	return 0;
}

// No device or file system is left to take an ioctl or map a block.
int dead_ioctl(void *) { return EBADF; }
int dead_bmap(void *) { return EIO; }

} // namespace

constinit vnodeops dead_vnodeops = [] {
	vnodeops v{};
	v.vop_default = &default_vnodeops;
	v.vop_lookup = dead_lookup;
	v.vop_open = dead_open;
	v.vop_read = dead_read;
	v.vop_write = dead_write;
	v.vop_poll = dead_poll;
	v.vop_getwritemount = dead_getwritemount;
	v.vop_ioctl = dead_ioctl;
	v.vop_bmap = dead_bmap;
	v.vop_access = dead_ebadf;
	v.vop_getattr = dead_ebadf;
	v.vop_setattr = dead_ebadf;
	v.vop_readdir = dead_ebadf;
	v.vop_readlink = dead_ebadf;
	v.vop_pathconf = dead_ebadf;
	v.vop_advlock = dead_ebadf;
	v.vop_create = vop_panic;
	v.vop_mknod = vop_panic;
	v.vop_remove = vop_panic;
	v.vop_link = vop_panic;
	v.vop_rename = vop_panic;
	v.vop_mkdir = vop_panic;
	v.vop_rmdir = vop_panic;
	v.vop_symlink = vop_panic;
	v.vop_inactive = vop_null;
	v.vop_reclaim = vop_null;
	return v;
}();

} // namespace kernel
