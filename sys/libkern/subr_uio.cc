// Moving data described by an I/O request between a kernel buffer and the
// request's segments.

#include "sys/uio.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Moves bytes between kernel memory and the segments of a uio, and builds uio structures from
// segment arrays. uiomove is the centre: it walks uio_iov, copies by address space and direction,
// and advances the request as it goes, so a later call carries on where the last one ended.
// uio_resid is the count still to move and has to agree with the segment lengths. copyinuio and
// cloneuio place the segment array behind the uio in one M_IOV block, which a single free
// releases.
MALLOC_DEFINE(M_IOV, "iov", "large iov's");

int
uiomove(void *cp, int n, uio *uio)
{
	auto *buf = static_cast<char *>(cp);
	while (n > 0 && uio->uio_resid > 0) {
		iovec *iov = uio->uio_iov;
		if (iov->iov_len == 0) {
			uio->uio_iov++;
			uio->uio_iovcnt--;
			continue;
		}
		int cnt = iov->iov_len < size_t(n) ? int(iov->iov_len) : n;
		int error = 0;
		switch (uio->uio_segflg) {
		case UIO_USERSPACE:
			// UIO_READ is named from the requester's side: data leaves buf for the segments.
			error = uio->uio_rw == UIO_READ ?
			    copyout(buf, user_ptr<void>::from_raw(iov->iov_base), cnt) :
			    copyin(user_ptr<void>::from_raw(iov->iov_base), buf, cnt);
			break;
		case UIO_SYSSPACE:
			if (uio->uio_rw == UIO_READ)
				bcopy(buf, iov->iov_base, cnt);
			else
				bcopy(iov->iov_base, buf, cnt);
			break;
		case UIO_NOCOPY:
			break;
		}
		if (error != 0)
			return error;
		// On a fault this is not reached, so earlier pieces stay counted and the failing one does
		// not.
		iov->iov_base = static_cast<char *>(iov->iov_base) + cnt;
		iov->iov_len -= cnt;
		uio->uio_resid -= cnt;
		uio->uio_offset += cnt;
		buf += cnt;
		n -= cnt;
	}
	return 0;
}

int
uiomove_frombuf(void *buf, int buflen, uio *uio)
{
	// The offset is narrowed to int below, so one that does not survive the 32-bit round trip is
	// refused; 2^32 would otherwise become 0.
	if (uio->uio_offset < 0 || uio->uio_resid < 0 ||
	    uio->uio_offset != off_t(int32_t(uio->uio_offset)))
		return EINVAL;
	// At or past the end nothing moves and uio_resid is unchanged, which a reader sees as end of
	// file.
	if (buflen <= 0 || uio->uio_offset >= buflen)
		return 0;
	int off = int(uio->uio_offset);
	return uiomove(static_cast<char *>(buf) + off, buflen - off, uio);
}

int
ureadc(int c, uio *uio)
{
	if (uio->uio_resid <= 0 || uio->uio_iovcnt <= 0)
		panic("ureadc");
	while (uio->uio_iov->iov_len == 0) {
		uio->uio_iov++;
		if (--uio->uio_iovcnt <= 0 || uio->uio_resid <= 0)
			panic("ureadc");
	}
	iovec *iov = uio->uio_iov;
	switch (uio->uio_segflg) {
	case UIO_USERSPACE:
		if (subyte(user_ptr<void>::from_raw(iov->iov_base), c) < 0)
			return EFAULT;
		break;
	case UIO_SYSSPACE:
		*static_cast<char *>(iov->iov_base) = static_cast<char>(c);
		break;
	case UIO_NOCOPY:
		break;
	}
	iov->iov_base = static_cast<char *>(iov->iov_base) + 1;
	iov->iov_len--;
	uio->uio_resid--;
	uio->uio_offset++;
	return 0;
}

int
copyinfrom(const void *src, void *dst, size_t len, int seg)
{
	switch (seg) {
	case UIO_USERSPACE: return copyin(user_ptr<const void>::from_raw(src), dst, len);
	case UIO_SYSSPACE: bcopy(src, dst, len); return 0;
	default: panic("copyinfrom: bad seg %d\n", seg);
	}
}

int
copyinstrfrom(const void *src, void *dst, size_t len, size_t *copied, int seg)
{
	switch (seg) {
	case UIO_USERSPACE:
		return copyinstr(user_ptr<const void>::from_raw(src), dst, len, copied);
	case UIO_SYSSPACE: return copystr(src, dst, len, copied);
	default: panic("copyinstrfrom: bad seg %d\n", seg);
	}
}

// The error argument is what the caller wants returned for too many segments; after that test the
// variable holds the copyin result. On success the caller owns *iov and frees it with M_IOV.
int
copyiniov(user_ptr<const iovec> iovp, u_int iovcnt, iovec **iov, int error)
{
	*iov = nullptr;
	if (iovcnt > UIO_MAXIOV)
		return error;
	size_t len = iovcnt * sizeof(iovec);
	*iov = static_cast<iovec *>(malloc(len, M_IOV, M_WAITOK));
	error = copyin(iovp, *iov, len);
	if (error) {
		free(*iov, M_IOV);
		*iov = nullptr;
	}
	return error;
}

int
copyinuio(user_ptr<const iovec> iovp, u_int iovcnt, uio **uiop)
{
	*uiop = nullptr;
	if (iovcnt > UIO_MAXIOV)
		return EINVAL;
	size_t iovlen = iovcnt * sizeof(iovec);
	auto *u = static_cast<uio *>(malloc(iovlen + sizeof(uio), M_IOV, M_WAITOK));
	auto *iov = reinterpret_cast<iovec *>(u + 1);
	int error = copyin(iovp, iov, iovlen);
	if (error) {
		free(u, M_IOV);
		return error;
	}
	// The block is not zeroed, and uio_rw is left for the caller to set before uiomove.
	u->uio_iov = iov;
	u->uio_iovcnt = iovcnt;
	u->uio_segflg = UIO_USERSPACE;
	u->uio_offset = -1;
	uint32_t resid = 0;
	for (u_int i = 0; i < iovcnt; i++) {
		// Compares against what is left, so the sum cannot wrap: with resid at 0x7FFFFFF0, a
		// length of 0x10 is refused, as 0xF is the most that still fits an int.
		if (iov[i].iov_len > 0x7FFFFFFFu - resid) {
			free(u, M_IOV);
			return EINVAL;
		}
		resid += iov[i].iov_len;
	}
	u->uio_resid = int(resid);
	*uiop = u;
	return 0;
}

uio *
cloneuio(const uio *uiop)
{
	size_t iovlen = uiop->uio_iovcnt * sizeof(iovec);
	auto *u = static_cast<uio *>(malloc(iovlen + sizeof(uio), M_IOV, M_WAITOK));
	*u = *uiop;
	// The struct copy still points at the source's segments. The clone gets its own array, so
	// advancing one leaves the other alone; the data areas stay shared.
	u->uio_iov = reinterpret_cast<iovec *>(u + 1);
	bcopy(uiop->uio_iov, u->uio_iov, iovlen);
	return u;
}

} // namespace kernel
