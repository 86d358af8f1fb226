// Soft-updates resource control: a thread that makes records while too
// many exist helps with the work list or waits for the flush process to
// clean up, woken by a timer at most one waiter per period.

#include "sys/callout.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"

namespace kernel {

// Holds back threads that make soft-updates records and pushes existing records out to disk.
// request_cleanup sleeps on proc_waiting until pause_timer, armed by a waiter when no timer is
// pending, releases it; proc_waiting, timer_pending and stat_countp are shared under lk.
// clear_remove and clear_inodedeps are entered with lk held, pick a record from a hash table and
// sync its inode with lk dropped, so pointers taken earlier may be stale afterwards. The remaining
// functions lock or drain buffers, count roll-backs, free space on demand and check whether a
// mount is quiet enough to suspend.
int proc_waiting;
namespace {
callout_handle handle;
bool timer_pending;
int *stat_countp;
// Next bucket to scan, kept between calls so that successive calls move through the table instead
// of starting over at bucket 0.
int inodedep_rotor, pagedep_rotor;

int
timer_period()
{
	return tickdelay > 2 ? tickdelay : 2;
}

void
pause_timer(void *)
{
	mtx_guard g(&lk);
	*stat_countp += 1;
	wakeup_one(&proc_waiting);
	// The woken thread takes itself off proc_waiting only after it gets lk back, so it still
	// counts here. A lone waiter thus causes one more tick, which finds 0 and clears
	// timer_pending.
	if (proc_waiting > 0)
		handle = timeout(pause_timer, nullptr, timer_period());
	else
		timer_pending = false;
}

} // namespace

// Returns 1 when the thread helped or slept, 0 when it went straight on. The sleep gives up lk, so
// after a 1 the caller must look up again whatever it had found under lk.
int
request_cleanup(mount *mp, int resource)
{
	kassert(mtx_owned(&lk));
	thread *td = curthread;
	if (td->td_pflags & (THREAD_IN_SOFTDEP | THREAD_NO_WRITE_THROTTLE))
		return 0;
	// With plenty of work queued the thread helps instead of waiting.
	if (VFSTOSD(mp)->sd_on_worklist > max_softdeps / 10) {
		// Keeps a nested request_cleanup on this thread from helping or sleeping again while it
		// handles a work item.
		td->td_pflags |= THREAD_IN_SOFTDEP;
		(void)process_worklist_item(mp, LK_NOWAIT);
		(void)process_worklist_item(mp, LK_NOWAIT);
		td->td_pflags &= ~THREAD_IN_SOFTDEP;
		stat_worklist_push += 2;
		return 1;
	}
	// CLEAN_REMOVALS_WAIT goes on to sleep in any case, so the loop in softdep_request_cleanup
	// does not come straight back here.
	if (softdep_speedup() != 0 && resource != CLEAN_REMOVALS_WAIT)
		return 0;
	switch (resource) {
	case CLEAN_INODES:
		stat_ino_limit_push += 1;
		req_clear_inodedeps += 1;
		stat_countp = &stat_ino_limit_hit;
		break;
	case CLEAN_REMOVALS:
	case CLEAN_REMOVALS_WAIT:
		stat_blk_limit_push += 1;
		req_clear_remove += 1;
		stat_countp = &stat_blk_limit_hit;
		break;
	default:
		panic("request_cleanup: unknown type");
	}
	proc_waiting += 1;
	if (!timer_pending) {
		timer_pending = true;
		handle = timeout(pause_timer, nullptr, timer_period());
	}
	(void)msleep(&proc_waiting, &lk, 104, "softupdate", 0);
	proc_waiting -= 1;
	return 1;
}

namespace {

// Synchronises one inode of mp with lk dropped: 0, or the error after the
// report; lk is held again on return either way.
int
sync_inode_unlocked(mount *mp, uint32_t ino, int waitfor, const char *what,
    const char *fsync_what, thread *td)
{
	vnode *vp;
	int error = ffs_vget(mp, ino, LK_EXCLUSIVE, &vp);
	if (error != 0) {
		printf("%s: vget: error %d\n", what, error);
		return error;
	}
	error = VOP_FSYNC(vp, waitfor, td);
	if (error == 0 && waitfor != MNT_WAIT) {
		mtx_lock(&vp->v_interlock);
		(void)bufobj_wwait(&vp->v_bufobj, 0, 0);
		mtx_unlock(&vp->v_interlock);
	}
	if (error != 0)
		printf("%s: %s: error %d\n", what, fsync_what, error);
	vput(vp);
	return error;
}

} // namespace

void
clear_remove(thread *td)
{
	kassert(mtx_owned(&lk));
	// pagedep_hash is the highest index: with 3 there are 4 buckets, the rotor goes from 3 to 0,
	// and each is looked at once at most.
	for (u_long cnt = 0; cnt <= pagedep_hash; cnt++) {
		hash_head *bucket = &pagedep_hashtbl[pagedep_rotor++];
		if (u_long(pagedep_rotor) > pagedep_hash)
			pagedep_rotor = 0;
		for (auto *p = static_cast<pagedep *>(bucket->lh_first); p != nullptr;
		     p = p->pd_hash.le_next) {
			if (p->pd_dirremhd == nullptr)
				continue;
			mount *mp = p->pd_list.wk_mp;
			uint32_t ino = p->pd_ino;
			mount *wmp = mp;
			if (vn_start_write(nullptr, &wmp, V_NOWAIT) != 0)
				continue;
			mtx_unlock(&lk);
			(void)sync_inode_unlocked(mp, ino, MNT_NOWAIT, "clear_remove", "fsync", td);
			vn_finished_write(wmp);
			mtx_lock(&lk);
			// The chain may have changed while lk was dropped, so p cannot be followed further;
			// one directory is synced per call.
			return;
		}
	}
}

void
clear_inodedeps(thread *td)
{
	kassert(mtx_owned(&lk));
	inodedep *first_dep = nullptr;
	for (u_long cnt = 0; cnt <= inodedep_hash && first_dep == nullptr; cnt++) {
		hash_head *bucket = &inodedep_hashtbl[inodedep_rotor++];
		if (u_long(inodedep_rotor) > inodedep_hash)
			inodedep_rotor = 0;
		first_dep = static_cast<inodedep *>(bucket->lh_first);
	}
	if (first_dep == nullptr)
		return;
	// The whole inode block goes out with its last inode's waiting sync.
	mount *mp = first_dep->id_list.wk_mp;
	superblock *fs = first_dep->id_fs;
	uint32_t ipb = uint32_t(fs->fs_inodes_per_block);
	// With 64 inodes to a block, inode 130 gives firstino 128 and the range 128 to 191.
	uint32_t firstino = first_dep->id_ino - first_dep->id_ino % ipb;
	uint32_t lastino = firstino;
	inodedep *dep;
	for (uint32_t ino = firstino + ipb - 1; ino > firstino; ino--)
		if (inodedep_lookup(mp, ino, 0, &dep) != 0) {
			lastino = ino;
			break;
		}
	for (uint32_t ino = firstino; ino <= lastino; ino++) {
		if (inodedep_lookup(mp, ino, 0, &dep) == 0)
			continue;
		mount *wmp = mp;
		if (vn_start_write(nullptr, &wmp, V_NOWAIT) != 0)
			continue;
		mtx_unlock(&lk);
		int error = ino == lastino ?
		    sync_inode_unlocked(mp, ino, MNT_WAIT, "clear_inodedeps", "fsync1", td) :
		    sync_inode_unlocked(mp, ino, MNT_NOWAIT, "clear_inodedeps", "fsync2", td);
		vn_finished_write(wmp);
		mtx_lock(&lk);
		if (error != 0)
			return;
	}
}

} // namespace kernel

