// The vnode recycler: the kernel process "vnlru" trims the free list to
// its target and, while the vnode population is too high, reclaims idle
// vnodes mount by mount, a tenth of each mount's vnodes per round.
//
// Lock order: mount-list mutex before a mount interlock; a vnode interlock
// is only tried under the mount interlock or the free-list mutex.

#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/shutdown.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vfs_giant.h"
#include "sys/vmmeter.h"
#include "sys/vnode.h"
#include "sys/vnode_syncer.h"
#include "vm/vm_object.h"

namespace kernel {

proc *vnlruproc;
int vnlru_nowhere;
SYSCTL_INT(_debug, OID_AUTO, vnlru_nowhere, CTLFLAG_RW, &vnlru_nowhere, 0,
    "Number of times the vnlru process ran without success");

extern mtx vnode_free_list_mtx;

namespace {

int
resident_pages(vnode *vp)
{
	auto *obj = static_cast<vm_object *>(vp->v_bufobj.bo_object);
	return obj != nullptr ? obj->resident_page_count : 0;
}

// Whether vp must stay: in use, the directory of cached names, or holding
// more resident pages than trigger. Interlock held.
bool
keep_vnode(vnode *vp, int trigger)
{
	return vp->v_usecount != 0 || vp->v_cache_src != nullptr ||
	    resident_pages(vp) > trigger;
}

} // namespace

int
vtryrecycle(vnode *vp)
{
	thread *td = curthread;
	if (VOP_LOCK(vp, LK_EXCLUSIVE | LK_NOWAIT, td) != 0)
		return EWOULDBLOCK;
	mount *vnmp;
	if (vn_start_write(vp, &vnmp, V_NOWAIT) != 0) {
		(void)VOP_UNLOCK(vp, 0, td);
		return EBUSY;
	}
	mtx_lock(&vp->v_interlock);
	if (vp->v_usecount != 0) {
		(void)VOP_UNLOCK(vp, LK_INTERLOCK, td);
		vn_finished_write(vnmp);
		return EBUSY;
	}
	if ((vp->v_iflag & VI_DOOMED) == 0)
		vgonel(vp);
	(void)VOP_UNLOCK(vp, LK_INTERLOCK, td);
	vn_finished_write(vnmp);
	return 0;
}

int
vlrureclaim(mount *mp)
{
	thread *td = curthread;
	int usevnodes = desiredvnodes > 0 ? desiredvnodes : 1;
	int trigger = int(cnt.v_page_count * 2 / u_int(usevnodes));
	int done = 0;
	mount *wmp = mp;
	(void)vn_start_write(nullptr, &wmp, V_WAIT);
	mtx_lock(&mp->mnt_mtx);
	int count = mp->mnt_nvnodelistsize / 10 + 1;
	while (count != 0) {
		vnode *vp = mntlist(mp)->first();
		while (vp != nullptr && vp->v_type == VMARKER)
			vp = mnt_vnode_list::next(vp);
		if (vp == nullptr)
			break;
		mntlist(mp)->remove(vp);
		mntlist(mp)->insert_tail(vp);
		--count;
		bool mnt_locked = true;
		if (mtx_trylock(&vp->v_interlock)) {
			if (keep_vnode(vp, trigger) || (vp->v_iflag & VI_DOOMED)) {
				mtx_unlock(&vp->v_interlock);
			} else {
				mtx_unlock(&mp->mnt_mtx);
				mnt_locked = false;
				vholdl(vp);
				if (VOP_LOCK(vp, LK_INTERLOCK | LK_EXCLUSIVE | LK_NOWAIT, td) != 0) {
					vdrop(vp);
				} else {
					mtx_lock(&vp->v_interlock);
					if (keep_vnode(vp, trigger)) {
						// Someone took it meanwhile; the hold goes too.
						(void)VOP_UNLOCK(vp, LK_INTERLOCK, td);
						vdrop(vp);
					} else {
						vgonel(vp);
						(void)VOP_UNLOCK(vp, 0, td);
						vdropl(vp);
						done++;
					}
				}
			}
		}
		if (count % 256 == 0) {
			if (mnt_locked)
				mtx_unlock(&mp->mnt_mtx);
			uio_yield();
			mnt_locked = false;
		}
		if (!mnt_locked)
			mtx_lock(&mp->mnt_mtx);
	}
	mtx_unlock(&mp->mnt_mtx);
	vn_finished_write(wmp);
	return done;
}

void
vnlru_proc(void *)
{
	thread *td = curthread;
	proc *p = vnlruproc;
	mtx_lock(&Giant);
	(void)EVENTHANDLER_REGISTER(shutdown_pre_sync, kproc_shutdown, static_cast<void *>(p), 0);
	for (;;) {
		kthread_suspend_check(p);
		mtx_lock(&vnode_free_list_mtx);
		if (freevnodes > wantfreevnodes)
			vnlru_free(int(freevnodes - wantfreevnodes));
		if (numvnodes <= u_long(desiredvnodes) * 9 / 10) {
			vnlruproc_sig = 0;
			wakeup(&vnlruproc_sig);
			(void)msleep(p, &vnode_free_list_mtx, PRIBIO | PDROP, "vlruwt", hz);
			continue;
		}
		mtx_unlock(&vnode_free_list_mtx);
		int done = 0;
		mtx_lock(&mountlist_mtx);
		mount *nmp;
		for (mount *mp = mountlist.first(); mp != nullptr; mp = nmp) {
			if (vfs_busy(mp, LK_NOWAIT, &mountlist_mtx, td) != 0) {
				nmp = decltype(mountlist)::next(mp);
				continue;
			}
			// A mount that runs without Giant is worked on without it.
			bool dropped = false;
			if (mpsafe_vfs != 0 && (mp->mnt_kern_flag & MNTK_MPSAFE) &&
			    mtx_owned(&Giant)) {
				mtx_unlock(&Giant);
				dropped = true;
			}
			done += vlrureclaim(mp);
			if (dropped)
				mtx_lock(&Giant);
			mtx_lock(&mountlist_mtx);
			nmp = decltype(mountlist)::next(mp);
			vfs_unbusy(mp, td);
		}
		mtx_unlock(&mountlist_mtx);
		if (done == 0) {
			vnlru_nowhere++;
			(void)tsleep(p, 104, "vlrup", hz * 3);
		} else {
			uio_yield();
		}
	}
}

namespace {
const kproc_desc vnlru_kp = {"vnlru", vnlru_proc, &vnlruproc};
} // namespace
SYSINIT(vnlru, SI_SUB_KTHREAD_UPDATE, SI_ORDER_FIRST, kproc_start, &vnlru_kp);

} // namespace kernel
