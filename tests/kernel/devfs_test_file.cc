// The open-file half of the devfs self-test: a file record as the open
// call leaves it on a device vnode, driven through the device's file
// operations. Kept apart from the vnode half because the descriptor and
// vnode headers each define the open-mode bits.

#include "fs/devfs/devfs.h"
#include "sys/file.h"
#include "sys/proc.h"
#include "sys/uio.h"

namespace kernel {

namespace {

file
device_file(vnode *vp, cdev *dev)
{
	file f{};
	f.f_vnode = vp;
	f.f_data = dev;
	f.f_flag = FREAD | FWRITE;
	f.f_ops = &devfs_ops_f;
	f.f_count = 1;
	f.f_cred = curthread->td_ucred;
	return f;
}

int
rdwr(vnode *vp, cdev *dev, char *buf, int len, int *done, uio_rw rw)
{
	file f = device_file(vp, dev);
	iovec iov = {buf, size_t(len)};
	uio u{};
	u.uio_iov = &iov;
	u.uio_iovcnt = 1;
	u.uio_resid = len;
	u.uio_segflg = UIO_SYSSPACE;
	u.uio_rw = rw;
	u.uio_td = curthread;
	int error = rw == UIO_READ ? f.f_ops->fo_read(&f, &u, f.f_cred, 0, curthread) :
	    f.f_ops->fo_write(&f, &u, f.f_cred, 0, curthread);
	*done = len - u.uio_resid;
	return error;
}

} // namespace

int
devfs_selftest_read(vnode *vp, cdev *dev, char *buf, int len, int *done)
{
	return rdwr(vp, dev, buf, len, done, UIO_READ);
}

int
devfs_selftest_write(vnode *vp, cdev *dev, const char *buf, int len, int *done)
{
	return rdwr(vp, dev, const_cast<char *>(buf), len, done, UIO_WRITE);
}

int
devfs_selftest_poll(vnode *vp, cdev *dev, int events)
{
	file f = device_file(vp, dev);
	return f.f_ops->fo_poll(&f, events, f.f_cred, curthread);
}

} // namespace kernel
