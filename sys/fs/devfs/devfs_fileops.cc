// File operations of an open device: read, write, ioctl, poll and kqueue
// go straight to the device switch, bracketed by the device's thread count.

#include "fs/devfs/devfs.h"
#include "fs/devfs/devfs_fileops.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/uio.h"

namespace kernel {

namespace {

constexpr u_long FIODTYPE = 0x4004667a;	// returns the switch's type bits
constexpr u_long FIODGNAME = 0x80086678;	// copies out the device's name
constexpr u_long TIOCSCTTY = 0x20007461;	// becomes the controlling terminal
constexpr int IO_DIRECT_FLAG = 0x100;	// the driver's direct-I/O bit
constexpr int IO_SYNC_FLAG = 0x80;

// The argument of FIODGNAME.
struct fiodgname_arg {
	int len;
	void *buf;
};
static_assert(sizeof(fiodgname_arg) == 8);

} // namespace

file *
devfs_fd_file(thread *td, int fdidx)
{
	if (fdidx < 0 || td == nullptr || td->td_proc == nullptr || td->td_proc->p_fd == nullptr)
		return nullptr;
	return td->td_proc->p_fd->fd_ofiles[fdidx];
}

void
devfs_fd_setdev(file *fp, cdev *dev)
{
	if (fp == nullptr)
		return;
	fp->f_data = dev;
	fp->f_ops = &devfs_ops_f;
}

// The device of an open file with a thread counted in its switch.
int
devfs_fp_check(file *fp, cdev **devp, cdevsw **dswp)
{
	auto *dev = static_cast<cdev *>(fp->f_data);
	vnode *vp = fp->f_vnode;
	if (vp == nullptr || devfs_vp_rdev(vp) != dev || dev == nullptr)
		return ENXIO;
	cdevsw *dsw = dev_refthread(dev);
	if (dsw == nullptr)
		return ENXIO;
	*devp = dev;
	*dswp = dsw;
	return 0;
}

namespace {

int
devfs_rdwr_f(file *fp, uio *uio, int flags, bool write)
{
	cdev *dev;
	cdevsw *dsw;
	int error = devfs_fp_check(fp, &dev, &dsw);
	if (error != 0)
		return error;
	int ioflag = int(fp->f_flag & (FNONBLOCK | FDIRECT));
	if (ioflag & FDIRECT)
		ioflag |= IO_DIRECT_FLAG;
	if (write && (fp->f_flag & FFSYNC))
		ioflag |= IO_SYNC_FLAG;
	if ((flags & FOF_OFFSET) == 0)
		uio->uio_offset = fp->f_offset;
	int resid = uio->uio_resid;
	{
		giant_drop g(dsw);
		error = write ? dsw->d_write(dev, uio, ioflag) : dsw->d_read(dev, uio, ioflag);
	}
	dev_relthread(dev);
	if (uio->uio_resid != resid || (error == 0 && resid != 0)) {
		if (write) {
			devfs_timestamp(&dev->si_ctime);
			dev->si_mtime = dev->si_ctime;
		} else {
			devfs_timestamp(&dev->si_atime);
		}
	}
	if ((flags & FOF_OFFSET) == 0)
		fp->f_offset = uio->uio_offset;
	fp->f_nextoff = uio->uio_offset;
	return error;
}

int
devfs_read_f(file *fp, uio *uio, ucred *, int flags, thread *)
{
	return devfs_rdwr_f(fp, uio, flags, false);
}

int
devfs_write_f(file *fp, uio *uio, ucred *, int flags, thread *)
{
	return devfs_rdwr_f(fp, uio, flags, true);
}

int
devfs_ioctl_f(file *fp, u_long com, void *data, ucred *, thread *td)
{
	cdev *dev;
	cdevsw *dsw;
	int error = devfs_fp_check(fp, &dev, &dsw);
	if (error != 0)
		return error;
	if (com == FIODTYPE) {
		*static_cast<int *>(data) = int(dsw->d_flags & 0xffff);
		dev_relthread(dev);
		return 0;
	}
	if (com == FIODGNAME) {
		auto *fgn = static_cast<fiodgname_arg *>(data);
		const char *p = devtoname(dev);
		int i = int(strlen(p)) + 1;
		error = fgn->len < i ? EINVAL : copyout(p, user_ptr<void>::from_raw(fgn->buf),
		    size_t(i));
		dev_relthread(dev);
		return error;
	}
	{
		giant_drop g(dsw);
		error = dsw->d_ioctl(dev, com, static_cast<caddr_t>(data), int(fp->f_flag), td);
	}
	dev_relthread(dev);
	if (error == -3)	// not handled by the driver
		error = ENOTTY;
	if (error == 0 && com == TIOCSCTTY && td != nullptr && td->td_proc != nullptr) {
		vnode *vp = fp->f_vnode;
		proc *p = td->td_proc;
		sx_slock(&proctree_lock);
		session *s = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
		if (s == nullptr || s->s_ttyvp == vp) {
			sx_sunlock(&proctree_lock);
			return 0;
		}
		mtx_lock(&Giant);
		devfs_vp_ref(vp);
		mtx_lock(&s->s_mtx);
		vnode *old = s->s_ttyvp;
		s->s_ttyvp = vp;
		mtx_unlock(&s->s_mtx);
		sx_sunlock(&proctree_lock);
		if (old != nullptr)
			devfs_vp_rele(old);
		mtx_unlock(&Giant);
	}
	return error;
}

int
devfs_poll_f(file *fp, int events, ucred *, thread *td)
{
	cdev *dev;
	cdevsw *dsw;
	int error = devfs_fp_check(fp, &dev, &dsw);
	if (error != 0)
		return error;
	{
		giant_drop g(dsw);
		error = dsw->d_poll(dev, events, td);
	}
	dev_relthread(dev);
	return error;
}

int
devfs_kqfilter_f(file *fp, struct knote *kn)
{
	cdev *dev;
	cdevsw *dsw;
	int error = devfs_fp_check(fp, &dev, &dsw);
	if (error != 0)
		return error;
	{
		giant_drop g(dsw);
		error = dsw->d_kqfilter(dev, kn);
	}
	dev_relthread(dev);
	return error;
}

// The ordinary vnode file operations come with the descriptor calls of the
// file-system layer; until then an open device's file is closed here and
// has no status record.
int
devfs_stat_f(file *, stat *, ucred *, thread *)
{
	return EOPNOTSUPP;
}

int
devfs_close_f(file *fp, thread *td)
{
	vnode *vp = fp->f_vnode;
	fp->f_ops = &badfileops;
	if (vp == nullptr)
		return 0;
	return devfs_vp_close(vp, int(fp->f_flag), fp->f_cred, td);
}

} // namespace

fileops devfs_ops_f = {devfs_read_f, devfs_write_f, devfs_ioctl_f, devfs_poll_f,
	devfs_kqfilter_f, devfs_stat_f, devfs_close_f, DFLAG_PASSABLE | DFLAG_SEEKABLE};


} // namespace kernel
