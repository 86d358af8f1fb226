// Swap page-in and page-out: a requested page is read together with the
// neighbours whose blocks follow on from its own, dirty pages are written
// in clusters of freshly allocated runs, and a device being removed has
// everything on it paged back in.
//
// The transfers go through a pool buffer's window to the device's
// strategy. Reads and other callers' writes wait for the device and are
// finished in the issuer's context; the pageout daemon's writes only
// start, and are finished by the device's completion.

#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/param.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "vm/swap_pager.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

int nsw_rcount = 1;
int nsw_wcount_sync = 1;
int nsw_wcount_async = 4;
int nsw_wcount_async_max = 4;
int nsw_cluster_max = 16;
int swap_async_max = 4;

swap_meta_block *swp_pager_hash_bucket(uint32_t i);
uint32_t swp_pager_hash_size();

namespace {

constexpr int MAX_CLUSTER = 32;
constexpr int HASPAGE_MAX = 7;

void
report_io_error(int cmd, daddr_t blk, int npages, int error)
{
	printf("swap_pager: I/O error - %s failed; blkno %ld,size %ld, error %d\n",
	    cmd == BIO_READ ? "pagein" : "pageout", long(blk), long(npages) * PAGE_SIZE, error);
}

// A pool buffer against pfreecnt with pages mapped into its window, for
// a transfer at global block blk.
buf *
swap_buf(int cmd, daddr_t blk, vm_page_t *pages, int npages, int *pfreecnt)
{
	buf *bp = getpbuf(pfreecnt);
	pmap_qenter(vm_offset_t(bp->b_data), pages, npages);
	for (int i = 0; i < npages; i++)
		bp->b_pages[i] = pages[i];
	bp->b_npages = npages;
	bp->b_bcount = bp->b_bufsize = npages * int(PAGE_SIZE);
	bp->b_iocmd = cmd;
	bp->b_blkno = blk;
	bp->b_flags |= B_PAGING;
	bp->b_error = 0;
	bp->b_ioflags = 0;
	return bp;
}

void
swap_buf_release(buf *bp, int *pfreecnt)
{
	pmap_qremove(vm_offset_t(bp->b_data), bp->b_npages);
	bp->b_npages = 0;
	bp->b_flags &= ~(B_PAGING | B_ASYNC);
	relpbuf(bp, pfreecnt);
}

// Runs one transfer of npages pages starting at global block blk and
// waits for it.
int
swp_pager_io(int cmd, daddr_t blk, vm_page_t *pages, int npages, int *pfreecnt)
{
	buf *bp = swap_buf(cmd, blk, pages, npages, pfreecnt);
	bp->b_iodone = nullptr;
	int error = swp_pager_strategy(bp);
	swap_buf_release(bp, pfreecnt);
	if (error != 0)
		report_io_error(cmd, blk, npages, error);
	return error;
}

// Finishes a read of pages[0 .. n-1]; pages[req] stays busy for the caller.
void
read_done(vm_object_t object, vm_page_t *pages, int n, int req, int error)
{
	VM_OBJECT_LOCK(object);
	mtx_lock(&vm_page_queue_mtx);
	for (int k = 0; k < n; k++) {
		vm_page_t m = pages[k];
		vm_page_flag_clear(m, PG_SWAP_IO);
		if (error != 0) {
			m->valid = 0;
			if (k == req)
				vm_page_flash(m);
			else
				vm_page_free(m);
			continue;
		}
		pmap_clear_modify(m);
		m->valid = VM_PAGE_BITS_ALL;
		m->dirty = 0;
		if (k == req) {
			vm_page_flash(m);
		} else {
			vm_page_deactivate(m);
			vm_page_wakeup(m);
		}
	}
	mtx_unlock(&vm_page_queue_mtx);
	vm_object_pip_wakeupn(object, static_cast<short>(n));
}

// Finishes a write of pages[0 .. n-1] (object locked).
void
write_done(vm_object_t object, vm_page_t *pages, int n, int error)
{
	mtx_lock(&vm_page_queue_mtx);
	for (int k = 0; k < n; k++) {
		vm_page_t m = pages[k];
		vm_page_flag_clear(m, PG_SWAP_IO);
		if (error != 0) {
			// The assignment stays: the page is written again later.
			vm_page_dirty(m);
			vm_page_activate(m);
			vm_page_io_finish(m);
			continue;
		}
		pmap_clear_modify(m);
		m->dirty = 0;
		vm_page_io_finish(m);
		if (vm_page_count_severe())
			(void)vm_page_try_to_cache(m);
	}
	mtx_unlock(&vm_page_queue_mtx);
	vm_object_pip_wakeupn(object, static_cast<short>(n));
}

// Applies a changed "vm.swap_async_max" to the asynchronous share.
void
adjust_async_share()
{
	mtx_guard g(&pbuf_mtx);
	if (swap_async_max == nsw_wcount_async_max)
		return;
	int n = swap_async_max;
	int most = nswbuf / 2 > 1 ? nswbuf / 2 : 1;
	if (n > most)
		n = most;
	if (n < 1)
		n = 1;
	swap_async_max = n;
	int d = n - nsw_wcount_async_max;
	if (nsw_wcount_async + d >= 0) {
		nsw_wcount_async += d;
		nsw_wcount_async_max += d;
		wakeup(&nsw_wcount_async);
	}
}

} // namespace

