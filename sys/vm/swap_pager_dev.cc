// Swap devices: the swapon and swapoff system calls, and the disk back
// end, a consumer of the one "swap" geom attached to the disk's provider.
// A regular file is accepted only on a network file system (the vnode
// back end): swap on a local file system's file could deadlock its
// allocator.

#include "sys/bio.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/lockmgr.h"
#include "sys/mount.h"
#include "sys/vnode_if.h"
#include "sys/namei.h"
#include "sys/uio.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/swap_syscalls.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "fs/devfs/devfs.h"
#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "vm/swap_pager.h"

namespace kernel {

namespace {

// Turns a path from user space into a swap device, and takes such a device away again. swapon and
// swapoff check privilege, pass a one-at-a-time gate, look up the vnode and hand over to a back
// end. For a disk, the consumer is opened and closed by handlers run through g_waitfor_event while
// the caller sleeps. The consumer is kept in sw_id, which the strategy routine uses for transfers
// and the orphan callback clears. sw_dev_mtx guards the device list and the gate flag.
int swdev_syscall_active;
g_geom *swap_geom;

void swapgeom_orphan(g_consumer *cp);

g_class g_swap_class = {
	.name = "SWAP",
	.version = G_VERSION,
	.orphan = swapgeom_orphan,
};

void swapgeom_close(thread *td, swap_device *sp);

// The record stays on the list; with its handle null, later transfers fail with ENXIO in
// swapgeom_strategy.
void
swapgeom_orphan(g_consumer *cp)
{
	mtx_guard g(&sw_dev_mtx);
	for (swap_device *sp = swtailq.first(); sp != nullptr; sp = swdevt_list::next(sp))
		if (sp->sw_id == cp)
			sp->sw_id = nullptr;
}

// An asynchronous transfer's end, in the storage completion thread.
void
swapgeom_done(bio *bp2)
{
	auto *bp = static_cast<buf *>(bp2->bio_caller2);
	bp->b_ioflags = bp2->bio_flags;
	if (bp2->bio_error != 0)
		bp->b_ioflags |= BIO_ERROR;
	// Bytes not moved: a 16384-byte request that completed 12288 leaves 4096.
	bp->b_resid = long(bp->b_bcount) - long(bp2->bio_completed);
	bp->b_error = bp2->bio_error;
	g_destroy_bio(bp2);
	// Must come last: the buffer's completion routine may release it, so bp is not touched
	// afterwards.
	bufdone(bp);
}

// A buffer with a completion routine is only started; otherwise the
// transfer is waited for.
int
swapgeom_strategy(swap_device *sp, int cmd, daddr_t blk, buf *b)
{
	auto *cp = static_cast<g_consumer *>(sp->sw_id);
	if (cp == nullptr)
		return ENXIO;
	// g_new_bio does not sleep and can fail; g_alloc_bio then sleeps until a bio is available.
	bio *bp = g_new_bio();
	if (bp == nullptr)
		bp = g_alloc_bio();
	bp->bio_cmd = static_cast<uint8_t>(cmd);
	bp->bio_done = nullptr;
	// blk counts pages from the start of the device: with 4096-byte pages, block 3 begins at byte
	// 12288.
	bp->bio_offset = off_t(blk) * PAGE_SIZE;
	bp->bio_length = off_t(b->b_npages) * PAGE_SIZE;
	bp->bio_data = b->b_data;
	if (b->b_iodone != nullptr) {
		// Set before the request is issued, since the completion may run before g_io_request
		// returns.
		bp->bio_done = swapgeom_done;
		bp->bio_caller2 = b;
		g_io_request(bp, cp);
		return 0;
	}
	g_io_request(bp, cp);
	int error = biowait(bp, "swapio");
	g_destroy_bio(bp);
	return error;
}

// Carries the arguments to the event handler and its result back. It can live on swapongeom's
// stack because g_waitfor_event waits for the handler.
struct swapon_ev {
	cdev *dev;
	vnode *vp;
	int error;
};

void
swapongeom_ev(void *arg, int)
{
	auto *ev = static_cast<swapon_ev *>(arg);
	g_provider *pp = g_dev_getprovider(ev->dev);
	if (pp == nullptr) {
		ev->error = ENODEV;
		return;
	}
	{
		// Compares providers, not vnodes, so a second name for the same disk is also refused. The
		// strategy test must precede the use of cp, as another back end's sw_id is not a consumer.
		mtx_guard g(&sw_dev_mtx);
		for (swap_device *sp = swtailq.first(); sp != nullptr; sp = swdevt_list::next(sp)) {
			auto *cp = static_cast<g_consumer *>(sp->sw_id);
			if (sp->sw_strategy == swapgeom_strategy && cp != nullptr &&
			    cp->provider == pp) {
				ev->error = EBUSY;
				return;
			}
		}
	}
	if (swap_geom == nullptr)
		swap_geom = g_new_geomf(&g_swap_class, "swap");
	g_consumer *cp = g_new_consumer(swap_geom);
	int error = g_attach(cp, pp);
	if (error == 0) {
		error = g_access(cp, 1, 1, 0);
		if (error != 0)
			g_detach(cp);
	}
	if (error != 0) {
		g_destroy_consumer(cp);
		ev->error = error;
		return;
	}
	uint64_t nblks = uint64_t(pp->mediasize / DEV_BSIZE);
	ev->error = swaponsomething(ev->vp, cp, nblks, swapgeom_strategy, swapgeom_close,
	    uint32_t(dev2udev(ev->dev)));
	// Undone in reverse order: the access counts must be dropped before the detach, and the detach
	// must precede the destroy.
	if (ev->error != 0) {
		(void)g_access(cp, -1, -1, 0);
		g_detach(cp);
		g_destroy_consumer(cp);
	}
}

void
swapgeom_close_ev(void *arg, int)
{
	auto *cp = static_cast<g_consumer *>(arg);
	(void)g_access(cp, -1, -1, 0);
	g_detach(cp);
	g_destroy_consumer(cp);
}

// Closes the disk (a provider that went away left no consumer) and drops
// the reference swap-on kept.
void
swapgeom_close(thread *, swap_device *sp)
{
	if (sp->sw_id != nullptr)
		(void)g_waitfor_event(swapgeom_close_ev, sp->sw_id, M_WAITOK, nullptr);
	vrele(sp->sw_vp);
}

int
swapongeom(vnode *vp)
{
	swapon_ev ev{vp->v_rdev, vp, 0};
	int error = g_waitfor_event(swapongeom_ev, &ev, M_WAITOK, nullptr);
	return error != 0 ? error : ev.error;
}

void
serialise_begin(const char *wmesg)
{
	mtx_guard g(&sw_dev_mtx);
	// Rechecked after each sleep, since another caller may have taken the gate first. A flag is
	// used because the work behind it sleeps, which a held mutex does not allow.
	while (swdev_syscall_active)
		(void)msleep(&swdev_syscall_active, &sw_dev_mtx, PUSER - 1, wmesg, 0);
	swdev_syscall_active = 1;
}

void
serialise_end()
{
	mtx_guard g(&sw_dev_mtx);
	swdev_syscall_active = 0;
	wakeup_one(&swdev_syscall_active);
}

// The vnode the user's path names, referenced and unlocked.
int
lookup_swap_name(thread *td, user_ptr<const char> name, vnode **vpp)
{
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, name, td);
	int error = namei(&nd);
	if (error != 0)
		return error;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	*vpp = nd.ni_vp;
	return 0;
}

} // namespace

