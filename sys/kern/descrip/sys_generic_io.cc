// Read, write and ioctl through any descriptor: the descriptor is looked
// up with a reference, the request goes to the record's operations and the
// reference is given back.

#include "sys/ktrace.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/filio.h"
#include "sys/generic_io.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

// Carries the read, write and ioctl families from system call arguments to the operations of an
// open file. The single-buffer and vector calls both reduce their arguments to one uio and pass it
// to the kern_ halves, which take a reference on the file, check the offset of positioned calls
// and drop the reference on the way out. The shared transfer routines fill in direction, offset
// and thread, call the file and turn the residual count into the return value. ioctl instead moves
// a fixed-size argument, whose size and direction are encoded in the command, through a kernel
// buffer.
MALLOC_DEFINE(M_IOCTLOPS, "ioctlops", "ioctl data buffer");
MALLOC_DECLARE(M_IOV);

// The largest count that stays positive once cast to int for uio_resid and the return value.
constexpr size_t SSIZE_MAX = 0x7fffffff;

// A partial transfer cut short by a signal or a would-block is a success.
static int
partial_ok(int error, const uio *auio, int cnt)
{
	// A residual that differs from the starting count means bytes moved, and reporting the error
	// would hide them. With 100 bytes asked for and 40 left, EINTR becomes 0 and the call returns
	// 60. Other errors pass through even after a partial transfer.
	if (error && auio->uio_resid != cnt &&
	    (error == ERESTART || error == EINTR || error == EWOULDBLOCK))
		return 0;
	return error;
}

int
dofileread(thread *td, int fd, file *fp, uio *auio, off_t offset, int flags)
{
	// An empty read succeeds without calling the object; dofilewrite has no such shortcut and
	// hands an empty write on.
	if (auio->uio_resid == 0) {
		td->td_retval[0] = 0;
		return 0;
	}
	auio->uio_rw = UIO_READ;
	auio->uio_offset = offset;
	auio->uio_td = td;
	// Cloned before the transfer because the object consumes the vector and residual in place, and
	// the trace needs the original buffers.
	uio *ktruio = KTRPOINT(td, KTR_GENIO) ? ktr_cloneuio(auio) : nullptr;
	int cnt = auio->uio_resid;
	int error = partial_ok(fo_read(fp, auio, td->td_ucred, flags, td), auio, cnt);
	td->td_retval[0] = cnt - auio->uio_resid;
	if (ktruio != nullptr) {
		ktruio->uio_resid = cnt - auio->uio_resid;
		ktrgenio(fd, UIO_READ, ktruio, error);
	}
	return error;
}

int
dofilewrite(thread *td, int fd, file *fp, uio *auio, off_t offset, int flags)
{
	auio->uio_rw = UIO_WRITE;
	auio->uio_offset = offset;
	auio->uio_td = td;
	uio *ktruio = KTRPOINT(td, KTR_GENIO) ? ktr_cloneuio(auio) : nullptr;
	int cnt = auio->uio_resid;
	int error = partial_ok(fo_write(fp, auio, td->td_ucred, flags, td), auio, cnt);
	if (ktruio != nullptr) {
		ktruio->uio_resid = cnt - auio->uio_resid;
		ktrgenio(fd, UIO_WRITE, ktruio, error);
	}
	// partial_ok leaves EPIPE alone, so the signal is sent even when some bytes were written
	// first. The process mutex is held across psignal.
	if (error == EPIPE) {
		proc *p = td->td_proc;
		mtx_lock(&p->p_mtx);
		psignal(p, SIGNO_PIPE);
		mtx_unlock(&p->p_mtx);
	}
	td->td_retval[0] = cnt - auio->uio_resid;
	return error;
}

int
kern_readv(thread *td, int fd, uio *auio)
{
	file *fp;
	if (int error = fget_read(td, fd, &fp))
		return error;
	// Flags of 0 instead of FOF_OFFSET mark a transfer that is not positioned, so the -1 is no
	// real offset.
	int error = dofileread(td, fd, fp, auio, -1, 0);
	fdrop(fp, td);
	return error;
}