int
swp_pager_strategy(buf *bp)
{
	swap_device *sp;
	{
		mtx_guard g(&sw_dev_mtx);
		sp = swp_pager_find_dev(daddr_t(bp->b_blkno));
	}
	if (sp == nullptr)
		panic("Swapdev not found");
	int error = 0;
	if (sp->sw_id == nullptr || sp->sw_strategy == nullptr)
		error = ENXIO;
	else
		error = sp->sw_strategy(sp, bp->b_iocmd, daddr_t(bp->b_blkno) - sp->sw_first, bp);
	if (error != 0 && bp->b_iodone != nullptr) {
		// Nothing was started: the completion still owns the buffer.
		bp->b_error = error;
		bp->b_ioflags |= BIO_ERROR;
		bufdone(bp);
		return 0;
	}
	return error;
}

// Finishes an asynchronous page-out from the device's completion: the
// pages are clean (or dirty and active again after an error) and the
// buffer goes back to the asynchronous share.
void
swp_pager_async_iodone(buf *bp)
{
	int n = bp->b_npages;
	vm_page_t pages[MAX_CLUSTER];
	for (int k = 0; k < n; k++)
		pages[k] = bp->b_pages[k];
	int error = (bp->b_ioflags & BIO_ERROR) ? (bp->b_error != 0 ? bp->b_error : EIO) : 0;
	daddr_t blk = daddr_t(bp->b_blkno);
	swap_buf_release(bp, &nsw_wcount_async);
	if (error != 0)
		report_io_error(BIO_WRITE, blk, n, error);
	if (n == 0)
		return;
	vm_object_t object = pages[0]->object;
	VM_OBJECT_LOCK(object);
	write_done(object, pages, n, error);
	VM_OBJECT_UNLOCK(object);
}

int
swap_pager_getpages(vm_object_t object, vm_page_t *m, int count, int reqpage)
{
	vm_page_t mreq = m[reqpage];
	daddr_t blk = swp_pager_meta_ctl(mreq->object, mreq->pindex, 0);
	int i = reqpage;
	int j = reqpage + 1;
	if (blk != SWAPBLK_NONE) {
		while (i > 0) {
			daddr_t b = swp_pager_meta_ctl(m[i - 1]->object, m[i - 1]->pindex, 0);
			if (b != blk - (reqpage - (i - 1)))
				break;
			i--;
		}
		while (j < count) {
			daddr_t b = swp_pager_meta_ctl(m[j]->object, m[j]->pindex, 0);
			if (b != blk + (j - reqpage))
				break;
			j++;
		}
	}
	mtx_lock(&vm_page_queue_mtx);
	for (int k = 0; k < count; k++)
		if (k != reqpage && (k < i || k >= j))
			vm_page_free(m[k]);
	mtx_unlock(&vm_page_queue_mtx);
	if (blk == SWAPBLK_NONE)
		return VM_PAGER_FAIL;

	int n = j - i;
	mtx_lock(&vm_page_queue_mtx);
	for (int k = i; k < j; k++)
		vm_page_flag_set(m[k], PG_SWAP_IO);
	mtx_unlock(&vm_page_queue_mtx);
	cnt.v_swapin++;
	cnt.v_swappgsin += n;
	vm_object_pip_add(object, static_cast<short>(n));
	VM_OBJECT_UNLOCK(object);

	int error = swp_pager_io(BIO_READ, blk - (reqpage - i), m + i, n, &nsw_rcount);
	read_done(object, m + i, n, reqpage - i, error);
	return mreq->valid == VM_PAGE_BITS_ALL ? VM_PAGER_OK : VM_PAGER_ERROR;
}