int
swapon(thread *td, swapon_args *uap)
{
	int error = suser(td);
	if (error != 0)
		return error;
	serialise_begin("swpon");
	vnode *vp = nullptr;
	if (swap_zone == nullptr)
		error = ENOMEM;
	else
		error = lookup_swap_name(td, uap->name, &vp);
	if (error == 0) {
		// vn_isdisk also sets error, and that value is returned for a vnode neither branch
		// accepts.
		if (vn_isdisk(vp, &error)) {
			error = swapongeom(vp);
		} else if (vp->v_type == VREG && vp->v_mount != nullptr &&
		    (vp->v_mount->mnt_vfc->vfc_flags & VFCF_NETWORK) != 0) {
			vattr attr;
			(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
			error = VOP_GETATTR(vp, &attr, td->td_ucred, td);
			(void)VOP_UNLOCK(vp, 0, td);
			if (error == 0)
				error = swaponvp(td, vp, attr.va_size / DEV_BSIZE);
		}
		// On success the lookup's reference is kept for the device and dropped by its close
		// routine.
		if (error != 0)
			vrele(vp);
	}
	serialise_end();
	return error;
}

int
swapoff(thread *td, swapoff_args *uap)
{
	int error = suser(td);
	if (error != 0)
		return error;
	serialise_begin("swpoff");
	vnode *vp = nullptr;
	error = lookup_swap_name(td, uap->name, &vp);
	if (error == 0) {
		swap_device *found = nullptr;
		{
			// found is used after the mutex is dropped; the gate keeps another swapoff from
			// removing it meanwhile.
			mtx_guard g(&sw_dev_mtx);
			for (swap_device *sp = swtailq.first(); sp != nullptr; sp = swdevt_list::next(sp))
				if (sp->sw_vp == vp)
					found = sp;
		}
		error = found == nullptr ? EINVAL : swap_dev_remove(td, found);
		vrele(vp);
	}
	serialise_end();
	return error;
}

DECLARE_GEOM_CLASS(g_swap_class, g_swap);

} // namespace kernel