// The checks of a positioned transfer: a seekable object, and a negative
// offset only on a character device.
static int
positioned_ok(file *fp, off_t offset)
{
	if (!(fp->f_ops->fo_flags & DFLAG_SEEKABLE))
		return ESPIPE;
	// The order of the tests matters: is_chr is reached only with a vnode and a hook present.
	// Without either one the object counts as no character device, and a negative offset is
	// refused.
	if (offset < 0 && (fp->f_vnode == nullptr || fd_vnode.is_chr == nullptr ||
	    !fd_vnode.is_chr(fp->f_vnode)))
		return EINVAL;
	return 0;
}

int
kern_preadv(thread *td, int fd, uio *auio, off_t offset)
{
	file *fp;
	if (int error = fget_read(td, fd, &fp))
		return error;
	int error = positioned_ok(fp, offset);
	if (error == 0)
		error = dofileread(td, fd, fp, auio, offset, FOF_OFFSET);
	fdrop(fp, td);
	return error;
}

int
kern_writev(thread *td, int fd, uio *auio)
{
	file *fp;
	// Every lookup failure becomes EBADF here, while the read side returns the error of fget_read
	// as it is.
	if (fget_write(td, fd, &fp) != 0)
		return EBADF;
	int error = dofilewrite(td, fd, fp, auio, -1, 0);
	fdrop(fp, td);
	return error;
}

int
kern_pwritev(thread *td, int fd, uio *auio, off_t offset)
{
	file *fp;
	if (fget_write(td, fd, &fp) != 0)
		return EBADF;
	int error = positioned_ok(fp, offset);
	if (error == 0)
		error = dofilewrite(td, fd, fp, auio, offset, FOF_OFFSET);
	fdrop(fp, td);
	return error;
}

// One user buffer as a transfer description, handed to call; EINVAL for
// a size no result can count.
template <typename Call>
static int
with_single_uio(user_ptr<const void> buf, size_t nbyte, Call call)
{
	if (nbyte > SSIZE_MAX)
		return EINVAL;
	// Both structures live in this frame, so call must be done with them before it returns.
	// Direction, offset and thread are left for the transfer routines to fill in.
	iovec aiov;
	uio auio;
	aiov.iov_base = const_cast<void *>(buf.raw());
	aiov.iov_len = nbyte;
	auio.uio_iov = &aiov;
	auio.uio_iovcnt = 1;
	auio.uio_resid = int(nbyte);
	auio.uio_segflg = UIO_USERSPACE;
	return call(&auio);
}

int
read(thread *td, read_args *uap)
{
	return with_single_uio(uap->buf, uap->nbyte,
	    [&](uio *auio) { return kern_readv(td, uap->fd, auio); });
}

int
write(thread *td, write_args *uap)
{
	return with_single_uio(uap->buf, uap->nbyte,
	    [&](uio *auio) { return kern_writev(td, uap->fd, auio); });
}

int
pread(thread *td, pread_args *uap)
{
	return with_single_uio(uap->buf, uap->nbyte,
	    [&](uio *auio) { return kern_preadv(td, uap->fd, auio, uap->offset); });
}

int
pwrite(thread *td, pwrite_args *uap)
{
	return with_single_uio(uap->buf, uap->nbyte,
	    [&](uio *auio) { return kern_pwritev(td, uap->fd, auio, uap->offset); });
}

// The vector calls: the vector is copied in (bounded) and freed after.
template <typename Call>
static int
with_user_vector(user_ptr<const iovec> iovp, u_int iovcnt, Call call)
{
	uio *auio;
	if (int error = copyinuio(iovp, iovcnt, &auio))
		return error;
	int error = call(auio);
	free(auio, M_IOV);
	return error;
}

