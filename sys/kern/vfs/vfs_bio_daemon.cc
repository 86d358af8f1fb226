// Buffer space limits and the buffer daemon: the in-flight write
// throttle, the dirty-buffer throttle of writers, and the kernel process
// "bufdaemon" that writes delayed writes back while there are too many.
//
// Words and their locks: runningbufreq under "runningbufspace lock",
// bd_request under "buffer daemon lock", needsbuffer under "needsbuffer
// lock". The counters themselves change without a lock; every decision
// that sleeps tests them again under the lock of the word it sleeps on.

#include "sys/buf.h"
#include "vfs_bio_queues.h"

#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/shutdown.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

long lorunningspace = 512 * 1024, hirunningspace = 1024 * 1024;
int lofreebuffers, hifreebuffers, flushwithdeps;
int runningbufreq;
int bd_request;
vm_page_t bogus_page;
proc *bufdaemonproc;

SYSCTL_LONG(_vfs, OID_AUTO, runningbufspace, CTLFLAG_RD, &runningbufspace, 0,
    "Amount of presently outstanding async buffer io");
SYSCTL_LONG(_vfs, OID_AUTO, maxbufspace, CTLFLAG_RD, &maxbufspace, 0,
    "Maximum allowed value of bufspace (including buf_daemon)");
SYSCTL_LONG(_vfs, OID_AUTO, bufmallocspace, CTLFLAG_RD, &bufmallocspace, 0,
    "Amount of malloced memory for buffers");
SYSCTL_LONG(_vfs, OID_AUTO, maxmallocbufspace, CTLFLAG_RW, &maxbufmallocspace, 0,
    "Maximum amount of malloced memory for buffers");
SYSCTL_LONG(_vfs, OID_AUTO, lobufspace, CTLFLAG_RD, &lobufspace, 0,
    "Minimum amount of buffers we want to have");
SYSCTL_LONG(_vfs, OID_AUTO, hibufspace, CTLFLAG_RD, &hibufspace, 0,
    "Maximum allowed value of bufspace (excluding buf_daemon)");
SYSCTL_INT(_vfs, OID_AUTO, bufreusecnt, CTLFLAG_RW, &bufreusecnt, 0,
    "Number of times we have reused a buffer");
SYSCTL_INT(_vfs, OID_AUTO, buffreekvacnt, CTLFLAG_RW, &buffreekvacnt, 0,
    "Number of times we have freed the KVA space from some buffer");
SYSCTL_INT(_vfs, OID_AUTO, bufdefragcnt, CTLFLAG_RW, &bufdefragcnt, 0,
    "Number of times we have had to repeat buffer allocation to defragment");
SYSCTL_LONG(_vfs, OID_AUTO, lorunningspace, CTLFLAG_RW, &lorunningspace, 0,
    "Minimum preferred space used for in-progress I/O");
SYSCTL_LONG(_vfs, OID_AUTO, hirunningspace, CTLFLAG_RW, &hirunningspace, 0,
    "Maximum amount of space to use for in-progress I/O");
SYSCTL_INT(_vfs, OID_AUTO, dirtybufferflushes, CTLFLAG_RW, &dirtybufferflushes, 0,
    "Number of bdwrite to bawrite conversions to limit dirty buffers");
SYSCTL_INT(_vfs, OID_AUTO, altbufferflushes, CTLFLAG_RW, &altbufferflushes, 0,
    "Number of fsync flushes to limit dirty buffers");
SYSCTL_INT(_vfs, OID_AUTO, recursiveflushes, CTLFLAG_RW, &recursiveflushes, 0,
    "Number of flushes skipped due to being recursive");
SYSCTL_INT(_vfs, OID_AUTO, lodirtybuffers, CTLFLAG_RW, &lodirtybuffers, 0,
    "How many buffers we want to have free before bufdaemon can sleep");
