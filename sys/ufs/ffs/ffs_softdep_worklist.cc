// The soft-updates work list: items whose prerequisites are on disk wait
// here, in arrival order, until the flush process (or a thread asked to
// help) carries them out; and the drains that unmount and fsync use.

#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/vfs_giant.h"
#include "sys/vnode_syncer.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"

namespace kernel {

// Carries out deferred soft-updates work one item at a time. softdep_flush loops over the
// soft-updates mounts and gives each a pass of softdep_process_worklist, which calls
// process_worklist_item until the list is empty, nothing can be taken or the pass runs out of
// time. The lists, their counters and the request flags are guarded by lk, which is dropped while
// a handler runs, so list state must be read afresh afterwards. softdep_flushfiles drains a
// mount's list first and only then lets softdep_waitidle wait for the remaining dependencies.
int req_pending, req_clear_inodedeps, req_clear_remove;
proc *softdepproc;
softdep_handlers softdep_work = {handle_workitem_remove, handle_workitem_freeblocks, handle_workitem_freefrag,
	handle_workitem_freefile};

// Entered and left with lk held, though it is dropped on the way. Returns 1 for an item carried
// out, or -1 when none could be taken.
int
process_worklist_item(mount *mp, int flags)
{
	kassert(mtx_owned(&lk));
	if (curthread->td_pflags & THREAD_COW_ACTIVE)
		return -1;
	softdep_mount_state *sd = VFSTOSD(mp);
	vnode *vp = nullptr;
	worklist *wk = sd->sd_worklist;
	for (; wk != nullptr; wk = wk->wk_next) {
		// Another thread has dropped lk to fetch this item's inode and will go on from its
		// wk_next, so the item must stay listed.
		if (wk->wk_state & BEING_PROCESSED)
			continue;
		if ((flags & LK_NOWAIT) == 0 || wk->wk_type != D_DIRREM)
			break;
		// Without waiting a removal is taken only with its inode in hand.
		wk->wk_state |= BEING_PROCESSED;
		sd->sd_on_worklist_inprogress += 1;
		mtx_unlock(&lk);
		uint32_t ino = reinterpret_cast<dirrem *>(wk)->dm_oldinum;
		if (ffs_vget(mp, ino, LK_EXCLUSIVE | LK_NOWAIT, &vp) != 0)
			vp = nullptr;
		mtx_lock(&lk);
		wk->wk_state &= ~BEING_PROCESSED;
		sd->sd_on_worklist_inprogress -= 1;
		if (vp != nullptr)
			break;
	}
	if (wk == nullptr)
		return -1;
	worklist_remove(wk);
	// The new tail is found by a walk. With A and B listed, A being processed and B taken, it
	// becomes A; when the only item is taken, it becomes null.
	if (wk == sd->sd_worklist_tail) {
		worklist *last = sd->sd_worklist;
		while (last != nullptr && last->wk_next != nullptr)
			last = last->wk_next;
		sd->sd_worklist_tail = last;
	}
	// The count falls before the handler runs, so zero means nothing is queued, not that the work
	// has finished.
	sd->sd_on_worklist -= 1;
	mtx_unlock(&lk);
	// The item is already off the list and no path here puts it back, so a refusal is fatal.
	if (vn_start_secondary_write(nullptr, &mp, V_NOWAIT) != 0)
		panic("process_worklist_item: suspended filesystem");
	switch (wk->wk_type) {
	case D_DIRREM:
		if (softdep_work.remove == nullptr)
			goto unknown;
		softdep_work.remove(reinterpret_cast<dirrem *>(wk), vp);
		break;
	case D_FREEBLKS:
		if (softdep_work.freeblocks == nullptr)
			goto unknown;
		softdep_work.freeblocks(reinterpret_cast<freeblks *>(wk), flags & LK_NOWAIT);
		break;
	case D_FREEFRAG:
		if (softdep_work.freefrag == nullptr)
			goto unknown;
		softdep_work.freefrag(reinterpret_cast<freefrag *>(wk));
		break;
	case D_FREEFILE:
		if (softdep_work.freefile == nullptr)
			goto unknown;
		softdep_work.freefile(reinterpret_cast<freefile *>(wk));
		break;
	default:
	unknown:
		panic("%s_process_worklist: Unknown type %s", "softdep", TYPENAME(wk->wk_type));
	}
	vn_finished_secondary_write(mp);
	mtx_lock(&lk);
	return 1;
}

namespace {

// The cleanup requests the flush process and the work-list passes serve.
void
serve_cleanup_requests_locked(thread *td)
{
	kassert(mtx_owned(&lk));
	if (req_clear_inodedeps != 0) {
		clear_inodedeps(td);
		req_clear_inodedeps -= 1;
		wakeup_one(&proc_waiting);
	}
	if (req_clear_remove != 0) {
		clear_remove(td);
		req_clear_remove -= 1;
		wakeup_one(&proc_waiting);
	}
}

} // namespace

int
softdep_process_worklist(mount *mp, int full)
{
	softdep_mount_state *sd = VFSTOSD(mp);
	mtx_lock(&lk);
	int32_t starttime = time_second;
	int matchcnt = 0;
	for (int loopcount = 1; sd->sd_on_worklist > 0;) {
		int n = process_worklist_item(mp, 0);
		if (n == -1)
			break;
		matchcnt += n;
		serve_cleanup_requests_locked(curthread);
		// Give the dirty-buffer throttle its turn now and then.
		if (loopcount++ % 128 == 0) {
			mtx_unlock(&lk);
			bwillwrite();
			mtx_lock(&lk);
		}
		// One mount never holds a pass for more than about a second.
		if (!full && starttime != time_second) {
			// This replaces the count even though items were done. A full pass never gets here, so
			// softdep_flushworklist can add up its results.
			matchcnt = -1;
			break;
		}
	}
	mtx_unlock(&lk);
	return matchcnt;
}

int
softdep_speedup()
{
	kassert(mtx_owned(&lk));
	if (req_pending == 0) {
		req_pending = 1;
		wakeup(&req_pending);
	}
	return speedup_syncer();
}

void
softdep_flush(void *)
{
	thread *td = curthread;
	td->td_pflags |= THREAD_NO_WRITE_THROTTLE;
	for (;;) {
		kthread_suspend_check(softdepproc);
		{
			mtx_guard g(&lk);
			serve_cleanup_requests_locked(td);
		}
		int remaining = 0;
		mtx_lock(&mountlist_mtx);
		for (mount *mp = mountlist.first(), *nmp; mp != nullptr; mp = nmp) {
			nmp = mountlist.next(mp);
			if ((mp->mnt_flag & MNT_SOFTDEP) == 0)
				continue;
			if (vfs_busy(mp, LK_NOWAIT, &mountlist_mtx, td) != 0)
				continue;
			int vfslocked = VFS_LOCK_GIANT(mp);
			(void)softdep_process_worklist(mp, 0);
			{
				mtx_guard g(&lk);
				// Items held by other threads are left out: with 2 queued and both in progress
				// this adds 0, and the loop can sleep instead of spinning.
				remaining += VFSTOSD(mp)->sd_on_worklist -
				    VFSTOSD(mp)->sd_on_worklist_inprogress;
			}
			VFS_UNLOCK_GIANT(vfslocked);
			mtx_lock(&mountlist_mtx);
			// The mount list was unlocked during the pass, so the successor is read again, before
			// vfs_unbusy lets go of mp.
			nmp = mountlist.next(mp);
			vfs_unbusy(mp, td);
		}
		mtx_unlock(&mountlist_mtx);
		if (remaining > 0)
			continue;
		mtx_guard g(&lk);
		// softdep_speedup sets the flag under lk too, so a request made before the sleep is seen
		// here. Without one, the sleep ends after a second.
		if (req_pending == 0)
			(void)msleep(&req_pending, &lk, 68, "sdflush", hz);
		req_pending = 0;
	}
}

int
softdep_flushworklist(mount *oldmnt, int *countp, thread *td)
{
	int error = 0;
	*countp = 0;
	int count;
	while ((count = softdep_process_worklist(oldmnt, 1)) > 0) {
		*countp += count;
		// Writing the device can satisfy further dependencies and queue new items, hence another
		// pass until one finds nothing.
		if ((error = ffs_dev_fsync(oldmnt, MNT_WAIT, td)) != 0)
			break;
	}
	return error;
}

int
softdep_waitidle(mount *mp)
{
	softdep_mount_state *sd = VFSTOSD(mp);
	int i = 0;
	{
		mtx_guard g(&lk);
		// The list must already be drained: queued work panics here. Each of the ten waits lasts
		// at most one tick.
		for (; i < 10 && sd->sd_deps != 0; i++) {
			sd->sd_req = 1;
			if (sd->sd_on_worklist != 0)
				panic("softdep_waitidle: work added after flush.");
			(void)msleep(&sd->sd_deps, &lk, 68, "softdeps", 1);
		}
		sd->sd_req = 0;
	}
	if (i == 10) {
		printf("softdep_waitidle: Failed to flush worklist for %p\n", static_cast<void *>(mp));
		return EBUSY;
	}
	return 0;
}

int
softdep_flushfiles(mount *oldmnt, int flags, thread *td)
{
	int error = 0, depcount = 0, loopcnt;
	for (loopcnt = 10; loopcnt > 0; loopcnt--) {
		if ((error = ffs_flushfiles(oldmnt, flags, td)) != 0)
			break;
		if ((error = softdep_flushworklist(oldmnt, &depcount, td)) != 0 || depcount == 0)
			break;
	}
	// Reached only when all ten rounds still found work, since an error or an empty round breaks
	// out with loopcnt above zero.
	if (loopcnt == 0) {
		if (oldmnt->mnt_kern_flag & MNTK_UNMOUNTING)
			panic("softdep_flushfiles: looping");
		error = EBUSY;
	}
	if (error == 0)
		error = softdep_waitidle(oldmnt);
	return error;
}

void
softdep_move_dependencies(buf *oldbp, buf *newbp)
{
	// Only an empty target is handled, as the first item moved goes in at the head.
	if (newbp->b_dep != nullptr)
		panic("softdep_move_dependencies: need merge code");
	mtx_guard g(&lk);
	// Moved one by one from the old head to the new tail: the order stays.
	workhead *oldhead = reinterpret_cast<workhead *>(&oldbp->b_dep);
	workhead *newhead = reinterpret_cast<workhead *>(&newbp->b_dep);
	worklist *tail = nullptr;
	while (worklist *wk = *oldhead) {
		worklist_remove(wk);
		if (tail == nullptr)
			worklist_insert(newhead, wk);
		else
			worklist_insert(&tail->wk_next, wk);
		tail = wk;
	}
}

} // namespace kernel