int
readv(thread *td, readv_args *uap)
{
	return with_user_vector(uap->iovp, uap->iovcnt,
	    [&](uio *u) { return kern_readv(td, uap->fd, u); });
}

int
writev(thread *td, writev_args *uap)
{
	return with_user_vector(uap->iovp, uap->iovcnt,
	    [&](uio *u) { return kern_writev(td, uap->fd, u); });
}

int
preadv(thread *td, preadv_args *uap)
{
	return with_user_vector(uap->iovp, uap->iovcnt,
	    [&](uio *u) { return kern_preadv(td, uap->fd, u, uap->offset); });
}

int
pwritev(thread *td, pwritev_args *uap)
{
	return with_user_vector(uap->iovp, uap->iovcnt,
	    [&](uio *u) { return kern_pwritev(td, uap->fd, u, uap->offset); });
}

int
ioctl(thread *td, ioctl_args *uap)
{
	file *fp;
	if (int error = fget(td, uap->fd, &fp))
		return error;
	if (!(fp->f_flag & (FREAD | FWRITE))) {
		fdrop(fp, td);
		return EBADF;
	}
	u_long com = uap->com;
	// Close-on-exec belongs to the descriptor slot and not to the file, so these two commands are
	// answered here and never reach the object.
	if (com == FIOCLEX || com == FIONCLEX) {
		filedesc *fdp = td->td_proc->p_fd;
		FILEDESC_LOCK_FAST(fdp);
		// Another thread may have closed or reused the descriptor since fget, so the flag changes
		// only while the slot still holds the same file.
		if (uap->fd < fdp->fd_nfiles && fdp->fd_ofiles[uap->fd] == fp) {
			if (com == FIOCLEX)
				fdp->fd_ofileflags[uap->fd] |= UF_EXCLOSE;
			else
				fdp->fd_ofileflags[uap->fd] &= char(~UF_EXCLOSE);
		}
		FILEDESC_UNLOCK_FAST(fdp);
		fdrop(fp, td);
		return 0;
	}
	u_long size = IOCPARM_LEN(com);
	// A copy-in command of size 0 passes this test; its object then gets the raw argument value,
	// as an IOC_VOID command does.
	if (size > IOCPARM_MAX || (com & (IOC_VOID | IOC_IN | IOC_OUT)) == 0 ||
	    ((com & IOC_OUT) && size == 0) || ((com & IOC_VOID) && size > 0)) {
		fdrop(fp, td);
		return ENOTTY;
	}
	char *memp = nullptr;
	void *data;
	if (size > 0) {
		memp = static_cast<char *>(malloc(size, M_IOCTLOPS, M_WAITOK));
		data = memp;
	} else {
		data = &uap->data;	// the object receives the raw value
	}
	int error = 0;
	if (com & IOC_IN) {
		if (size > 0)
			error = copyin(uap->data, data, size);
	} else if (com & IOC_OUT) {
		// Cleared so that bytes the object leaves unwritten do not carry old kernel memory out to
		// the user.
		bzero(data, size);
	}
	if (error == 0) {
		if (com == FIONBIO || com == FIOASYNC) {
			int tmp = *static_cast<int *>(data);
			u_int bit = com == FIONBIO ? FNONBLOCK : FASYNC;
			mtx_lock(fp->f_mtxp);
			if (tmp)
				fp->f_flag |= bit;
			else
				fp->f_flag &= ~bit;
			mtx_unlock(fp->f_mtxp);
			error = fo_ioctl(fp, com, &tmp, td->td_ucred, td);
		} else {
			error = fo_ioctl(fp, com, data, td->td_ucred, td);
		}
		// A command with both directions uses the same buffer for input and result, and the result
		// is copied out only on success.
		if (error == 0 && (com & IOC_OUT))
			error = copyout(data, uap->data, size);
	}
	if (memp != nullptr)
		free(memp, M_IOCTLOPS);
	fdrop(fp, td);
	return error;
}

} // namespace kernel
