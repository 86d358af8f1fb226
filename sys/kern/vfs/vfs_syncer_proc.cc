// The syncer: the kernel process "syncer" turns the wheel of one-second
// slots once a second and flushes the buffer objects it finds there; each
// writable mount owns a syncer vnode on the wheel that syncs the whole
// mount when its slot comes round. At shutdown it empties the wheel, then
// runs four quick final rounds and suspends.
//
// Lock order: the syncer mutex before a vnode interlock only by try-lock;
// a caller of vn_syncer_add_to_worklist holds the buffer object's lock
// (the vnode interlock) and the function takes the syncer mutex.

#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/reboot.h"
#include "sys/shutdown.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "sys/vnode_syncer.h"

namespace kernel {

int syncer_maxdelay = SYNCER_MAXDELAY;
int syncer_state;	// SYNCER_RUNNING, SYNCER_SHUTTING_DOWN, SYNCER_FINAL_DELAY
proc *updateproc;
extern int syncer_wakeup_chan;

namespace {

int syncer_final_iter;
int sync_final_chan;	// the private channel of the shutdown rounds

// Spreading of the syncer vnodes over the wheel.
int spread_start, spread_incr, spread_next;

int
sync_fsync(void *v)
{
	auto *ap = static_cast<vop_fsync_args *>(v);
	vnode *syncvp = ap->a_vp;
	mount *mp = syncvp->v_mount;
	thread *td = ap->a_td;
	if (ap->a_waitfor != MNT_LAZY)
		return 0;
	mtx_lock(&syncvp->v_interlock);
	vn_syncer_add_to_worklist(&syncvp->v_bufobj, syncdelay);
	mtx_unlock(&syncvp->v_interlock);
	mtx_lock(&mountlist_mtx);
	if (vfs_busy(mp, LK_EXCLUSIVE | LK_NOWAIT, &mountlist_mtx, td) != 0) {
		mtx_unlock(&mountlist_mtx);
		return 0;
	}
	mount *wmp = mp;
	if (vn_start_write(nullptr, &wmp, V_NOWAIT) != 0) {
		vfs_unbusy(mp, td);
		return 0;
	}
	int asyncflag = mp->mnt_flag & MNT_ASYNC;
	mp->mnt_flag &= ~MNT_ASYNC;
	vfs_msync(mp, MNT_NOWAIT);
	int error = VFS_SYNC(mp, MNT_LAZY, td);
	if (asyncflag)
		mp->mnt_flag |= MNT_ASYNC;
	vn_finished_write(mp);
	vfs_unbusy(mp, td);
	return error;
}

// A syncer vnode is reclaimed as soon as its last use goes.
int
sync_inactive(void *v)
{
	vgone(static_cast<vop_inactive_args *>(v)->a_vp);
	return 0;
}

int
sync_reclaim(void *v)
{
	vnode *vp = static_cast<vop_reclaim_args *>(v)->a_vp;
	bufobj *bo = &vp->v_bufobj;
	mtx_lock(&vp->v_interlock);
	if (vp->v_mount != nullptr && vp->v_mount->mnt_syncer == vp)
		vp->v_mount->mnt_syncer = nullptr;
	{
		mtx_guard g(&sync_mtx);
		if (bo->bo_flag & BO_ONWORKLST) {
			synclist::remove(bo);
			syncer_worklist_len--;
			sync_vnode_count--;
			bo->bo_flag &= ~BO_ONWORKLST;
		}
	}
	mtx_unlock(&vp->v_interlock);
	return 0;
}

} // namespace

constinit vnodeops sync_vnodeops = [] {
	vnodeops v{};
	v.vop_bypass = vop_eopnotsupp;
	v.vop_close = vop_null;
	v.vop_fsync = sync_fsync;
	v.vop_inactive = sync_inactive;
	v.vop_reclaim = sync_reclaim;
	v.vop_lock = vop_stdlock;
	v.vop_unlock = vop_stdunlock;
	v.vop_islocked = vop_stdislocked;
	return v;
}();

int
vfs_allocate_syncvnode(mount *mp)
{
	vnode *vp;
	int error = getnewvnode("syncer", mp, &sync_vnodeops, &vp);
	if (error != 0) {
		mp->mnt_syncer = nullptr;
		return error;
	}
	vp->v_type = VNON;
	// Successive mounts fire at 16, 8, 24, 4, 12, 20, 28, 2, 6 ... seconds.
	spread_next += spread_incr;
	if (spread_next == 0 || spread_next > syncer_maxdelay) {
		spread_start /= 2;
		spread_incr /= 2;
		if (spread_start == 0) {
			spread_start = syncer_maxdelay / 2;
			spread_incr = syncer_maxdelay;
		}
		spread_next = spread_start;
	}
	mtx_lock(&vp->v_interlock);
	vn_syncer_add_to_worklist(&vp->v_bufobj, syncdelay > 0 ? spread_next % syncdelay : 0);
	{
		mtx_guard g(&sync_mtx);
		sync_vnode_count++;
	}
	mtx_unlock(&vp->v_interlock);
	mp->mnt_syncer = vp;
	return 0;
}

// Flushes one buffer object of the wheel; the syncer mutex is held on
// entry and return. 1 when it could not be synced now.
int
sync_vnode(bufobj *bo, thread *td)
{
	vnode *vp = bo->bo_vnode;
	if (vp == nullptr)
		vp = static_cast<vnode *>(bo->bo_private);
	if (VOP_ISLOCKED(vp, nullptr) != 0)
		return 1;
	if (!mtx_trylock(&vp->v_interlock))
		return 1;
	vholdl(vp);
	mtx_unlock(&sync_mtx);
	mtx_unlock(&vp->v_interlock);
	mount *mp;
	if (vn_start_write(vp, &mp, V_NOWAIT) != 0) {
		vdrop(vp);
		mtx_lock(&sync_mtx);
		return 1;
	}
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	(void)VOP_FSYNC(vp, MNT_LAZY, td);
	(void)VOP_UNLOCK(vp, 0, td);
	vn_finished_write(mp);
	mtx_lock(&vp->v_interlock);
	if (bo->bo_flag & BO_ONWORKLST) {
		// Still dirty (or a syncer vnode): come back after syncdelay.
		vn_syncer_add_to_worklist(bo, syncdelay);
	}
	vdropl(vp);
	mtx_lock(&sync_mtx);
	return 0;
}

void
sched_sync(void *)
{
	thread *td = curthread;
	mtx_lock(&Giant);
	int last_work_seen = 0;
	bool first_printf = true;
	syncer_state = SYNCER_RUNNING;
	int32_t starttime = time_uptime;
	td->td_pflags |= TDP_NORUNNINGBUF;
	(void)EVENTHANDLER_REGISTER(shutdown_pre_sync, syncer_shutdown,
	    static_cast<void *>(td->td_proc), 20000);
	mtx_lock(&sync_mtx);
	for (;;) {
		if (syncer_state == SYNCER_FINAL_DELAY && syncer_final_iter == 0) {
			mtx_unlock(&sync_mtx);
			kthread_suspend_check(td->td_proc);
			mtx_lock(&sync_mtx);
		}
		int net_worklist_len = syncer_worklist_len - sync_vnode_count;
		if (syncer_state != SYNCER_RUNNING && starttime != time_uptime) {
			if (first_printf) {
				printf("\nSyncing disks, vnodes remaining...");
				first_printf = false;
			}
			printf("%d ", net_worklist_len);
		}
		starttime = time_uptime;
		synclist *slp;
		// Empty slots are skipped while shutting down.
		do {
			slp = &syncer_workitem_pending[syncer_delayno];
			syncer_delayno += 1;
			if (syncer_delayno == syncer_maxdelay)
				syncer_delayno = 0;
			// An empty wheel has no slot left to visit: walking it a slot
			// per quarter second would only delay the halt by a turn.
			if (syncer_state == SYNCER_SHUTTING_DOWN && net_worklist_len == 0 &&
			    (last_work_seen == syncer_delayno || syncer_worklist_len == 0)) {
				syncer_state = SYNCER_FINAL_DELAY;
				syncer_final_iter = SYNCER_SHUTDOWN_SPEEDUP;
			}
		} while (syncer_state != SYNCER_RUNNING && slp->empty() && syncer_worklist_len > 0);
		if (net_worklist_len > 0 || syncer_state == SYNCER_RUNNING)
			last_work_seen = syncer_delayno;
		if (net_worklist_len > 0 && syncer_state == SYNCER_FINAL_DELAY)
			syncer_state = SYNCER_SHUTTING_DOWN;
		while (bufobj *bo = slp->first()) {
			if (sync_vnode(bo, td) == 1) {
				// Retried a second later.
				synclist::remove(bo);
				syncer_workitem_pending[syncer_delayno].insert_head(bo);
			}
		}
		if (syncer_state == SYNCER_FINAL_DELAY && syncer_final_iter > 0)
			syncer_final_iter--;
		if (rushjob > 0) {
			rushjob -= 1;
			continue;
		}
		if (syncer_state != SYNCER_RUNNING) {
			(void)msleep(&sync_final_chan, &sync_mtx, 104, "syncfnl",
			    hz / SYNCER_SHUTDOWN_SPEEDUP > 0 ? hz / SYNCER_SHUTDOWN_SPEEDUP : 1);
		} else if (time_uptime == starttime) {
			// Until the next second, or a speed-up request.
			(void)msleep(&syncer_wakeup_chan, &sync_mtx, 104, "syncer", hz);
		}
	}
}

void
syncer_shutdown(void *arg, int howto)
{
	if (howto & RB_NOSYNC)
		return;
	wakeup(&syncer_wakeup_chan);
	{
		mtx_guard g(&sync_mtx);
		syncer_state = SYNCER_SHUTTING_DOWN;
		rushjob = 0;
	}
	kproc_shutdown(arg, howto);
}

namespace {
const kproc_desc up_kp = {"syncer", sched_sync, &updateproc};
} // namespace
SYSINIT(syncer, SI_SUB_KTHREAD_UPDATE, SI_ORDER_FIRST, kproc_start, &up_kp);

} // namespace kernel