void
swap_pager_putpages(vm_object_t object, vm_page_t *m, int count, int flags, int *rtvals)
{
	// Only the pageout daemon writes without waiting.
	bool sync = (flags & VM_PAGER_PUT_SYNC) || curthread == nullptr ||
	    curthread->td_proc != pageproc;
	if (count > 0 && m[0]->object != object)
		panic("swap_pager_getpages: object mismatch %p/%p",
		    static_cast<void *>(object), static_cast<void *>(m[0]->object));
	if (object->type != OBJT_SWAP)
		swp_pager_meta_build(object, 0, SWAPBLK_NONE);
	VM_OBJECT_UNLOCK(object);
	adjust_async_share();

	for (int i = 0, n; i < count; i += n) {
		n = count - i;
		if (n > MAX_CLUSTER)
			n = MAX_CLUSTER;
		if (n > nsw_cluster_max)
			n = nsw_cluster_max;
		daddr_t blk;
		while ((blk = swp_pager_getswapspace(n)) == SWAPBLK_NONE && n > 4)
			n >>= 1;
		if (blk == SWAPBLK_NONE) {
			for (int k = 0; k < n; k++)
				rtvals[i + k] = VM_PAGER_FAIL;
			continue;
		}
		VM_OBJECT_LOCK(object);
		int done = 0;
		for (; done < n; done++) {
			vm_page_t mk = m[i + done];
			if (swp_pager_meta_build_nowait(mk->object, mk->pindex, blk + done) != 0)
				break;
			vm_page_dirty(mk);
			rtvals[i + done] = VM_PAGER_OK;
			mtx_lock(&vm_page_queue_mtx);
			vm_page_flag_set(mk, PG_SWAP_IO);
			mtx_unlock(&vm_page_queue_mtx);
		}
		VM_OBJECT_UNLOCK(object);
		if (done < n) {
			// Out of metadata: the rest stays dirty in memory for a later
			// page-out, and its blocks go back.
			swp_pager_freeswapspace(blk + done, n - done);
			for (int k = done; k < n; k++)
				rtvals[i + k] = VM_PAGER_FAIL;
			if (done == 0)
				continue;
		}
		cnt.v_swapout++;
		cnt.v_swappgsout += done;

		if (!sync) {
			buf *bp = swap_buf(BIO_WRITE, blk, m + i, done, &nsw_wcount_async);
			bp->b_flags |= B_ASYNC;
			bp->b_iodone = swp_pager_async_iodone;
			// The completion, in another thread, releases the buffer.
			BUF_KERNPROC(bp);
			for (int k = 0; k < done; k++)
				rtvals[i + k] = VM_PAGER_PEND;
			(void)swp_pager_strategy(bp);
			continue;
		}
		int error = swp_pager_io(BIO_WRITE, blk, m + i, done, &nsw_wcount_sync);
		// The completion ran: every page of the cluster is finished.
		for (int k = 0; k < done; k++)
			rtvals[i + k] = VM_PAGER_PEND;
		VM_OBJECT_LOCK(object);
		write_done(object, m + i, done, error);
		VM_OBJECT_UNLOCK(object);
	}
	VM_OBJECT_LOCK(object);
}