SYSCTL_INT(_vfs, OID_AUTO, hidirtybuffers, CTLFLAG_RW, &hidirtybuffers, 0,
    "When the number of dirty buffers is considered severe");
SYSCTL_INT(_vfs, OID_AUTO, dirtybufthresh, CTLFLAG_RW, &dirtybufthresh, 0,
    "Number of bdwrite to bawrite conversions to clear dirty buffers");
SYSCTL_INT(_vfs, OID_AUTO, lofreebuffers, CTLFLAG_RW, &lofreebuffers, 0,
    "XXX Unused");
SYSCTL_INT(_vfs, OID_AUTO, hifreebuffers, CTLFLAG_RW, &hifreebuffers, 0,
    "XXX Complicatedly unused");
SYSCTL_INT(_vfs, OID_AUTO, getnewbufrestarts, CTLFLAG_RW, &getnewbufrestarts, 0,
    "Number of times getnewbuf has had to restart a buffer aquisition");
SYSCTL_INT(_vfs, OID_AUTO, flushwithdeps, CTLFLAG_RW, &flushwithdeps, 0,
    "Number of buffers flushed with dependecies that require rollbacks");

namespace {

mtx rbreqlock;	// "runningbufspace lock"
mtx bdlock;	// "buffer daemon lock"

// Wakes the daemon when it has no request pending and at least
// threshold buffers are dirty.
void
bd_wakeup(int threshold)
{
	mtx_guard g(&bdlock);
	if (bd_request == 0 && numdirtybuffers >= threshold) {
		bd_request = 1;
		wakeup(&bd_request);
	}
}

void
flushsleepers_wakeup()
{
	if (numdirtybuffers <= (lodirtybuffers + hidirtybuffers) / 2) {
		mtx_guard g(&nblock);
		if (needsbuffer & 0x2) {
			needsbuffer &= ~0x2;
			wakeup(&needsbuffer);
		}
	}
}

} // namespace

void
bufdaemon_locks_init()
{
	static bool done;
	if (!done) {
		done = true;
		mtx_init(&rbreqlock, "runningbufspace lock", nullptr, MTX_DEF);
		mtx_init(&bdlock, "buffer daemon lock", nullptr, MTX_DEF);
	}
}

void
bd_wakeup_midpoint()
{
	bd_wakeup((lodirtybuffers + hidirtybuffers) / 2);
}

void
bd_speedup()
{
	bd_wakeup(1);
}

void
runningbufwakeup(buf *bp)
{
	if (bp->b_runningbufspace == 0)
		return;
	runningbufspace -= bp->b_runningbufspace;
	bp->b_runningbufspace = 0;
	mtx_guard g(&rbreqlock);
	if (runningbufreq != 0 && runningbufspace <= lorunningspace) {
		runningbufreq = 0;
		wakeup(&runningbufreq);
	}
}

void
waitrunningbufspace()
{
	mtx_guard g(&rbreqlock);
	while (runningbufspace > hirunningspace) {
		++runningbufreq;
		(void)msleep(&runningbufreq, &rbreqlock, 68, "wdrain", 0);
	}
}

void
bwillwrite()
{
	// Without the daemon (early start-up, host tests) nobody would drain
	// the dirty buffers for us; getnewbuf writes them out itself then.
	if (numdirtybuffers < hidirtybuffers || bufdaemonproc == nullptr)
		return;
	mtx_guard g(&nblock);
	while (numdirtybuffers >= hidirtybuffers) {
		bd_wakeup(1);
		needsbuffer |= 0x2;
		(void)msleep(&needsbuffer, &nblock, 80, "flswai", 0);
	}
}

int
buf_dirty_count_severe()
{
	return numdirtybuffers >= hidirtybuffers ? 1 : 0;
}

