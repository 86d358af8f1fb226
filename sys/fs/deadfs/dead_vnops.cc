// The operations of a reclaimed vnode: it still locks and unlocks, reads
// give end of file, everything else fails.

#include "sys/errno.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

int dead_ebadf(void *) { return EBADF; }
int dead_eio(void *) { return EIO; }
int dead_enxio(void *) { return ENXIO; }
int dead_read(void *) { return 0; }

int
dead_lookup(void *ap)
{
	*static_cast<vop_lookup_args *>(ap)->a_vpp = nullptr;
	return ENOTDIR;
}

} // namespace

constinit vnodeops dead_vnodeops = [] {
	vnodeops v{};
	v.vop_default = &default_vnodeops;
	v.vop_access = dead_ebadf;
	v.vop_getattr = dead_ebadf;
	v.vop_setattr = dead_ebadf;
	v.vop_lookup = dead_lookup;
	v.vop_create = dead_ebadf;
	v.vop_mknod = dead_ebadf;
	v.vop_mkdir = dead_ebadf;
	v.vop_symlink = dead_ebadf;
	v.vop_open = dead_enxio;
	v.vop_read = dead_read;
	v.vop_write = dead_eio;
	v.vop_readlink = dead_ebadf;
	v.vop_readdir = dead_ebadf;
	v.vop_bmap = dead_eio;
	v.vop_inactive = vop_null;
	v.vop_reclaim = vop_null;
	v.vop_ioctl = dead_ebadf;
	return v;
}();

} // namespace kernel
