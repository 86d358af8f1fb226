// Buffer I/O handed to a character device, its completion and the wait for
// it, least form: enough for physical buffers. The buffer cache proper
// (read-ahead, delayed writes, VMIO pages, running space) is not built yet.

#include "sys/bio.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "geom/geom.h"

namespace kernel {

namespace {

constexpr int BIO_WAIT_PRI = 76;

// B_DONE is set and tested under it; waiters sleep on the buffer.
mtx bdonelock;

void
bufdonebio(bio *bip)
{
	auto *bp = static_cast<buf *>(bip->bio_caller1);
	bp->b_resid = bip->bio_resid;
	bp->b_ioflags = bip->bio_flags;
	bp->b_error = bip->bio_error;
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

void
bufdone(buf *bp)
{
	if (bp->b_iodone != nullptr) {
		void (*biodone_fn)(buf *) = bp->b_iodone;
		bp->b_iodone = nullptr;
		biodone_fn(bp);
		return;
	}
	bdone(bp);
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
