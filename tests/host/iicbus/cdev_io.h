#pragma once
// One read or write of a character device from a kernel buffer, as a
// process's system call would make it.

#include "sys/conf.h"
#include "sys/uio.h"
#include "sys/uio.h"

namespace kernel::test {

// The device's error; *moved gets the bytes transferred.
inline int
cdev_rw(cdev *dev, thread *td, bool read, uint8_t *buf, int len, int64_t off, int *moved)
{
	iovec iov{buf, size_t(len)};
	uio u = kernel_uio(&iov, off, read ? UIO_READ : UIO_WRITE, td);
	int e = read ? dev->si_devsw->d_read(dev, &u, 0) : dev->si_devsw->d_write(dev, &u, 0);
	*moved = len - int(u.uio_resid);
	return e;
}

} // namespace kernel::test
