// Raw I/O: moving a request between user (or kernel) memory and a device's
// strategy routine through a physical buffer, one window at a time.

#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "machine/param.h"
#include "vm/vm_extern.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"

namespace kernel {

namespace {

constexpr int PHYSIO_PRI = 76;
constexpr int DFLTPHYS = 64 * 1024;

} // namespace

// The process stays in memory while its pages are under I/O.
void
physio_hold(proc *p)
{
	mtx_guard g(&p->p_mtx);
	p->p_lock++;
	if (!(p->p_sflag & PS_INMEM))
		faultin(p);
}

void
physio_rele(proc *p)
{
	mtx_guard g(&p->p_mtx);
	if (--p->p_lock == 0)
		wakeup(&p->p_lock);	// a swapper waiting to swap it out
}

int
physio(cdev *dev, uio *uio, int ioflag)
{
	proc *p = curproc;
	physio_hold(p);
	buf *bp = getpbuf(nullptr);
	caddr_t sa = bp->b_data;
	int error = 0;

	if (dev->si_iosize_max < PAGE_SIZE) {
		kern_log(LOG_DEBUG, "%s si_iosize_max=%d, using DFLTPHYS.\n", devtoname(dev),
		    dev->si_iosize_max);
		dev->si_iosize_max = DFLTPHYS;
	}

	for (int i = 0; i < uio->uio_iovcnt && error == 0; i++) {
		iovec *iov = &uio->uio_iov[i];
		while (iov->iov_len != 0) {
			bp->b_flags = 0;
			bp->b_ioflags = 0;
			bp->b_error = 0;
			bp->b_resid = 0;
			bp->b_iocmd = uio->uio_rw == UIO_READ ? BIO_READ : BIO_WRITE;
			bp->b_iodone = bdone;
			bp->b_data = static_cast<caddr_t>(iov->iov_base);
			bp->b_bcount = iov->iov_len > size_t(dev->si_iosize_max) ?
			    dev->si_iosize_max : long(iov->iov_len);
			bp->b_offset = uio->uio_offset;
			bp->b_iooffset = uio->uio_offset;
			bp->b_saveaddr = sa;
			// The window must hold the whole transfer, partial first
			// page included.
			u_long pgoff = reinterpret_cast<uintptr_t>(bp->b_data) & PAGE_MASK;
			if (bp->b_bcount + long(pgoff) > bp->b_kvasize) {
				bp->b_bcount = bp->b_kvasize;
				if (pgoff != 0)
					bp->b_bcount -= PAGE_SIZE;
			}
			bp->b_bufsize = bp->b_bcount;
			bp->b_blkno = bp->b_offset / DEV_BSIZE;

			if (uio->uio_segflg == UIO_USERSPACE && vmapbuf(bp) < 0) {
				error = EFAULT;
				break;
			}
			dev_strategy(dev, bp);
			bwait(bp, PHYSIO_PRI, uio->uio_rw == UIO_READ ? "physrd" : "physwr");
			if (uio->uio_segflg == UIO_USERSPACE)
				vunmapbuf(bp);

			long iolen = bp->b_bcount - bp->b_resid;
			if (iolen == 0 && !(bp->b_ioflags & BIO_ERROR))
				goto done;	// the end of the device
			iov->iov_len -= iolen;
			iov->iov_base = static_cast<caddr_t>(iov->iov_base) + iolen;
			uio->uio_resid -= iolen;
			uio->uio_offset += iolen;
			if (bp->b_ioflags & BIO_ERROR) {
				// An error flag without a number is still an error.
				error = bp->b_error != 0 ? bp->b_error : EIO;
				break;
			}
		}
	}
done:
	relpbuf(bp, nullptr);
	physio_rele(p);
	return error;
}

} // namespace kernel
