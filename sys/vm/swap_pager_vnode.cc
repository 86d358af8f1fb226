// Swap on a regular file: the file's vnode is the device. Transfers go to
// the file's own buffer object at the file offset of the block, so the
// file system that holds the file moves the data.

#include "sys/bio.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/lockmgr.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "vm/swap_pager.h"

namespace kernel {

namespace {

// A transfer's end: the buffer leaves the file's buffer object and its
// swap block number comes back before the swap pager's completion runs.
void
swapdev_done(buf *bp)
{
	vnode *vp = bp->b_vp;
	void (*done)(buf *) = reinterpret_cast<void (*)(buf *)>(bp->b_pagerpriv);
	bp->b_blkno = bp->b_lblkno;
	bp->b_vp = nullptr;
	bp->b_bufobj = nullptr;
	bp->b_pagerpriv = nullptr;
	vdrop(vp);
	if (done != nullptr)
		done(bp);
	else
		bdone(bp);
}

} // namespace

int
swapdev_strategy(swap_device *sp, int cmd, daddr_t blk, buf *bp)
{
	auto *vp = static_cast<vnode *>(sp->sw_id);
	if (vp == nullptr)
		return ENXIO;
	bool wait = bp->b_iodone == nullptr;
	// Swap blocks are pages; the file counts 512-byte blocks.
	bp->b_lblkno = bp->b_blkno;
	bp->b_blkno = int64_t(blk) * (PAGE_SIZE / DEV_BSIZE);
	bp->b_iooffset = bp->b_blkno * DEV_BSIZE;
	bp->b_pagerpriv = reinterpret_cast<void *>(bp->b_iodone);
	bp->b_iodone = swapdev_done;
	bp->b_flags &= ~B_DONE;
	vhold(vp);
	if (cmd == BIO_WRITE) {
		if (bp->b_bufobj != nullptr)
			bufobj_wdrop(bp->b_bufobj);
		bufobj_wref(&vp->v_bufobj);
	}
	bp->b_vp = vp;
	bp->b_bufobj = &vp->v_bufobj;
	bstrategy(bp);
	if (!wait)
		return 0;
	bwait(bp, PVM, "swfile");
	bp->b_iodone = nullptr;
	if (bp->b_ioflags & BIO_ERROR)
		return bp->b_error != 0 ? bp->b_error : EIO;
	return 0;
}

void
swapdev_close(thread *td, swap_device *sp)
{
	if (td == nullptr)
		td = curthread;
	vnode *vp = sp->sw_vp;
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	(void)VOP_CLOSE(vp, FREAD | FWRITE, td->td_ucred, td);
	(void)VOP_UNLOCK(vp, 0, td);
	vrele(vp);	// the reference swap-on kept

}

int
swaponvp(thread *td, vnode *vp, uint64_t nblks)
{
	if (nblks == 0)
		return ENXIO;
	{
		mtx_guard g(&sw_dev_mtx);
		for (swap_device *sp = swtailq.first(); sp != nullptr; sp = swdevt_list::next(sp))
			if (sp->sw_id == vp)
				return EBUSY;
	}
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	int error = VOP_OPEN(vp, FREAD | FWRITE, td->td_ucred, td, -1);
	(void)VOP_UNLOCK(vp, 0, td);
	if (error != 0)
		return error;
	error = swaponsomething(vp, vp, nblks, swapdev_strategy, swapdev_close,
	    0xffffffffu);	// no device number
	if (error != 0) {
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		(void)VOP_CLOSE(vp, FREAD | FWRITE, td->td_ucred, td);
		(void)VOP_UNLOCK(vp, 0, td);
	}
	return error;
}

} // namespace kernel