int
flushbufqueues(int flushdeps)
{
	int target = numdirtybuffers - lodirtybuffers;
	if (flushdeps && target > 2)
		target /= 2;
	int flushed = 0;
	buf marker{};
	marker.b_flags = B_INVAL;	// never taken for a buffer
	marker.b_qindex = QUEUE_DIRTY;
	mtx_lock(&bqlock);
	bufqueues[QUEUE_DIRTY].insert_tail(&marker);
	while (flushed < target) {
		buf *bp = bufqueues[QUEUE_DIRTY].first();
		if (bp == &marker)
			break;
		// Rotate it, so one pass meets each buffer at most once.
		bufqueues[QUEUE_DIRTY].remove(bp);
		bufqueues[QUEUE_DIRTY].insert_tail(bp);
		if (BUF_LOCK(bp, LK_EXCLUSIVE | LK_NOWAIT, nullptr) != 0)
			continue;
		if ((bp->b_vflags & BV_BKGRDINPROG) || (bp->b_flags & B_DELWRI) == 0) {
			BUF_UNLOCK(bp);
			continue;
		}
		if (bp->b_flags & B_INVAL) {
			bremfreel(bp);
			mtx_unlock(&bqlock);
			brelse(bp);
			flushed++;
			flushsleepers_wakeup();
			mtx_lock(&bqlock);
			continue;
		}
		if (bp->b_dep != nullptr && bioops.io_countdeps != nullptr &&
		    bioops.io_countdeps(bp, 0) != 0) {
			if (flushdeps == 0) {
				BUF_UNLOCK(bp);
				continue;
			}
			flushwithdeps++;
		}
		vnode *vp = bp->b_vp;
		mount *mp = nullptr;
		if (vp == nullptr || vn_start_write(vp, &mp, V_NOWAIT) != 0) {
			BUF_UNLOCK(bp);
			continue;
		}
		if (vn_lock(vp, LK_EXCLUSIVE | LK_NOWAIT, curthread) != 0) {
			vn_finished_write(mp);
			BUF_UNLOCK(bp);
			continue;
		}
		mtx_unlock(&bqlock);
		(void)vfs_bio_awrite(bp);
		vn_finished_write(mp);
		(void)VOP_UNLOCK(vp, 0, curthread);
		flushed++;
		waitrunningbufspace();
		flushsleepers_wakeup();
		mtx_lock(&bqlock);
	}
	bufqueues[QUEUE_DIRTY].remove(&marker);
	mtx_unlock(&bqlock);
	return flushed;
}

void
buf_daemon(void *)
{
	mtx_lock(&Giant);
	(void)EVENTHANDLER_REGISTER(shutdown_pre_sync, kproc_shutdown,
	    static_cast<void *>(bufdaemonproc), 20000);
	// Its own writes must not wait for the writes it is draining.
	curthread->td_pflags |= TDP_NORUNNINGBUF;
	for (;;) {
		mtx_lock(&bdlock);
		bd_request = 0;
		mtx_unlock(&bdlock);
		kthread_suspend_check(bufdaemonproc);
		while (numdirtybuffers > lodirtybuffers) {
			if (flushbufqueues(0) == 0) {
				// Only buffers with rollback dependencies were left.
				if (numdirtybuffers > lodirtybuffers)
					(void)flushbufqueues(1);
				break;
			}
			uio_yield();
		}
		mtx_lock(&bdlock);
		if (numdirtybuffers <= lodirtybuffers) {
			bd_request = 0;
			(void)msleep(&bd_request, &bdlock, 68, "psleep", hz);
		} else {
			(void)msleep(&bd_request, &bdlock, 68, "qsleep", hz / 10 > 0 ? hz / 10 : 1);
		}
		mtx_unlock(&bdlock);
	}
}

namespace {
const kproc_desc buf_kp = {"bufdaemon", buf_daemon, &bufdaemonproc};
} // namespace
SYSINIT(bufdaemon, SI_SUB_KTHREAD_BUF, SI_ORDER_FIRST, kproc_start, &buf_kp);

} // namespace kernel
