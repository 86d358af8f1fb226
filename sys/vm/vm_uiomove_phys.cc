// Moving data between an I/O request and a run of physical pages, each
// page seen through a short-lived kernel window.

#include "vm/vm_uiomove_phys.h"
#include "machine/page_window.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

int
uiomove_fromphys(vm_page_t ma[], vm_offset_t offset, int n, uio *uio)
{
	thread *td = curthread;
	// Shared lock requests made while a page is mapped must not queue
	// behind a writer who may be waiting for this very page.
	bool had_deadlk = (td->td_pflags & TDP_DEADLKTREAT) != 0;
	td->td_pflags |= TDP_DEADLKTREAT;
	int error = 0;
	while (n > 0 && uio->uio_resid > 0) {
		iovec *iov = uio->uio_iov;
		if (iov->iov_len == 0) {
			uio->uio_iov++;
			uio->uio_iovcnt--;
			continue;
		}
		int cnt = int(PAGE_SIZE - (offset & PAGE_MASK));
		if (size_t(cnt) > iov->iov_len)
			cnt = int(iov->iov_len);
		if (cnt > n)
			cnt = n;
		page_window w;
		char *cp = page_window_map(ma[offset >> PAGE_SHIFT], &w) + (offset & PAGE_MASK);
		switch (uio->uio_segflg) {
		case UIO_USERSPACE:
			if (ticks - PCPU_GET(switchticks) >= hogticks)
				uio_yield();
			error = uio->uio_rw == UIO_READ ? copyout(cp,
			    user_ptr<void>::from_raw(iov->iov_base), size_t(cnt)) :
			    copyin(user_ptr<const void>::from_raw(iov->iov_base), cp, size_t(cnt));
			break;
		case UIO_SYSSPACE:
			if (uio->uio_rw == UIO_READ)
				bcopy(cp, iov->iov_base, size_t(cnt));
			else
				bcopy(iov->iov_base, cp, size_t(cnt));
			break;
		case UIO_NOCOPY:
			break;
		}
		page_window_unmap(&w);
		if (error != 0)
			break;
		iov->iov_base = static_cast<char *>(iov->iov_base) + cnt;
		iov->iov_len -= size_t(cnt);
		uio->uio_resid -= cnt;
		uio->uio_offset += cnt;
		offset += vm_offset_t(cnt);
		n -= cnt;
	}
	if (!had_deadlk)
		td->td_pflags &= ~TDP_DEADLKTREAT;
	return error;
}

} // namespace kernel
