// Device nodes: opening a devfs device vnode opens the device through its
// switch, and a descriptor opened on it gets devfs_ops_f, so that read,
// write, ioctl, poll and kqueue go straight to the switch. Every call into
// a switch is bracketed by the device's thread count, and runs without the
// global kernel lock unless the switch asks for it.

#include "fs/devfs/devfs.h"
#include "sys/errno.h"
#include "fs/devfs/devfs_fileops.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

constexpr int S_IFCHR = 0x2000;		// the device type passed to open and close
constexpr int F_FLOCK = 0x20;


u_long
count_dev(cdev *dev)
{
	dev_lock();
	u_long n = dev->si_usecount;
	dev_unlock();
	return n;
}

int
devfs_open(void *v)
{
	auto *ap = static_cast<vop_open_args *>(v);
	thread *td = ap->a_td;
	vnode *vp = ap->a_vp;
	cdev *dev = vp->v_rdev;
	if (vp->v_type == VBLK || dev == nullptr)
		return ENXIO;
	if (dev->si_iosize_max == 0)
		dev->si_iosize_max = 65536;
	int error;
	if (vn_isdisk(vp, &error) && ap->a_cred != nullptr && (ap->a_mode & FWRITE)) {
		error = securelevel_ge(ap->a_cred, 2);
		if (error != 0)
			return error;
	}
	cdevsw *dsw = dev_refthread(dev);
	if (dsw == nullptr)
		return ENXIO;
	if (dsw->d_flags & D_TTY)
		vp->v_vflag |= VV_ISTTY;
	(void)VOP_UNLOCK(vp, 0, td);
	{
		giant_drop g(dsw);
		if (dsw->d_fdopen != nullptr) {
			error = dsw->d_fdopen(dev, ap->a_mode, td,
			    devfs_fd_file(td, ap->a_fdidx));
		} else {
			error = dsw->d_open(dev, ap->a_mode, S_IFCHR, td);
		}
	}
	while (vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td) != 0)
		continue;
	dev_relthread(dev);
	if (error != 0)
		return error;
	if (ap->a_fdidx < 0)
		return 0;
	devfs_fd_setdev(devfs_fd_file(td, ap->a_fdidx), dev);
	return 0;
}

int
devfs_close(void *v)
{
	auto *ap = static_cast<vop_close_args *>(v);
	vnode *vp = ap->a_vp;
	thread *td = ap->a_td;
	cdev *dev = vp->v_rdev;
	if (dev == nullptr)
		return ENXIO;

	// The last user descriptor of a controlling terminal also releases
	// the session's hold on it.
	vnode *oldvp = nullptr;
	proc *p = td != nullptr ? td->td_proc : nullptr;
	if (p != nullptr) {
		sx_xlock(&proctree_lock);
		session *s = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
		if (s != nullptr && s->s_ttyvp == vp) {
			mtx_lock(&s->s_mtx);
			mtx_lock(&vp->v_interlock);
			if (count_dev(dev) == 2 && (vp->v_iflag & VI_DOOMED) == 0) {
				s->s_ttyvp = nullptr;
				oldvp = vp;
			}
			mtx_unlock(&vp->v_interlock);
			mtx_unlock(&s->s_mtx);
		}
		sx_xunlock(&proctree_lock);
		if (oldvp != nullptr)
			vrele(oldvp);
	}

	cdevsw *dsw = dev_refthread(dev);
	if (dsw == nullptr)
		return ENXIO;
	mtx_lock(&vp->v_interlock);
	if ((vp->v_iflag & VI_DOOMED) == 0 && (dsw->d_flags & D_TRACKCLOSE) == 0 &&
	    count_dev(dev) > 1) {
		mtx_unlock(&vp->v_interlock);
		dev_relthread(dev);
		return 0;
	}
	mtx_unlock(&vp->v_interlock);
	int error;
	{
		giant_drop g(dsw);
		error = dsw->d_close(dev, ap->a_fflag, S_IFCHR, td);
	}
	dev_relthread(dev);
	return error;
}

int
devfs_fsync(void *v)
{
	auto *ap = static_cast<vop_fsync_args *>(v);
	int error;
	if (!vn_isdisk(ap->a_vp, &error))
		return 0;
	return vop_stdfsync(v);
}

int
devfs_print(void *v)
{
	auto *ap = static_cast<vop_print_args *>(v);
	printf("\tdev %s\n", devtoname(ap->a_vp->v_rdev));
	return 0;
}

int
devfs_advlock(void *v)
{
	auto *ap = static_cast<vop_advlock_args *>(v);
	return (ap->a_flags & F_FLOCK) ? EOPNOTSUPP : EINVAL;
}

} // namespace

// What the file operations need of the vnode side.

cdev *devfs_vp_rdev(vnode *vp) { return vp->v_rdev; }
void devfs_vp_ref(vnode *vp) { vref(vp); }
void devfs_vp_rele(vnode *vp) { vrele(vp); }
int devfs_vp_close(vnode *vp, int flags, ucred *cred, thread *td)
{
	return vn_close(vp, flags, cred, td);
}
void devfs_timestamp(devfs_timespec *ts)
{
	timespec now;
	vfs_timestamp(&now);
	ts->tv_sec = now.tv_sec;
	ts->tv_nsec = now.tv_nsec;
}

vnodeops devfs_specops = [] {
	vnodeops o{};
	o.vop_default = &default_vnodeops;
	o.vop_access = devfs_access;
	o.vop_advlock = devfs_advlock;
	o.vop_bmap = vop_panic;
	o.vop_close = devfs_close;
	o.vop_create = vop_panic;
	o.vop_fsync = devfs_fsync;
	o.vop_getattr = devfs_getattr;
	o.vop_lease = vop_null;
	o.vop_link = vop_panic;
	o.vop_mkdir = vop_panic;
	o.vop_mknod = vop_panic;
	o.vop_open = devfs_open;
	o.vop_pathconf = devfs_pathconf;
	o.vop_print = devfs_print;
	o.vop_read = vop_panic;
	o.vop_readdir = vop_panic;
	o.vop_readlink = vop_panic;
	o.vop_reallocblks = vop_panic;
	o.vop_reclaim = devfs_reclaim;
	o.vop_remove = devfs_remove;
	o.vop_rename = vop_panic;
	o.vop_revoke = devfs_revoke;
	o.vop_rmdir = vop_panic;
	o.vop_setattr = devfs_setattr;
	o.vop_strategy = vop_panic;
	o.vop_symlink = vop_panic;
	o.vop_write = vop_panic;
	return o;
}();

} // namespace kernel
