// Buffer I/O: reads with read-ahead, synchronous, asynchronous and delayed
// writes, completion and the waits for it, and buffer I/O handed to a
// character device.

#include "sys/bio.h"
#include "sys/buf.h"
#include "vfs_bio_queues.h"
#include "sys/conf.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "geom/geom.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/ucred.h"
#include "sys/vnode.h"

namespace kernel {

// Counts a request when it is issued, not when it finishes: start_read and bufwrite call this
// ahead of the strategy call, so the charge lands on the issuing thread and not on whichever
// thread runs the completion.
void
count_block_io(int which)
{
	thread *td = curthread;
	if (td == nullptr || (td->td_flags & TDF_IDLETD) || td->td_proc == nullptr)
		return;
	td->td_proc->p_stats->p_ru[which]++;
}

namespace {

constexpr int BIO_WAIT_PRI = 76;

// B_DONE is set and tested under it; waiters sleep on the buffer.
mtx bdonelock;

// Completion hook that dev_strategy puts on its request. It copies the outcome back into the
// buffer found through bio_caller1 and runs bufdone.
void
bufdonebio(bio *bip)
{
	auto *bp = static_cast<buf *>(bip->bio_caller1);
	bp->b_resid = bip->bio_resid;
	bp->b_ioflags = bip->bio_flags;
	bp->b_error = bip->bio_error;
	// bufdone and bufwait test the flag, not b_error, so an error number that came without the
	// flag has to set it.
	if (bp->b_error != 0)
		bp->b_ioflags |= BIO_ERROR;
	bufdone(bp);
	g_destroy_bio(bip);
}

} // namespace

void
bdonelock_init(void *)
{
	mtx_init(&bdonelock, "bdone lock", nullptr, MTX_DEF);
}
SYSINIT(bdonelock, SI_SUB_LOCK, SI_ORDER_MIDDLE, bdonelock_init, nullptr);

// Setting B_DONE and waking under bdonelock closes the gap between bwait's test and its sleep;
// without the lock the wakeup could fall in that gap and be lost.
void
bdone(buf *bp)
{
	mtx_guard g(&bdonelock);
	bp->b_flags |= B_DONE;
	wakeup(bp);
}

void
bwait(buf *bp, int pri, const char *wmesg)
{
	mtx_guard g(&bdonelock);
	while ((bp->b_flags & B_DONE) == 0)
		(void)msleep(bp, &bdonelock, pri, wmesg, 0);
}

int
biowait(bio *bp, const char *wmesg)
{
	mtx_lock(&bdonelock);
	// The sleep is bounded to about a tenth of a second, at least one tick, so BIO_DONE is tested
	// again even if no wakeup arrives.
	while ((bp->bio_flags & BIO_DONE) == 0)
		(void)msleep(bp, &bdonelock, BIO_WAIT_PRI, wmesg, hz / 10 > 0 ? hz / 10 : 1);
	mtx_unlock(&bdonelock);
	if (bp->bio_error != 0)
		return bp->bio_error;
	if (bp->bio_flags & BIO_ERROR)
		return EIO;
	return 0;
}

// Ends the I/O on a buffer. A buffer with its own b_iodone hook is handed over to that hook;
// otherwise the pages are finished first, and then an asynchronous buffer is released here while a
// synchronous one is left to the thread in bufwait.
void
bufdone(buf *bp)
{
	bufobj *dropobj = nullptr;
	runningbufwakeup(bp);
	if (bp->b_iocmd == BIO_WRITE) {
		// Remembered now because the hook, the release or a woken waiter may let go of the buffer
		// before the write reference taken in bufwrite is dropped below.
		dropobj = bp->b_bufobj;
		if ((bp->b_ioflags & BIO_ERROR) == 0)
			bp->b_wfailures = 0;
	}
	if (bp->b_iodone != nullptr) {
		void (*biodone_fn)(buf *) = bp->b_iodone;
		// Cleared before the call so that the hook runs once and may set a new one or call bufdone
		// again without looping.
		bp->b_iodone = nullptr;
		biodone_fn(bp);
		if (dropobj != nullptr)
			bufobj_wdrop(dropobj);
		return;
	}
	if (bp->b_dep != nullptr && bioops.io_complete != nullptr)
		bioops.io_complete(bp);
	vfs_vmio_iodone(bp);
	if (bp->b_iocmd == BIO_READ && (bp->b_ioflags & BIO_ERROR) == 0 &&
	    (bp->b_flags & (B_INVAL | B_NOCACHE)) == 0)
		bp->b_flags |= B_CACHE;
	if (bp->b_flags & B_ASYNC) {
		// Contents that failed or are not to be kept go through brelse; a good buffer goes through
		// bqrelse and stays cached.
		if ((bp->b_flags & (B_NOCACHE | B_INVAL | B_RELBUF)) || (bp->b_ioflags & BIO_ERROR))
			brelse(bp);
		else
			bqrelse(bp);
	} else {
		bdone(bp);
	}
	if (dropobj != nullptr)
		bufobj_wdrop(dropobj);
}

// Waits for bdone and turns the result into an errno. An interrupted request reports EINTR and
// clears its mark, so a later wait does not see it; a failure without a number becomes EIO.
int
bufwait(buf *bp)
{
	bwait(bp, BIO_WAIT_PRI, bp->b_iocmd == BIO_READ ? "biord" : "biowr");
	if (bp->b_flags & B_EINTR) {
		bp->b_flags &= ~B_EINTR;
		return EINTR;
	}
	if (bp->b_ioflags & BIO_ERROR)
		return bp->b_error != 0 ? bp->b_error : EIO;
	return 0;
}

void
bstrategy(buf *bp)
{
	bp->b_bufobj->bo_ops->bop_strategy(bp->b_bufobj, bp);
}

void
bufstrategy(bufobj *bo, buf *bp)
{
	(void)VOP_STRATEGY(bo->bo_vnode != nullptr ? bo->bo_vnode : bp->b_vp, bp);
}

int
bufsync(bufobj *bo, int waitfor, thread *td)
{
	return VOP_FSYNC(bo->bo_vnode, waitfor, td);
}

// Table through which bwrite and bstrategy reach bufwrite and bufstrategy; a buffer object with
// another table can replace each step.
buf_ops buf_ops_bio = {"buf_ops_bio", bufwrite, bufstrategy, bufsync};

namespace {

// Starts a read of a locked buffer that lacks valid contents.
void
start_read(buf *bp, ucred *cred)
{
	count_block_io(RU_INBLOCK);
	bp->b_iocmd = BIO_READ;
	bp->b_flags &= ~B_INVAL;
	bp->b_ioflags &= ~BIO_ERROR;
	if (bp->b_rcred == nullptr && cred != nullptr)
		bp->b_rcred = crhold(cred);
	bp->b_iooffset = bp->b_blkno * DEV_BSIZE;
	vfs_busy_pages(bp, 0);
}

} // namespace

int
bread(vnode *vp, int64_t blkno, int size, ucred *cred, buf **bpp)
{
	return breadn(vp, blkno, size, nullptr, nullptr, 0, cred, bpp);
}

// Starts the wanted block first, then the read-ahead, and waits only for the wanted block. *bpp is
// set even when an error is returned, so the caller still holds that buffer and must release it.
int
breadn(vnode *vp, int64_t blkno, int size, int64_t *rablkno, int *rabsize, int cnt,
    ucred *cred, buf **bpp)
{
	buf *bp = getblk(vp, blkno, size, 0, 0, 0);
	*bpp = bp;
	bool readwait = false;
	if ((bp->b_flags & B_CACHE) == 0) {
		start_read(bp, cred);
		bstrategy(bp);
		readwait = true;
	}
	for (int i = 0; i < cnt; i++) {
		// A block already in memory needs no read-ahead, and skipping it avoids waiting in getblk
		// for its lock.
		if (inmem(vp, rablkno[i]))
			continue;
		buf *rabp = getblk(vp, rablkno[i], rabsize[i], 0, 0, 0);
		if ((rabp->b_flags & B_CACHE) == 0) {
			rabp->b_flags |= B_ASYNC;
			start_read(rabp, cred);
			// The completion releases this buffer, perhaps in another thread, so the lock must
			// stop belonging to the current one before the I/O starts.
			BUF_KERNPROC(rabp);
			bstrategy(rabp);
		} else {
			brelse(rabp);
		}
	}
	return readwait ? bufwait(bp) : 0;
}

// Writes a locked buffer and gives up the caller's hold on it, at once for an invalid buffer,
// after the wait for a synchronous write, and at completion for an asynchronous one.
int
bufwrite(buf *bp)
{
	if (bp->b_flags & B_INVAL) {
		brelse(bp);
		return 0;
	}
	if (BUF_REFCNT(bp) == 0)
		panic("bufwrite: buffer is not busy???");
	// An asynchronous buffer may be released and reused as soon as bstrategy is called, so the
	// later tests use this copy and never read bp.
	u_int oldflags = bp->b_flags;
	bundirty(bp);
	bp->b_flags &= ~B_DONE;
	bp->b_ioflags &= ~BIO_ERROR;
	bp->b_flags |= B_CACHE;
	bp->b_iocmd = BIO_WRITE;
	bufobj_wref(bp->b_bufobj);
	// The size is also kept in the buffer so that runningbufwakeup can take back the same amount
	// at completion.
	bp->b_runningbufspace = bp->b_bufsize;
	runningbufspace += bp->b_runningbufspace;
	count_block_io(RU_OUBLOCK);
	if (oldflags & B_ASYNC)
		BUF_KERNPROC(bp);
	bp->b_iooffset = bp->b_blkno * DEV_BSIZE;
	vfs_busy_pages(bp, 1);
	bstrategy(bp);
	if ((oldflags & B_ASYNC) == 0) {
		int rtval = bufwait(bp);
		brelse(bp);
		return rtval;
	}
	// Slows a thread that issues asynchronous writes faster than they finish; threads marked
	// TDP_NORUNNINGBUF are exempt.
	if (curthread != nullptr && (curthread->td_pflags & TDP_NORUNNINGBUF) == 0)
		waitrunningbufspace();
	return 0;
}

int
bwrite(buf *bp)
{
	return bp->b_bufobj->bo_ops->bop_write(bp);
}

void
bawrite(buf *bp)
{
	bp->b_flags |= B_ASYNC;
	(void)bwrite(bp);
}

// Marks the buffer dirty and releases it without starting its I/O. First it limits the vnode's
// dirty list: with a threshold of 100, counts 101 to 110 push out one other buffer, and 111 or
// more start a no-wait fsync of the vnode.
void
bdwrite(buf *bp)
{
	if (bp->b_flags & B_INVAL) {
		brelse(bp);
		return;
	}
	vnode *vp = bp->b_vp;
	bufobj *bo = bp->b_bufobj;
	mtx_lock(bo->bo_mtx);
	if (bo->bo_dirty.bv_cnt > dirtybufthresh + 10) {
		mtx_unlock(bo->bo_mtx);
		(void)VOP_FSYNC(vp, MNT_NOWAIT, curthread);
		altbufferflushes++;
	} else if (bo->bo_dirty.bv_cnt > dirtybufthresh) {
		for (buf *nbp = bo->bo_dirty.bv_first; nbp != nullptr; nbp = nbp->b_bonext) {
			// The list lock is held here, so the buffer lock may only be tried; a buffer that is
			// in use is passed over.
			if ((nbp->b_vflags & BV_BKGRDINPROG) ||
			    BUF_LOCK(nbp, LK_EXCLUSIVE | LK_NOWAIT, nullptr) != 0)
				continue;
			if (bp == nbp)
				panic("bdwrite: found ourselves");
			mtx_unlock(bo->bo_mtx);
			if (nbp->b_dep != nullptr && bioops.io_countdeps != nullptr &&
			    bioops.io_countdeps(nbp, 0) != 0) {
				BUF_UNLOCK(nbp);
				mtx_lock(bo->bo_mtx);
				continue;
			}
			if (nbp->b_flags & B_CLUSTEROK) {
				(void)vfs_bio_awrite(nbp);
			} else {
				bremfree(nbp);
				bawrite(nbp);
			}
			dirtybufferflushes++;
			mtx_lock(bo->bo_mtx);
			break;
		}
		mtx_unlock(bo->bo_mtx);
	} else {
		mtx_unlock(bo->bo_mtx);
	}
	bdirty(bp);
	bp->b_flags |= B_CACHE;
	// Equal numbers mean the block has not been translated yet. Doing it now gives the later
	// write, and the neighbour check in vfs_bio_awrite, a device address.
	if (vp->v_type != VCHR && bp->b_lblkno == bp->b_blkno)
		(void)VOP_BMAP(vp, bp->b_lblkno, nullptr, &bp->b_blkno, nullptr, nullptr);
	// The pages hold the new data: the buffer writes it out, so to the VM
	// system they are valid and clean.
	vfs_setdirty(bp);
	vfs_clean_pages(bp);
	bqrelse(bp);
	if (numdirtybuffers >= (lodirtybuffers + hidirtybuffers) / 2)
		bd_wakeup_midpoint();
}

void
bdirty(buf *bp)
{
	bp->b_flags &= ~B_RELBUF;
	bp->b_iocmd = BIO_WRITE;
	// The list move and the count happen only on the change from clean to dirty, so repeated calls
	// count a buffer once; bundirty mirrors this.
	if ((bp->b_flags & B_DELWRI) == 0) {
		bp->b_flags |= B_DELWRI;
		reassignbuf(bp);
		numdirtybuffers++;
		if (numdirtybuffers >= (lodirtybuffers + hidirtybuffers) / 2)
			bd_wakeup_midpoint();
	}
}

void
bundirty(buf *bp)
{
	if (bp->b_flags & B_DELWRI) {
		bp->b_flags &= ~B_DELWRI;
		reassignbuf(bp);
		numdirtybuffers--;
		if (numdirtybuffers <= lodirtybuffers && (needsbuffer & 0x2)) {
			needsbuffer &= ~0x2;
			wakeup(&needsbuffer);
		}
	}
	bp->b_flags &= ~B_DEFERRED;
}

int
vfs_bio_awrite(buf *bp)
{
	vnode *vp = bp->b_vp;
	int64_t lblkno = bp->b_lblkno;
	// A delayed write of a regular file goes out with its dirty
	// neighbours when they sit next to it on the device.
	if (vp != nullptr && vp->v_type == VREG && vp->v_mount != nullptr &&
	    (bp->b_flags & (B_CLUSTEROK | B_INVAL)) == B_CLUSTEROK &&
	    vp->v_mount->mnt_stat.f_iosize > 0) {
		int size = int(vp->v_mount->mnt_stat.f_iosize);
		// A cluster holds at most 131072 bytes: 16384-byte blocks give 8. A block larger than that
		// gives 0, both loops stop at once and the buffer is written alone.
		int maxcl = 131072 / size;
		bufobj *bo = &vp->v_bufobj;
		mtx_lock(bo->bo_mtx);
		int i;
		for (i = 1; i < maxcl; i++)
			if (!vfs_bio_clcheck(vp, size, lblkno + i,
			    bp->b_blkno + (int64_t(i) * size) / DEV_BSIZE))
				break;
		int j;
		for (j = 1; i + j <= maxcl && j <= lblkno; j++)
			if (!vfs_bio_clcheck(vp, size, lblkno - j,
			    bp->b_blkno - (int64_t(j) * size) / DEV_BSIZE))
				break;
		// Both loops stop one past the last match. If two blocks follow and two precede, i is 3
		// and j drops from 3 to 2, so the run is 5 blocks starting at lblkno - 2.
		--j;
		int ncl = i + j;
		mtx_unlock(bo->bo_mtx);
		if (ncl != 1 && bp->b_bcount == size) {
			// The cluster code takes every buffer of the run itself.
			BUF_UNLOCK(bp);
			return cluster_wbuild(vp, size, lblkno - j, ncl);
		}
	}
	bremfree(bp);
	bp->b_flags |= B_ASYNC;
	// Read before bwrite, because the asynchronous write may give the buffer away.
	int nwritten = int(bp->b_bufsize);
	(void)bwrite(bp);
	return nwritten;
}

void
dev_strategy(cdev *dev, buf *bp)
{
	// Exactly one command bit.
	if (bp->b_iocmd == 0 || (bp->b_iocmd & (bp->b_iocmd - 1)) != 0)
		panic("b_iocmd botch");
	bio *bip;
	for (;;) {
		bip = g_new_bio();
		if (bip != nullptr)
			break;
		// Requests are small and come back quickly; wait for one.
		(void)tsleep(&bp, BIO_WAIT_PRI, "dev_strat", hz / 10 > 0 ? hz / 10 : 1);
	}
	bip->bio_cmd = static_cast<uint8_t>(bp->b_iocmd);
	bip->bio_offset = bp->b_iooffset;
	bip->bio_bcount = bp->b_bcount;
	bip->bio_data = bp->b_data;
	bip->bio_done = bufdonebio;
	bip->bio_caller1 = bp;
	bip->bio_dev = dev;
	// Holds the driver in place during the call; null means the device is gone, and the buffer is
	// then completed with ENXIO so that its waiter does not hang.
	cdevsw *csw = dev_refthread(dev);
	if (csw == nullptr) {
		g_destroy_bio(bip);
		bp->b_resid = bp->b_bcount;	// nothing moved
		bp->b_error = ENXIO;
		bp->b_ioflags = BIO_ERROR;
		bufdone(bp);
		return;
	}
	csw->d_strategy(bip);
	dev_relthread(dev);
}

} // namespace kernel