bool
swap_pager_haspage(vm_object_t object, vm_pindex_t pindex, int *before, int *after)
{
	daddr_t blk = swp_pager_meta_ctl(object, pindex, 0);
	if (blk == SWAPBLK_NONE) {
		if (before)
			*before = 0;
		if (after)
			*after = 0;
		return false;
	}
	if (before) {
		int i = 1;
		for (; i <= HASPAGE_MAX && vm_pindex_t(i) <= pindex; i++)
			if (swp_pager_meta_ctl(object, pindex - i, 0) != blk - i)
				break;
		*before = i - 1;
	}
	if (after) {
		int i = 1;
		for (; i <= HASPAGE_MAX; i++)
			if (swp_pager_meta_ctl(object, pindex + i, 0) != blk + i)
				break;
		*after = i - 1;
	}
	return true;
}

void
swap_pager_unswapped(vm_page_t m)
{
	(void)swp_pager_meta_ctl(m->object, m->pindex, SWM_FREE);
}

namespace {

// Brings page index of object (locked) into memory, dirty, and gives its
// block back; EIO when it cannot be read, with the block kept.
int
swp_pager_force_pagein(vm_object_t object, vm_pindex_t index)
{
	vm_object_pip_add(object, 1);
	vm_page_t m = vm_page_grab(object, index, VM_ALLOC_NORMAL | VM_ALLOC_RETRY);
	if (m->valid == VM_PAGE_BITS_ALL) {
		vm_object_pip_subtract(object, 1);
		mtx_lock(&vm_page_queue_mtx);
		vm_page_activate(m);
		vm_page_dirty(m);
		vm_page_wakeup(m);
		mtx_unlock(&vm_page_queue_mtx);
		vm_pager_page_unswapped(m);
		return 0;
	}
	if (swap_pager_getpages(object, &m, 1, 0) != VM_PAGER_OK) {
		vm_object_pip_subtract(object, 1);
		mtx_lock(&vm_page_queue_mtx);
		vm_page_free(m);
		mtx_unlock(&vm_page_queue_mtx);
		return EIO;
	}
	vm_object_pip_subtract(object, 1);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_dirty(m);
	vm_page_dontneed(m);
	vm_page_wakeup(m);
	mtx_unlock(&vm_page_queue_mtx);
	vm_pager_page_unswapped(m);
	return 0;
}

// One pass over the hash; EIO as soon as a page cannot be read back.
int
swapoff_pass(swap_device *sp)
{
	mtx_lock(&swhash_mtx);
	for (uint32_t i = 0; i < swp_pager_hash_size(); i++) {
	restart:
		for (swap_meta_block *b = swp_pager_hash_bucket(i); b != nullptr;
		     b = b->swb_next) {
			vm_object_t object = b->swb_object;
			for (int j = 0; j < SWAP_META_PAGES; j++) {
				daddr_t v = b->swb_pages[j];
				if (v == SWAPBLK_NONE || !swp_pager_isondev(v, sp))
					continue;
				if (!VM_OBJECT_TRYLOCK(object))
					break;
				vm_pindex_t index = b->swb_index + vm_pindex_t(j);
				mtx_unlock(&swhash_mtx);
				int error = swp_pager_force_pagein(object, index);
				VM_OBJECT_UNLOCK(object);
				if (error != 0)
					return error;
				mtx_lock(&swhash_mtx);
				goto restart;
			}
		}
	}
	mtx_unlock(&swhash_mtx);
	return 0;
}

} // namespace

int
swap_pager_swapoff(swap_device *sp)
{
	constexpr int MAX_RETRIES = 100;
	for (int retries = 0;; retries++) {
		int error = swapoff_pass(sp);
		if (error != 0)
			return error;
		int used;
		{
			mtx_guard g(&sw_dev_mtx);
			used = sp->sw_used;
		}
		if (used == 0)
			return 0;
		if (retries >= MAX_RETRIES) {
			printf("swapoff: failed to locate %d swap blocks\n", used);
			return EBUSY;
		}
		(void)tsleep(&retries, PVM, "swpoff", hz / 20 + 1);
	}
}

pagerops swappagerops = {
	swap_pager_init, swap_pager_alloc, swap_pager_dealloc, swap_pager_getpages,
	swap_pager_putpages, swap_pager_haspage, swap_pager_unswapped,
};

} // namespace kernel
