// Open-file helpers for the device-node tests.

#include "devfs_fileio.h"

#include <cstring>

#include "fs/devfs/devfs.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/uio.h"
#include "sys/ucred.h"
#include "sys/uio.h"

namespace kernel {

file *
tfile_make(vnode *vp, cdev *dev, u_int fflag)
{
	// Value-initialised, so f_offset starts at 0 and fields not set below are zero. No descriptor
	// table holds the record; its owner ends it with tfile_free, after tfile_close where the
	// device was opened.
	auto *fp = new file{};
	fp->f_vnode = vp;
	fp->f_data = dev;
	fp->f_flag = fflag;
	fp->f_ops = &devfs_ops_f;
	fp->f_cred = thread0.td_ucred;
	fp->f_count = 1;
	return fp;
}

void tfile_free(file *fp) { delete fp; }

static int
rdwr(file *fp, void *buf, int len, int *resid, uio_rw rw)
{
	iovec iov = {buf, size_t(len)};
	// The 0 here is only the uio's starting offset: with flags 0 the file operation takes its
	// position from fp->f_offset and advances that.
	uio u = kernel_uio(&iov, 0, rw, &thread0);
	int error = rw == UIO_READ ?
	    fp->f_ops->fo_read(fp, &u, fp->f_cred, 0, &thread0) :
	    fp->f_ops->fo_write(fp, &u, fp->f_cred, 0, &thread0);
	if (resid != nullptr)
		*resid = u.uio_resid;
	return error;
}

int tfile_read(file *fp, void *buf, int len, int *resid) { return rdwr(fp, buf, len, resid, UIO_READ); }
int tfile_write(file *fp, const void *buf, int len, int *resid)
{
	return rdwr(fp, const_cast<void *>(buf), len, resid, UIO_WRITE);
}
int tfile_ioctl(file *fp, u_long com, void *data)
{
	return fp->f_ops->fo_ioctl(fp, com, data, fp->f_cred, &thread0);
}
int tfile_poll(file *fp, int events) { return fp->f_ops->fo_poll(fp, events, fp->f_cred, &thread0); }
int tfile_close(file *fp) { return fp->f_ops->fo_close(fp, &thread0); }
off_t tfile_offset(file *fp) { return fp->f_offset; }

int
tfd_alloc(file **fpp)
{
	static bool started;
	if (!started) {
		filelistinit(nullptr);
		started = true;
	}
	// falloc checks the process's descriptor limit and table, so process 0 gets both before the
	// first call.
	if (proc0.p_limit == nullptr) {
		proc0.p_limit = lim_alloc();
		proc0.p_limit->pl_rlimit[RLIMIT_NOFILE] = {64, 64};
	}
	if (proc0.p_fd == nullptr)
		proc0.p_fd = fdinit(nullptr);
	int fd;
	int error = falloc(&thread0, fpp, &fd);
	// Errors come back negated to keep them apart from descriptors, which start at 0: an error of
	// 24 returns -24.
	return error != 0 ? -error : fd;
}

bool tfd_is_device(file *fp, cdev *dev) { return fp->f_ops == &devfs_ops_f && fp->f_data == dev; }

int
tfd_close(file *fp, int fd, vnode *vp, u_int fflag)
{
	// Vnode and flags go in first, because the last reference dropped below runs the file's close
	// operation, which needs them.
	fp->f_vnode = vp;
	fp->f_flag = fflag;
	fdclose(proc0.p_fd, fp, fd, &thread0);
	return fdrop(fp, &thread0);
}

} // namespace kernel
