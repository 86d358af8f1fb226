#pragma once
// I/O requests: data described by segments in user or kernel space, moved
// to or from a kernel buffer.

#include "sys/types.h"
#include "sys/uaccess.h"

namespace kernel {

struct thread;

// An iovec's base is a user or a kernel address as its uio's segment flag
// says; the user's own iovecs have this layout, so it stays a bare pointer.
struct iovec {
	void *iov_base;
	size_t iov_len;
};
static_assert(sizeof(iovec) == 8);

enum uio_seg : int { UIO_USERSPACE = 0, UIO_SYSSPACE = 1, UIO_NOCOPY = 2 };
enum uio_rw : int { UIO_READ = 0, UIO_WRITE = 1 };

struct uio {
	iovec *uio_iov;
	int uio_iovcnt;
	off_t uio_offset;
	int uio_resid;
	enum uio_seg uio_segflg;
	enum uio_rw uio_rw;
	thread *uio_td;
};
static_assert(offsetof(uio, uio_offset) == 8 && offsetof(uio, uio_resid) == 16);
static_assert(sizeof(uio) == 32);

constexpr int UIO_MAXIOV = 1024;

// A request over iovcnt kernel buffers at iov (none for a receive into
// mbufs, which names only how much), moving resid bytes from offset off.
inline uio
kernel_uio(iovec *iov, int iovcnt, off_t off, int resid, uio_rw rw, thread *td)
{
	return {iov, iovcnt, off, resid, UIO_SYSSPACE, rw, td};
}

// A request over the one buffer iov names, all of it, in space seg.
inline uio
buffer_uio(iovec *iov, off_t off, uio_seg seg, uio_rw rw, thread *td)
{
	return {iov, 1, off, int(iov->iov_len), seg, rw, td};
}

// A request over the one kernel buffer iov names, all of it.
inline uio
kernel_uio(iovec *iov, off_t off, uio_rw rw, thread *td)
{
	return buffer_uio(iov, off, UIO_SYSSPACE, rw, td);
}

[[nodiscard]] int uiomove(void *cp, int n, uio *uio);
[[nodiscard]] int uiomove_frombuf(void *buf, int buflen, uio *uio);
[[nodiscard]] int ureadc(int c, uio *uio);
[[nodiscard]] int copyinfrom(const void *src, void *dst, size_t len, int seg);
[[nodiscard]] int copyinstrfrom(const void *src, void *dst, size_t len,
    size_t *copied, int seg);
[[nodiscard]] int copyiniov(user_ptr<const iovec> iovp, u_int iovcnt, iovec **iov, int error);
[[nodiscard]] int copyinuio(user_ptr<const iovec> iovp, u_int iovcnt, uio **uiop);
uio *cloneuio(const uio *uiop);

} // namespace kernel
