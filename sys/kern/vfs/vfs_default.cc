// The default vnode operation vector at the end of every chain, the small
// standard operations file systems put in their own vectors, and the
// standard file-system operations the registry fills empty slots with.

#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/uio.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode.h"

#include "vm/vnode_pager.h"

namespace kernel {

// Operation functions get one untyped pointer, cast it to their operation's argument structure,
// and answer with an errno value, an event mask or a lock state. default_vnodeops gathers the
// fallbacks; vop_stdpathconf, vop_stdpoll and vop_stdfsync are not in it, so a file system has to
// name those in its own vector. The vfs_std functions do the same for mounts and are installed by
// vfs_register. On a sync, vfs_stdsync walks a mount's vnodes and calls VOP_FSYNC on the dirty
// ones, which vop_stdfsync can serve by writing out one vnode's buffers.
int vop_eopnotsupp(void *) { return EOPNOTSUPP; }
int vop_ebadf(void *) { return EBADF; }
int vop_enotty(void *) { return ENOTTY; }
int vop_einval(void *) { return EINVAL; }
int vop_null(void *) { return 0; }

int
vop_panic(void *ap)
{
	// Relies on each argument structure starting with the pointer to its operation's descriptor,
	// so the name can be read without knowing the operation.
	auto *desc = *static_cast<vnodeop_desc **>(ap);
	panic("filesystem goof: vop_panic[%s]", desc->vdesc_name);
}

int
vop_nolookup(void *ap)
{
	*static_cast<vop_lookup_args *>(ap)->a_vpp = nullptr;
	return ENOTDIR;
}

int
vop_nostrategy(void *ap)
{
	auto *a = static_cast<vop_strategy_args *>(ap);
	printf("No strategy for buffer at %p\n", static_cast<void *>(a->a_bp));
	vn_printf(a->a_vp, "vnode ");
	a->a_bp->b_ioflags |= BIO_ERROR;
	a->a_bp->b_error = EOPNOTSUPP;
	// The error is stored before bufdone completes the buffer, because a waiter learns the outcome
	// from the buffer; without the completion it would keep waiting.
	bufdone(a->a_bp);
	return EOPNOTSUPP;
}

int
vop_stdpathconf(void *ap)
{
	auto *a = static_cast<vop_pathconf_args *>(ap);
	switch (a->a_name) {
	case 1: *a->a_retval = 32767; return 0;	// link max
	case 2: case 3: case 9: *a->a_retval = 255; return 0;	// max canon, max input, vdisable
	case 6: *a->a_retval = 512; return 0;	// pipe buffer
	case 7: *a->a_retval = 1; return 0;	// chown restricted
	default: return EINVAL;
	}
}

int
vop_stdlock(void *ap)
{
	auto *a = static_cast<vop_lock_args *>(ap);
	vnode *vp = a->a_vp;
	return lockmgr(vp->v_vnlock, u_int(a->a_flags), &vp->v_interlock, a->a_td);
}

int
vop_stdunlock(void *ap)
{
	auto *a = static_cast<vop_unlock_args *>(ap);
	vnode *vp = a->a_vp;
	// LK_RELEASE is added here, so callers can pass 0 as the flags.
	return lockmgr(vp->v_vnlock, u_int(a->a_flags) | LK_RELEASE, &vp->v_interlock, a->a_td);
}

int
vop_stdislocked(void *ap)
{
	auto *a = static_cast<vop_islocked_args *>(ap);
	return lockstatus(a->a_vp->v_vnlock, a->a_td);
}

int
vop_nopoll(void *ap)
{
	auto *a = static_cast<vop_poll_args *>(ap);
	if (a->a_events & ~POLLSTANDARD)
		return POLLNVAL;
	return a->a_events & (POLLIN | POLLOUT | POLLRDNORM);
}

int
vop_stdpoll(void *ap)
{
	auto *a = static_cast<vop_poll_args *>(ap);
	if ((a->a_events & ~POLLSTANDARD) == 0)
		return a->a_events & (POLLIN | POLLOUT | POLLRDNORM);
	return vn_pollrecord(a->a_vp, a->a_td, a->a_events);
}

int
vop_stdgetwritemount(void *ap)
{
	auto *a = static_cast<vop_getwritemount_args *>(ap);
	*a->a_mpp = a->a_vp->v_mount;
	return 0;
}

// Scales a file block to device blocks: with an f_iosize of 16384 and a DEV_BSIZE of 512 the
// factor is 32, so block 3 becomes 96. Without a mount the result is 0. Null result pointers are
// skipped.
int
vop_stdbmap(void *ap)
{
	auto *a = static_cast<vop_bmap_args *>(ap);
	vnode *vp = a->a_vp;
	if (a->a_bop != nullptr)
		*a->a_bop = &vp->v_bufobj;
	if (a->a_bnp != nullptr) {
		int64_t iosize = vp->v_mount != nullptr ? int64_t(vp->v_mount->mnt_stat.f_iosize) : 0;
		*a->a_bnp = a->a_bn * (iosize / DEV_BSIZE);
	}
	if (a->a_runp != nullptr)
		*a->a_runp = 0;
	if (a->a_runb != nullptr)
		*a->a_runb = 0;
	return 0;
}

int
vop_stdfsync(void *ap)
{
	auto *a = static_cast<vop_fsync_args *>(ap);
	vnode *vp = a->a_vp;
	bufobj *bo = &vp->v_bufobj;
	int maxretry = 1000;
	mtx_lock(&vp->v_interlock);
loop1:
	for (buf *bp = bo->bo_dirty.bv_first; bp != nullptr; bp = bp->b_bonext) {
		bp->b_vflags &= ~BV_SCANNED;
		bp->b_error = 0;
	}
loop2:
	for (buf *bp = bo->bo_dirty.bv_first; bp != nullptr; bp = bp->b_bonext) {
		if (bp->b_vflags & BV_SCANNED)
			continue;
		// Marked before the lock attempt, so a buffer that is busy or dirtied again is passed over
		// for the rest of this pass and the restarts at loop2 come to an end.
		bp->b_vflags |= BV_SCANNED;
		if (BUF_LOCK(bp, LK_EXCLUSIVE | LK_NOWAIT, nullptr) != 0)
			continue;
		mtx_unlock(&vp->v_interlock);
		if ((bp->b_flags & B_DELWRI) == 0)
			panic("fsync: not dirty");
		if (bo->bo_object != nullptr && (bp->b_flags & B_CLUSTEROK)) {
			(void)vfs_bio_awrite(bp);
		} else {
			bremfree(bp);
			bawrite(bp);
		}
		mtx_lock(&vp->v_interlock);
		// v_interlock was dropped for the write, so the list may have changed and bp's link can't
		// be followed; the scan restarts at the head.
		goto loop2;
	}
	if (a->a_waitfor == MNT_WAIT) {
		(void)bufobj_wwait(bo, 0, 0);
		if (bo->bo_dirty.bv_cnt > 0) {
			bool errored = false;
			for (buf *bp = bo->bo_dirty.bv_first; bp != nullptr; bp = bp->b_bonext)
				if (bp->b_error != 0)
					errored = true;
			// Buffers that were busy or dirtied meanwhile get another pass, up to 1000 times; a
			// recorded write error ends the retries at once.
			if (!errored && --maxretry >= 0)
				goto loop1;
			mtx_unlock(&vp->v_interlock);
			vn_printf(vp, "fsync: giving up on dirty");
			return EAGAIN;
		}
	}
	mtx_unlock(&vp->v_interlock);
	return 0;
}

int
vop_stdgetpages(void *ap)
{
	auto *a = static_cast<vop_getpages_args *>(ap);
	return vnode_pager_generic_getpages(a->a_vp, a->a_m, a->a_count, a->a_reqpage);
}

int
vop_stdputpages(void *ap)
{
	auto *a = static_cast<vop_putpages_args *>(ap);
	return vnode_pager_generic_putpages(a->a_vp, a->a_m, a->a_count, a->a_sync,
	    a->a_rtvals);
}

int
vop_stdkqfilter(void *ap)
{
	auto *a = static_cast<vop_kqfilter_args *>(ap);
	return vfs_kqfilter(a->a_vp, a->a_kn);
}

constinit vnodeops default_vnodeops = [] {
	vnodeops v{};
	v.vop_default = nullptr;
	v.vop_bypass = vop_eopnotsupp;
	v.vop_islocked = vop_stdislocked;
	v.vop_lookup = vop_nolookup;
	v.vop_open = vop_null;
	v.vop_close = vop_null;
	v.vop_lease = vop_null;
	// Reports success without writing, so a file system with dirty buffers must supply its own
	// fsync or vop_stdfsync.
	v.vop_fsync = vop_null;
	v.vop_inactive = vop_null;
	v.vop_ioctl = vop_enotty;
	v.vop_poll = vop_nopoll;
	v.vop_kqfilter = vop_stdkqfilter;
	v.vop_revoke = vop_panic;
	v.vop_readlink = vop_einval;
	v.vop_pathconf = vop_einval;
	v.vop_advlock = vop_einval;
	v.vop_lock = vop_stdlock;
	v.vop_unlock = vop_stdunlock;
	v.vop_bmap = vop_stdbmap;
	v.vop_strategy = vop_nostrategy;
	v.vop_getwritemount = vop_stdgetwritemount;
	v.vop_getpages = vop_stdgetpages;
	v.vop_putpages = vop_stdputpages;
	return v;
}();

int vfs_stdroot(mount *, int, vnode **, thread *) { return EOPNOTSUPP; }
int vfs_stdstatfs(mount *, statfs *, thread *) { return EOPNOTSUPP; }
int vfs_stdvptofh(vnode *, void *) { return EOPNOTSUPP; }
int vfs_stdquotactl(mount *, int, uid_t, void *, thread *) { return EOPNOTSUPP; }
int vfs_stdvget(mount *, uint32_t, int, vnode **) { return EOPNOTSUPP; }
int vfs_stdfhtovp(mount *, void *, vnode **) { return EOPNOTSUPP; }
int vfs_stdsysctl(mount *, int, sysctl_req *) { return EOPNOTSUPP; }
// Fills an empty vfs_sync slot; a file system that wants its vnodes flushed must name vfs_stdsync
// itself.
int vfs_stdnosync(mount *, int, thread *) { return 0; }
int vfs_stdinit(vfsconf *) { return 0; }
int vfs_stduninit(vfsconf *) { return 0; }

// Has to unlock filename_vp even though it refuses, because extattrctl afterwards drops only the
// reference.
int
vfs_stdextattrctl(mount *, int, vnode *filename_vp, int, const char *, thread *td)
{
	if (filename_vp != nullptr)
		(void)VOP_UNLOCK(filename_vp, 0, td);
	return EOPNOTSUPP;
}

// Without MNT_WAIT, vnodes whose lock is busy are skipped and not reported. An fsync error doesn't
// stop the walk; the last one is returned at the end.
int
vfs_stdsync(mount *mp, int waitfor, thread *td)
{
	int lockreq = LK_EXCLUSIVE | LK_INTERLOCK;
	if (waitfor != MNT_WAIT)
		lockreq |= LK_NOWAIT;
	int allerror = 0;
	vnode *mvp;
	mtx_lock(&mp->mnt_mtx);
loop:
	for (vnode *vp = __mnt_vnode_first(&mvp, mp); vp != nullptr;
	    vp = __mnt_vnode_next(&mvp, mp)) {
		mtx_lock(&vp->v_interlock);
		if (vp->v_bufobj.bo_dirty.bv_cnt == 0) {
			mtx_unlock(&vp->v_interlock);
			continue;
		}
		// v_interlock stays held while the mount's mutex is released, so the vnode can't be
		// recycled in between; LK_INTERLOCK makes vget release it.
		mtx_unlock(&mp->mnt_mtx);
		int error = vget(vp, lockreq, td);
		if (error != 0) {
			mtx_lock(&mp->mnt_mtx);
			if (error == ENOENT) {
				// The vnode died while vget waited, so the walk starts over; its marker must go
				// first, as __mnt_vnode_first sets up a new one.
				__mnt_vnode_markerfree(&mvp, mp);
				goto loop;
			}
			continue;
		}
		error = VOP_FSYNC(vp, waitfor, td);
		if (error != 0)
			allerror = error;
		vput(vp);
		mtx_lock(&mp->mnt_mtx);
	}
	mtx_unlock(&mp->mnt_mtx);
	return allerror;
}

// Copies out one entry and, if the caller wants cookies, appends off to an array that grows by one
// element per call. An entry that doesn't fit is refused before anything moves. A failed copy
// frees the whole array and zeroes the count, so the caller has nothing left to release.
int
vfs_read_dirent(vop_readdir_args *ap, dirent *dp, u_long off)
{
	uio *uio = ap->a_uio;
	if (uio->uio_resid < dp->d_reclen)
		return ENAMETOOLONG;
	int error = uiomove(dp, dp->d_reclen, uio);
	bool cookies = ap->a_ncookies != nullptr && ap->a_cookies != nullptr;
	if (error != 0) {
		if (cookies) {
			if (*ap->a_cookies != nullptr)
				free(*ap->a_cookies, M_TEMP);
			*ap->a_cookies = nullptr;
			*ap->a_ncookies = 0;
		}
		return error;
	}
	if (cookies) {
		int n = *ap->a_ncookies;
		auto *grown = static_cast<u_long *>(realloc(*ap->a_cookies,
		    sizeof(u_long) * u_long(n + 1), M_TEMP, M_WAITOK | M_ZERO));
		grown[n] = off;
		*ap->a_cookies = grown;
		*ap->a_ncookies = n + 1;
	}
	return 0;
}

} // namespace kernel