namespace kernel {

// Returns the buffer locked and off its free queue only if it is dirty with no background write.
// Null means not available or possibly changed: a waiting caller must search again. mtxp is held
// on return either way, though it may have been dropped meanwhile.
buf *
getdirtybuf(buf *bp, mtx *mtxp, int waitfor)
{
	kassert(mtx_owned(mtxp));
	if (BUF_LOCK(bp, LK_EXCLUSIVE | LK_NOWAIT, nullptr) != 0) {
		if (waitfor != MNT_WAIT)
			return nullptr;
		// The state may change while we sleep: the lock is only waited
		// for, then given back and the caller looks again.
		int error = BUF_LOCK(bp, LK_EXCLUSIVE | LK_SLEEPFAIL, mtxp);
		if (error != ENOLCK) {
			if (error != 0)
				panic("getdirtybuf: inconsistent lock: %d", error);
			BUF_UNLOCK(bp);
		}
		mtx_lock(mtxp);
		return nullptr;
	}
	if (bp->b_vflags & BV_BKGRDINPROG) {
		bufobj *bo = bp->b_bufobj;
		// The background write's completion wakes sleepers on the buffer.
		if (mtxp == &lk && waitfor == MNT_WAIT) {
			mtx_unlock(&lk);
			mtx_lock(bo->bo_mtx);
			BUF_UNLOCK(bp);
			// Tested again under bo_mtx: the write may have ended during the change of mutex, and
			// its wakeup would be missed.
			if (bp->b_vflags & BV_BKGRDINPROG) {
				bp->b_vflags |= BV_BKGRDWAIT;
				(void)msleep(bp, bo->bo_mtx, 76, "getbuf", 0);
			}
			mtx_unlock(bo->bo_mtx);
			mtx_lock(&lk);
			return nullptr;
		}
		BUF_UNLOCK(bp);
		if (waitfor != MNT_WAIT)
			return nullptr;
		bp->b_vflags |= BV_BKGRDWAIT;
		(void)msleep(bp, mtxp, 76, "getbuf", 0);
		return nullptr;
	}
	if ((bp->b_flags & B_DELWRI) == 0) {
		BUF_UNLOCK(bp);
		return nullptr;
	}
	bremfree(bp);
	return bp;
}

void
drain_output(vnode *vp)
{
	bufobj *bo = &vp->v_bufobj;
	kassert(mtx_owned(bo->bo_mtx));
	while (bo->bo_numoutput != 0) {
		bo->bo_flag |= BO_WWAIT;
		(void)msleep(&bo->bo_numoutput, bo->bo_mtx, 77, "drainvp", 0);
	}
}

} // namespace kernel

