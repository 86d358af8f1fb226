// sendfile: a file's pages go to a connected stream socket as read-only
// external storage of mbufs, one page at a time, without copying them.
// Pages come from the vnode's VM object; a page not yet valid is read in
// through the object's pager unless the caller asked for no disk I/O.

#include "sys/vnode.h"	// before the socket calls: their socket() hides the type
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/sf_buf.h"
#include "sys/generic_io.h"
#include "sys/socket_giant.h"
#include "sys/socket_syscalls.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"
#include "vm/vnode_pager.h"

namespace kernel {

MALLOC_DECLARE(M_IOV);

namespace {

constexpr int EXT_SFBUF = 2;		// external storage: a send-file buffer
constexpr int SF_NODISKIO = 0x1;	// fail with EBUSY rather than read the disk

// A page no one needs any more goes back to the free pages. Object and
// page-queue locks held.
void
release_if_unused(vm_page_t m)
{
	if (m->wire_count == 0 && m->busy == 0 && !(m->flags & PG_BUSY) && m->valid == 0 &&
	    m->hold_count == 0 && m->dirty == 0)
		vm_page_free(m);
}

// The page at pindex of obj, wired, with the bytes [pgoff, pgoff + len)
// valid: 0 with *mp set, or the error (the page then is not held).
int
sendfile_page(vm_object_t obj, vm_pindex_t pindex, int pgoff, int len, int flags,
    vm_page_t *mp)
{
	vm_page_t pg;
	bool busied;
	for (;;) {
		VM_OBJECT_LOCK(obj);
		pg = vm_page_lookup(obj, pindex);
		if (pg == nullptr) {
			pg = vm_page_alloc(obj, pindex, VM_ALLOC_NORMAL | VM_ALLOC_WIRED);
			if (pg == nullptr) {
				VM_OBJECT_UNLOCK(obj);
				vm_wait();
				continue;
			}
			busied = true;	// a new page comes busy
			break;
		}
		mtx_lock(&vm_page_queue_mtx);
		if (vm_page_sleep_if_busy(pg, 1, "sfpbsy")) {
			VM_OBJECT_UNLOCK(obj);
			continue;
		}
		vm_page_wire(pg);
		mtx_unlock(&vm_page_queue_mtx);
		busied = false;
		break;
	}
	int error = 0;
	if (!(pg->valid && vm_page_is_valid(pg, pgoff, len))) {
		if (flags & SF_NODISKIO) {
			error = EBUSY;
		} else {
			if (!busied) {
				mtx_lock(&vm_page_queue_mtx);
				vm_page_busy(pg);
				mtx_unlock(&vm_page_queue_mtx);
				busied = true;
			}
			// Into the page cache only: the pager fills the page itself.
			int rv = vm_pager_get_pages(obj, &pg, 1, 0);
			mbstat.sf_iocnt++;
			if (rv != VM_PAGER_OK)
				error = EIO;
			else if (!vm_page_is_valid(pg, pgoff, len))
				error = EIO;
		}
	}
	mtx_lock(&vm_page_queue_mtx);
	if (busied)
		vm_page_wakeup(pg);
	if (error) {
		vm_page_unwire(pg, 0);
		release_if_unused(pg);
	}
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(obj);
	if (error == 0)
		*mp = pg;
	return error;
}

// Waits until the send buffer has room for another page, or the socket
// can take nothing more. Send buffer mutex held.
int
sendfile_space_wait(struct socket *so)
{
	for (;;) {
		if (so->so_snd.sb_state & SBS_CANTSENDMORE)
			return EPIPE;
		if (so->so_error) {
			int error = so->so_error;
			so->so_error = 0;
			return error;
		}
		if (sbspace(&so->so_snd) >= so->so_snd.sb_lowat)
			return 0;
		if (so->so_state & SS_NBIO)
			return EAGAIN;
		if (int error = sbwait(&so->so_snd))
			return error;
	}
}

// Hands m (one chain) to the protocol once the send buffer has room.
int
sendfile_send(struct socket *so, mbuf *m, thread *td)
{
	SOCKBUF_LOCK(&so->so_snd);
	int error = sendfile_space_wait(so);
	SOCKBUF_UNLOCK(&so->so_snd);
	if (error) {
		m_freem(m);
		return error;
	}
	return so->so_proto->pr_usrreqs->pru_send(so, 0, m, nullptr, nullptr, td);
}

// A user vector as a uio for writing; null vector: no uio.
int
vector_in(iovec *iov, int cnt, thread *td, uio **uiop)
{
	*uiop = nullptr;
	if (iov == nullptr)
		return 0;
	if (int error = copyinuio(user_ptr<const iovec>::from_raw(iov), u_int(cnt), uiop))
		return error;
	(*uiop)->uio_rw = UIO_WRITE;
	(*uiop)->uio_td = td;
	(*uiop)->uio_offset = 0;
	return 0;
}

int
do_sendfile(thread *td, sendfile_args *uap, bool compat)
{
	vnode *vp;
	int error = fgetvp_read(td, uap->fd, &vp);
	if (error)
		return error;
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	// A regular file gets its VM object on first use here: the file
	// systems do not make one at open yet.
	if (vp->v_bufobj.bo_object == nullptr && vp->v_type == VREG)
		(void)vnode_create_vobject(vp, 0, td);
	auto *obj = static_cast<vm_object_t>(vp->v_bufobj.bo_object);
	VOP_UNLOCK_VP(vp, td);

	struct socket *so = nullptr;
	uio *hdr_uio = nullptr, *trl_uio = nullptr;
	mbuf *m_header = nullptr;
	off_t off = uap->offset;
	off_t fbytes = 0;		// file bytes sent
	off_t sbytes = 0;		// what the old entry point reports
	off_t hdtr_size = 0;		// header and trailer bytes (new entry point)
	int headersize = 0;
	bool headersent = false, locked = false;
	net_giant g;

	if (obj == nullptr) {
		error = EINVAL;
		goto done;
	}
	if ((error = fgetsock(td, uap->s, &so, nullptr)) != 0)
		goto done;
	if (so->so_type != SOCK_STREAM) {
		error = EINVAL;
		goto done;
	}
	if (!(so->so_state & SS_ISCONNECTED)) {
		error = ENOTCONN;
		goto done;
	}
	if (off < 0) {
		error = EINVAL;
		goto done;
	}
	if (uap->hdtr != nullptr) {
		sf_hdtr hdtr;
		if ((error = copyin(uap->hdtr, &hdtr, sizeof hdtr)) != 0)
			goto done;
		if ((error = vector_in(hdtr.headers, hdtr.hdr_cnt, td, &hdr_uio)) != 0)
			goto done;
		if ((error = vector_in(hdtr.trailers, hdtr.trl_cnt, td, &trl_uio)) != 0)
			goto done;
		if (hdr_uio != nullptr && hdr_uio->uio_resid > 0) {
			m_header = m_uiotombuf(hdr_uio, M_DONTWAIT, 0, 0);
			if (m_header == nullptr) {
				error = ENOBUFS;
				goto done;
			}
			headersize = m_pkthdr(m_header).len;
			if (compat)
				sbytes += headersize;
		}
	}

	SOCKBUF_LOCK(&so->so_snd);
	error = sb_lock(&so->so_snd);
	SOCKBUF_UNLOCK(&so->so_snd);
	if (error)
		goto done;
	locked = true;

	for (;;) {
		vm_pindex_t pindex = vm_pindex_t(off >> PAGE_SHIFT);
		int pgoff = int(off & PAGE_MASK);
		VM_OBJECT_LOCK(obj);
		off_t fsize = off_t(obj->pager_private.vnp.vnp_size);
		VM_OBJECT_UNLOCK(obj);
		off_t xfsize = PAGE_SIZE - pgoff;
		if (fsize - off < xfsize)
			xfsize = fsize - off;
		if (uap->nbytes != 0 && off_t(uap->nbytes) - fbytes < xfsize)
			xfsize = off_t(uap->nbytes) - fbytes;
		if (xfsize <= 0)
			break;

		SOCKBUF_LOCK(&so->so_snd);
		if ((so->so_state & SS_NBIO) && sbspace(&so->so_snd) <= 0) {
			error = (so->so_snd.sb_state & SBS_CANTSENDMORE) ? EPIPE : EAGAIN;
			SOCKBUF_UNLOCK(&so->so_snd);
			break;
		}
		SOCKBUF_UNLOCK(&so->so_snd);

		vm_page_t pg;
		if ((error = sendfile_page(obj, pindex, pgoff, int(xfsize), uap->flags, &pg)) != 0)
			break;
		sf_buf *sf = sf_buf_alloc(pg, SFB_CATCH);
		if (sf == nullptr) {
			mbstat.sf_allocfail++;
			mtx_lock(&vm_page_queue_mtx);
			vm_page_unwire(pg, 0);
			if (pg->wire_count == 0 && pg->object == nullptr)
				vm_page_free(pg);
			mtx_unlock(&vm_page_queue_mtx);
			error = EINTR;
			break;
		}
		mbuf *m = m_header != nullptr ? m_get(M_TRYWAIT, MT_DATA) : m_gethdr(M_TRYWAIT, MT_DATA);
		if (m == nullptr) {
			sf_buf_mext(nullptr, sf);
			error = ENOBUFS;
			break;
		}
		m_extadd(m, reinterpret_cast<caddr_t>(sf_buf_kva(sf)), PAGE_SIZE, sf_buf_mext, sf,
		    M_RDONLY, EXT_SFBUF);
		m->data = reinterpret_cast<caddr_t>(sf_buf_kva(sf)) + pgoff;
		m->len = int(xfsize);
		if (m_header != nullptr) {
			m_cat(m_header, m);
			m = m_header;
			m_header = nullptr;
			(void)m_fixhdr(m);
		} else {
			m_pkthdr(m).len = int(xfsize);
		}
		if ((error = sendfile_send(so, m, td)) != 0)
			break;
		headersent = true;
		off += xfsize;
		fbytes += xfsize;
		sbytes += xfsize;
	}
	// A header with no file data behind it (the offset at the end of the
	// file) still goes out, so that a successful call has sent it.
	if (error == 0 && m_header != nullptr) {
		mbuf *m = m_header;
		m_header = nullptr;
		if ((error = sendfile_send(so, m, td)) == 0)
			headersent = true;
	}
	SOCKBUF_LOCK(&so->so_snd);
	sbunlock(&so->so_snd);
	SOCKBUF_UNLOCK(&so->so_snd);
	locked = false;

	if (error == 0 && trl_uio != nullptr && trl_uio->uio_resid > 0) {
		error = kern_writev(td, uap->s, trl_uio);
		if (error == 0) {
			if (compat)
				sbytes += td->td_retval[0];
			else
				hdtr_size += td->td_retval[0];
		}
	}
done:
	if (headersent) {
		if (!compat)
			hdtr_size += headersize;
	} else if (compat) {
		sbytes -= headersize;
	}
	if (locked) {
		SOCKBUF_LOCK(&so->so_snd);
		sbunlock(&so->so_snd);
		SOCKBUF_UNLOCK(&so->so_snd);
	}
	if (uap->sbytes != nullptr) {
		off_t total = compat ? sbytes : fbytes + hdtr_size;
		int cerr = copyout(&total, uap->sbytes, sizeof total);
		if (error == 0)
			error = cerr;
	}
	td->td_retval[0] = 0;
	if (vp != nullptr)
		vrele(vp);
	if (so != nullptr)
		fputsock(so);
	if (hdr_uio != nullptr)
		free(hdr_uio, M_IOV);
	if (trl_uio != nullptr)
		free(trl_uio, M_IOV);
	if (m_header != nullptr)
		m_freem(m_header);
	if (error == ERESTART)
		error = EINTR;
	return error;
}

} // namespace

// The free routine of the page storage sendfile attaches to mbufs: the
// window goes back, and the page too once nothing else holds it.
void
sf_buf_mext(void *, void *args)
{
	auto *sf = static_cast<sf_buf *>(args);
	vm_page *m = sf_buf_page(sf);
	sf_buf_free(sf);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_unwire(m, 0);
	if (m->wire_count == 0 && m->object == nullptr)
		vm_page_free(m);
	mtx_unlock(&vm_page_queue_mtx);
}

int sendfile(thread *td, sendfile_args *uap) { return do_sendfile(td, uap, false); }
int quilmar4_sendfile(thread *td, sendfile_args *uap) { return do_sendfile(td, uap, true); }

} // namespace kernel
