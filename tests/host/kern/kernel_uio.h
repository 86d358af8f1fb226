#pragma once
// One kernel buffer as a uio: what a system call's read or write hands a
// file system or a driver, the buffer already in system space.

#include "sys/uio.h"

namespace kernel {

// A uio of the one buffer iov names, at offset off.
inline uio
kernel_uio(iovec *iov, off_t off, uio_rw rw, thread *td)
{
	return {iov, 1, off, int(iov->iov_len), UIO_SYSSPACE, rw, td};
}

} // namespace kernel