namespace kernel {

// With wantcount 0 the count stops at the first record that needs a roll-back, so only zero or
// nonzero means anything. An inodedep alone can add 3: one for its own state and one for each of
// its two update queues.
int
softdep_count_dependencies(buf *bp, int wantcount)
{
	// Called for any buffer: one without records needs no roll-back.
	if (bp->b_dep == nullptr)
		return 0;
	int retval = 0;
	mtx_guard g(&lk);
	for (auto *wk = static_cast<worklist *>(bp->b_dep); wk != nullptr; wk = wk->wk_next) {
		switch (wk->wk_type) {
		case D_INODEDEP: {
			auto *id = reinterpret_cast<inodedep *>(wk);
			if ((wk->wk_state & DEPS_WRITTEN) == 0)
				retval += 1;
			if (id->id_inoupdt.tqh_first != nullptr)
				retval += 1;
			if (id->id_extupdt.tqh_first != nullptr)
				retval += 1;
			break;
		}
		case D_INDIRDEP:
			for (allocindir *aip = reinterpret_cast<indirdep *>(wk)->ir_deplisthd;
			     aip != nullptr; aip = aip->ai_next.le_next)
				retval += 1;
			break;
		case D_PAGEDEP:
			for (diradd *head : reinterpret_cast<pagedep *>(wk)->pd_diraddhd)
				for (diradd *da = head; da != nullptr; da = da->da_pdlist.le_next)
					retval += 1;
			break;
		case D_BMSAFEMAP:
		case D_ALLOCDIRECT:
		case D_ALLOCINDIR:
		case D_MKDIR:
			break;
		default:
			panic("softdep_check_for_rollback: Unexpected type %s", TYPENAME(wk->wk_type));
		}
		if (retval != 0 && !wantcount)
			return retval;
	}
	return retval;
}

} // namespace kernel

