// Paging of NFS files: the VM system's page-in and page-out go straight to
// READ and WRITE through a pager buffer mapping the pages, not through the
// buffer cache.

#include "nfsclient/nfs_vnops.h"

#include "nfsclient/nfs.h"
#include "nfsclient/nfsargs.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "sys/buf.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vmmeter.h"
#include "sys/vnode.h"
#include "vm/pmap.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"

namespace kernel {

// The pager buffers NFS paging may hold at once: half the pool.
int nfs_pbuf_freecnt = -1;

// The count starts at -1 to mark that no limit is set yet, and the first caller works it out from
// nswbuf: 256 buffers give 129. Page-in and page-out share this one count, so they wait on each
// other's buffers.
int *
nfs_pbuf_count()
{
	if (nfs_pbuf_freecnt < 0)
		nfs_pbuf_freecnt = nswbuf / 2 + 1;
	return &nfs_pbuf_freecnt;
}

namespace {

// True for a regular file marked NNONCACHE while direct I/O is on and mapping such files is not
// allowed. Page-in fails on it, but page-out only logs it and goes on, so pages already dirty can
// still be written.
bool
mmap_refused(vnode *vp)
{
	return vp->v_type == VREG && (VTONFS(vp)->node_flags & NNONCACHE) &&
	    nfs_directio_enable && !nfs_directio_allow_mmap;
}

// The result is ignored: paging goes ahead without the server's limits, and while NFSSTA_GOTFSINFO
// stays clear the next paging call asks again.
void
need_fsinfo(vnode *vp, ucred *cred, thread *td)
{
	nfsmount *nmp = nmp_of(vp);
	if (nfsm_is_v3(nmp) && !(nmp->state & NFSSTA_GOTFSINFO))
		(void)nfs_fsinfo(nmp, vp, cred, td);
}

// A uio over the pager buffer's window.
uio
window_uio(iovec *iov, caddr_t kva, int count, off_t off, uio_rw rw, thread *td)
{
	iov->iov_base = kva;
	iov->iov_len = size_t(count);
	return kernel_uio(iov, off, rw, td);
}

} // namespace

int
nfs_getpages(void *ap)
{
	auto *a = static_cast<vop_getpages_args *>(ap);
	vnode *vp = a->a_vp;
	vm_page_t *pages = a->a_m;
	int count = a->a_count;
	int reqpage = a->a_reqpage;
	thread *td = curthread;
	ucred *cred = td->td_ucred;
	auto *object = static_cast<vm_object_t>(vp->v_bufobj.bo_object);
	if (object == nullptr) {
		printf("nfs_getpages: called with non-merged cache vnode??\n");
		return VM_PAGER_ERROR;
	}
	if (mmap_refused(vp)) {
		printf("nfs_getpages: called on non-cacheable vnode??\n");
		return VM_PAGER_ERROR;
	}
	need_fsinfo(vp, cred, td);
	// Rounded up, so a last part page is mapped and settled too: 5000 bytes are 2 pages of 4096.
	int npages = (count + PAGE_SIZE - 1) / PAGE_SIZE;
	// The page at reqpage belongs to the caller and must outlive an early return; the others came
	// along as read-ahead and are given up. Freeing needs both the object lock and the page queue
	// lock, taken in that order.
	auto release_others = [&](bool all_free) {
		VM_OBJECT_LOCK(object);
		mtx_lock(&vm_page_queue_mtx);
		for (int i = 0; i < npages; i++)
			if (i != reqpage || all_free)
				vm_page_free(pages[i]);
		mtx_unlock(&vm_page_queue_mtx);
		VM_OBJECT_UNLOCK(object);
	};
	// A page already partly valid is the caller's to finish.
	VM_OBJECT_LOCK(object);
	bool partly = pages[reqpage]->valid != 0;
	VM_OBJECT_UNLOCK(object);
	if (partly) {
		release_others(false);
		return VM_PAGER_OK;
	}

	buf *bp = getpbuf(nfs_pbuf_count());
	caddr_t kva = bp->b_data;
	// The pages become one contiguous kernel window, so a single uio covers them all. The mapping
	// has to go before the pager buffer is released, since its next holder maps other pages at the
	// same address.
	pmap_qenter(vm_offset_t(kva), pages, npages);
	cnt.v_vnodein++;
	cnt.v_vnodepgsin += u_int(npages);
	iovec iov;
	uio u = window_uio(&iov, kva, count, off_t(IDX_TO_OFF(pages[0]->pindex)), UIO_READ, td);
	int error = nmp_of(vp)->rpcops->nr_readrpc(vp, &u, cred);
	int size = count - u.uio_resid;
	// Past the end of the file the pages read as zeros, never as what the
	// memory held before.
	if (error == 0 && size < npages * PAGE_SIZE)
		memset(kva + size, 0, size_t(npages * PAGE_SIZE - size));
	pmap_qremove(vm_offset_t(kva), npages);
	relpbuf(bp, &nfs_pbuf_freecnt);
	// An error after some bytes arrived does not return here; the loop below still records what
	// was read.
	if (error != 0 && size == 0) {
		printf("nfs_getpages: error %d\n", error);
		release_others(false);
		return VM_PAGER_ERROR;
	}

	VM_OBJECT_LOCK(object);
	mtx_lock(&vm_page_queue_mtx);
	// With size 5000 and 4096-byte pages, page 0 is wholly valid, page 1 is valid for its first
	// 904 bytes, and later pages get no valid bits from this read.
	for (int i = 0, toff = 0; i < npages; i++, toff += PAGE_SIZE) {
		vm_page_t m = pages[i];
		// The page now holds file data, so it may no longer be handed out as a zeroed one.
		m->flags &= ~PG_ZERO;
		if (toff + PAGE_SIZE <= size) {
			m->valid = VM_PAGE_BITS_ALL;
			m->dirty = 0;
			pmap_clear_modify(m);
		} else if (size > toff) {
			vm_page_set_validclean(m, 0, size - toff);
		}
		if (i == reqpage)
			continue;
		if (error == 0) {
			// A page another thread is waiting for goes to the active queue; one that was only
			// read ahead goes to the inactive queue, where it is reclaimed sooner.
			if (m->flags & PG_WANTED)
				vm_page_activate(m);
			else
				vm_page_deactivate(m);
			vm_page_wakeup(m);
		} else {
			vm_page_free(m);
		}
	}
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(object);
	return VM_PAGER_OK;
}

int
nfs_putpages(void *ap)
{
	auto *a = static_cast<vop_putpages_args *>(ap);
	vnode *vp = a->a_vp;
	vm_page_t *pages = a->a_m;
	int count = a->a_count;
	int *rtvals = a->a_rtvals;
	thread *td = curthread;
	ucred *cred = td->td_ucred;
	nfsnode *np = VTONFS(vp);
	need_fsinfo(vp, cred, td);
	if (mmap_refused(vp))
		printf("nfs_putpages: called on noncache-able vnode??\n");
	int npages = count / PAGE_SIZE;
	// Each page starts as one to try again, so a failed write leaves them all dirty and reported
	// as such.
	for (int i = 0; i < npages; i++)
		rtvals[i] = VM_PAGER_AGAIN;
	// Never past the end of the file.
	uint64_t offset = IDX_TO_OFF(pages[0]->pindex);
	// With a size of 10000, an 8192-byte request at offset 8192 shrinks to 1808 bytes. npages was
	// taken earlier and stays 2, so the map and unmap calls agree.
	if (offset + uint64_t(count) > np->size)
		count = offset < np->size ? int(np->size - offset) : 0;

	buf *bp = getpbuf(nfs_pbuf_count());
	caddr_t kva = bp->b_data;
	pmap_qenter(vm_offset_t(kva), pages, npages);
	cnt.v_vnodeout++;
	cnt.v_vnodepgsout += u_int(npages);
	iovec iov;
	uio u = window_uio(&iov, kva, count, off_t(offset), UIO_WRITE, td);
	// Without the sync flag the server may answer before the data is on stable storage.
	int iomode = (a->a_sync & VM_PAGER_PUT_SYNC) ? NFSV3WRITE_FILESYNC : NFSV3WRITE_UNSTABLE;
	int must_commit = 0;
	int error = count > 0 ? nmp_of(vp)->rpcops->nr_writerpc(vp, &u, cred, &iomode,
	    &must_commit) : 0;
	pmap_qremove(vm_offset_t(kva), npages);
	relpbuf(bp, &nfs_pbuf_freecnt);
	if (error == 0) {
		// Rounded up so that the page holding the end of the file counts as written: 1808 bytes
		// make 1 page.
		int written = (count - u.uio_resid + PAGE_SIZE - 1) / PAGE_SIZE;
		auto *object = static_cast<vm_object_t>(vp->v_bufobj.bo_object);
		if (object != nullptr)
			VM_OBJECT_LOCK(object);
		mtx_lock(&vm_page_queue_mtx);
		for (int i = 0; i < written && i < npages; i++) {
			rtvals[i] = VM_PAGER_OK;
			pages[i]->dirty = 0;
		}
		mtx_unlock(&vm_page_queue_mtx);
		if (object != nullptr)
			VM_OBJECT_UNLOCK(object);
		if (must_commit)
			nfs_clearcommit(vp->v_mount);
	}
	// Only the first page's result is returned; the caller finds the others in rtvals.
	return rtvals[0];
}

} // namespace kernel
