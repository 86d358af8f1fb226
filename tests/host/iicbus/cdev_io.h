#pragma once
// One read or write of a character device from a kernel buffer, as a
// process's system call would make it.

#include "sys/conf.h"
#include "sys/proc.h"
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

// A live process of that pid with td its thread, found by pid as a device
// finds its caller.
inline void
enter_caller(proc *p, thread *td, pid_t pid)
{
	p->p_pid = pid;
	p->p_state = PRS_NORMAL;
	td->td_proc = p;
	pidhashtbl[u_long(pid) & pidhash].insert_head(p);
}

// The process gone from the pid table again.
inline void
leave_caller(proc *p)
{
	list_head<proc, &proc::p_hash>::remove(p);
}

} // namespace kernel::test