namespace kernel {

int
softdep_slowdown(vnode *vp)
{
	mtx_guard g(&lk);
	int hard = max_softdeps * 11 / 10;
	int held = VFSTOSD(vp->v_mount)->sd_indirdeps_held;
	// With max_softdeps at 1000, hard is 1100: slowing starts at 550 removals or 1100 inode
	// records.
	if (num_dirrem < hard / 2 && num_inodedep < hard && held < maxindirdeps)
		return 0;
	// Held indirect blocks go only when the flush process and syncer run.
	if (held >= maxindirdeps)
		(void)softdep_speedup();
	stat_sync_limit_hit += 1;
	return 1;
}

// Entered and left with ufsm_lock held. Returns 1 once nothing is pending or enough is free, 0 on
// a failed inode write or past the deadline.
int
softdep_request_cleanup(superblock *fs, vnode *vp)
{
	ufsmount *ump = VTOI(vp)->i_mount_rec;
	mount *mp = vp->v_mount;
	kassert(mtx_owned(&ump->ufsm_lock));
	// With 100 blocks free and a summary size of 7, the loop below ends at 108 free blocks.
	int64_t needed = fs->fs_totals.cs_nbfree + fs->fs_cluster_summary_size;
	// The tunable counts seconds here, not ticks.
	int32_t deadline = time_second + tickdelay;
	// The inode's own write lets its freed blocks' records go.
	if ((curthread->td_pflags & THREAD_COW_ACTIVE) == 0) {
		mtx_unlock(&ump->ufsm_lock);
		int error = ffs_update(vp, 1);
		mtx_lock(&ump->ufsm_lock);
		if (error != 0)
			return 0;
	}
	while (fs->fs_pending_blocks > 0 && fs->fs_totals.cs_nbfree <= needed) {
		if (time_second > deadline)
			return 0;
		mtx_unlock(&ump->ufsm_lock);
		mtx_lock(&lk);
		if (VFSTOSD(mp)->sd_on_worklist > 0 && process_worklist_item(mp, LK_NOWAIT) != -1)
			stat_worklist_push += 1;
		else
			(void)request_cleanup(mp, CLEAN_REMOVALS_WAIT);
		mtx_unlock(&lk);
		mtx_lock(&ump->ufsm_lock);
	}
	return 1;
}

// Entered with bo_mtx held; returns with bo_mtx and lk released but mnt_mtx still held, which the
// caller must release. The result is 0 if the mount is quiet, else EAGAIN.
int
softdep_check_suspend(mount *mp, vnode *devvp, int softdep_deps, int softdep_accdeps,
    int secondary_writes, int secondary_accwrites)
{
	bufobj *bo = &devvp->v_bufobj;
	kassert(mtx_owned(bo->bo_mtx));
	// Three locks, never waiting for one while holding another.
	for (;;) {
		// Locking lk and at once unlocking it waits until it is free with bo_mtx dropped; the
		// trylocks then begin again.
		if (!mtx_trylock(&lk)) {
			mtx_unlock(bo->bo_mtx);
			mtx_lock(&lk);
			mtx_unlock(&lk);
			mtx_lock(bo->bo_mtx);
			continue;
		}
		if (!mtx_trylock(&mp->mnt_mtx)) {
			mtx_unlock(&lk);
			mtx_unlock(bo->bo_mtx);
			mtx_lock(&mp->mnt_mtx);
			mtx_unlock(&mp->mnt_mtx);
			mtx_lock(bo->bo_mtx);
			continue;
		}
		// PDROP leaves mnt_mtx released after the sleep, so the next round starts with only
		// bo_mtx.
		if (mp->mnt_secondary_writes != 0) {
			mtx_unlock(&lk);
			mtx_unlock(bo->bo_mtx);
			(void)msleep(&mp->mnt_secondary_writes, &mp->mnt_mtx, 159 | PDROP, "secwr", 0);
			mtx_lock(bo->bo_mtx);
			continue;
		}
		break;
	}
	softdep_mount_state *sd = VFSTOSD(mp);
	int error = 0;
	if (bo->bo_numoutput > 0 || bo->bo_dirty.bv_cnt > 0 || softdep_deps != 0 ||
	    sd->sd_deps != 0 || sd->sd_accdeps != softdep_accdeps || secondary_writes != 0 ||
	    mp->mnt_secondary_writes != 0 || mp->mnt_secondary_accwrites != secondary_accwrites)
		error = EAGAIN;
	mtx_unlock(&lk);
	mtx_unlock(bo->bo_mtx);
	return error;
}

void
softdep_get_depcounts(mount *mp, int *softdep_depsp, int *softdep_accdepsp)
{
	mtx_guard g(&lk);
	*softdep_depsp = VFSTOSD(mp)->sd_deps;
	*softdep_accdepsp = VFSTOSD(mp)->sd_accdeps;
}

} // namespace kernel
