// The buffer cache core: the header array and its five queues, finding,
// creating, resizing and releasing buffers, and the write-reference
// counters of buffer objects.
//
// Locks: "buf queue lock" (queues, numfreebuffers, the getnewbuf scan)
// before "needsbuffer lock"; under the queue lock buffer locks are only
// tried. A buffer of a vnode with a VM object is VMIO: its window is
// buffer-map space over the object's pages (vfs_bio_vmio.cc); any other
// buffer's window is a heap block.

#include "sys/buf.h"
#include "vfs_bio_queues.h"

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/vnode.h"
#include "sys/vmmeter.h"
#include "machine/param.h"
#include "machine/buf_window.h"
#include "vm/vm_object.h"
#include "vm/vm_pager.h"

namespace kernel {

MALLOC_DEFINE(M_BIOBUF, "BIO buffer", "BIO buffer");
MALLOC_DEFINE(M_BUFKVA, "buffer window", "buffer cache windows");

buf *swbuf;
int nswbuf;
buf *buf_hdrs;
bio_ops bioops;
int numfreebuffers, numdirtybuffers, lodirtybuffers, hidirtybuffers, dirtybufthresh;
long bufspace, maxbufspace, hibufspace, lobufspace, bufmallocspace, maxbufmallocspace,
    runningbufspace;
int needsbuffer;
int getnewbufcalls, getnewbufrestarts, bufdefragcnt, buffreekvacnt, bufreusecnt;
int altbufferflushes, dirtybufferflushes, recursiveflushes;

SYSCTL_INT(_vfs, OID_AUTO, numfreebuffers, CTLFLAG_RD, &numfreebuffers, 0,
    "Number of free buffers");
SYSCTL_INT(_vfs, OID_AUTO, numdirtybuffers, CTLFLAG_RD, &numdirtybuffers, 0,
    "Number of buffers that are dirty (has unwritten changes) at the moment");
SYSCTL_LONG(_vfs, OID_AUTO, bufspace, CTLFLAG_RD, &bufspace, 0,
    "KVA memory used for bufs");
SYSCTL_INT(_vfs, OID_AUTO, getnewbufcalls, CTLFLAG_RW, &getnewbufcalls, 0,
    "Number of calls to getnewbuf");

vm_offset_t
kern_vfs_bio_buffer_alloc(vm_offset_t base, long physmem_pages)
{
	long kbytes = physmem_pages * (PAGE_SIZE / 1024);
	if (nbuf == 0) {
		long n = 50;
		if (kbytes > 4096)
			n += (kbytes - 4096) / 64 < 1024 ? (kbytes - 4096) / 64 : 1024;
		if (kbytes > 65536)
			n += (kbytes - 65536) * 2 / 320;
		if (maxbcache != 0 && maxbcache / 16384 < n)
			n = maxbcache / 16384;
		nbuf = int(n);
	}
	nswbuf = nbuf / 4;
	if (nswbuf > 256)
		nswbuf = 256;
	if (nswbuf < 16)
		nswbuf = 16;
	if (base != 0)
		swbuf = reinterpret_cast<buf *>(base);
	return base + vm_offset_t(nswbuf) * sizeof(buf);
}

bufqueue bufqueues[BUFFER_QUEUES];
mtx bqlock;
mtx nblock;

// The word is set only under its lock by a thread that then sleeps, and
// on one processor without kernel preemption nobody sets it between the
// look and the lock: a clear word needs no lock.
void
bufspacewakeup()
{
	if ((needsbuffer & 0x8) == 0)
		return;
	mtx_guard g(&nblock);
	if (needsbuffer & 0x8) {
		needsbuffer &= ~0x8;
		wakeup(&needsbuffer);
	}
}

namespace {

// Writes of one buffer's contents that may fail in a row before it is
// thrown away.
constexpr int max_write_failures = 8;

bool defrag;
bool flushing;

bool
valid_delwri(const buf *bp)
{
	return (bp->b_flags & (B_DELWRI | B_INVAL)) == B_DELWRI;
}

void
bufcountwakeup()
{
	if (needsbuffer == 0)
		return;
	mtx_guard g(&nblock);
	if (needsbuffer) {
		needsbuffer &= ~0x1;
		if ((needsbuffer & 0x8) == 0)
			wakeup(&needsbuffer);
	}
}

void
bfreekva(buf *bp)
{
	if (bp->b_kvasize == 0)
		return;
	buffreekvacnt++;
	bufspace -= bp->b_kvasize;
	// Private pages never outlive their window.
	if (bp->b_kvamap && (bp->b_flags & B_VMIO) == 0 && bp->b_npages > 0)
		vm_hold_free_pages(bp, vm_offset_t(bp->b_kvabase),
		    vm_offset_t(bp->b_kvabase) + vm_offset_t(bp->b_kvasize));
	if (bp->b_kvamap)
		buf_window_free(bp->b_kvabase, bp->b_kvasize);
	else
		free(bp->b_kvabase, M_BUFKVA);
	bp->b_kvabase = nullptr;
	bp->b_kvasize = 0;
	bp->b_kvamap = false;
	bufspacewakeup();
}

// Caller holds bqlock; bp is locked and on no queue.
void
binsfree_head(buf *bp, int q)
{
	bp->b_qindex = q;
	bufqueues[q].insert_head(bp);
}

void
binsfree_tail(buf *bp, int q)
{
	bp->b_qindex = q;
	bufqueues[q].insert_tail(bp);
}

// Writes out one dirty buffer while no buffer daemon runs (early start-up,
// host tests), so that a cache full of delayed writes frees itself.
// Returns 1 when it started one.
//
// The caller is in the middle of a file-system operation and may hold
// metadata buffers locked. A buffer whose block may still need mapping
// (its logical and physical numbers agree) is left to the daemon or the
// next sync: its strategy would map it, and mapping reads metadata
// buffers, perhaps one the caller holds below us.
int
flush_one_dirty()
{
	mtx_lock(&bqlock);
	for (buf *bp = bufqueues[QUEUE_DIRTY].first(); bp != nullptr; bp = bufqueue::next(bp)) {
		// A flushing pass's marker has no vnode.
		if (bp->b_vp == nullptr)
			continue;
		if (BUF_LOCK(bp, LK_EXCLUSIVE | LK_NOWAIT, nullptr) != 0)
			continue;
		if (bp->b_flags & B_INVAL) {
			mtx_unlock(&bqlock);
			bremfreef(bp);
			brelse(bp);
			return 1;
		}
		vnode *vp = bp->b_vp;
		if (vp->v_type != VCHR && bp->b_blkno == bp->b_lblkno) {
			BUF_UNLOCK(bp);
			continue;
		}
		// A thread copying blocks for a snapshot may only write what
		// needs no copy itself: a system vnode's (a snapshot's own)
		// buffers. Any other write would copy again inside the copy.
		if ((curthread->td_pflags & THREAD_COW_ACTIVE) && (vp->v_vflag & VV_SYSTEM) == 0) {
			BUF_UNLOCK(bp);
			continue;
		}
		if (bp->b_dep != nullptr && bioops.io_countdeps != nullptr &&
		    bioops.io_countdeps(bp, 0) != 0) {
			BUF_UNLOCK(bp);
			continue;
		}
		mtx_unlock(&bqlock);
		bremfree(bp);
		bawrite(bp);
		return 1;
	}
	mtx_unlock(&bqlock);
	return 0;
}

// Resets a header taken off a queue; its memory and window stay.
void
reset_header(buf *bp)
{
	bp->b_flags = 0;
	bp->b_ioflags = 0;
	bp->b_xflags = 0;
	bp->b_wfailures = 0;
	bp->b_vflags = 0;
	bp->b_vp = nullptr;
	bp->b_blkno = bp->b_lblkno = 0;
	bp->b_offset = -1;
	bp->b_iodone = nullptr;
	bp->b_error = 0;
	bp->b_resid = 0;
	bp->b_bcount = 0;
	bp->b_npages = 0;
	bp->b_dirtyoff = bp->b_dirtyend = 0;
	bp->b_bufobj = nullptr;
	bp->b_dep = nullptr;
	bp->b_iocmd = 0;
}

// A free header with room for maxsize bytes, or null after a wait (the
// caller looks again), or at once when nowait is set.
buf *
getnewbuf(int slpflag, int slptimeo, int size, int maxsize, bool vmio, bool nowait = false)
{
	(void)size;
	getnewbufcalls++;
	getnewbufrestarts--;
restart:
	getnewbufrestarts++;
	mtx_lock(&bqlock);
	int qindex = QUEUE_EMPTYKVA;
	buf *nbp = bufqueues[QUEUE_EMPTYKVA].first();
	if (nbp == nullptr) {
		if (defrag || bufspace >= lobufspace) {
			qindex = QUEUE_CLEAN;
			nbp = bufqueues[QUEUE_CLEAN].first();
		}
		if (nbp == nullptr && !defrag && bufspace + maxsize < hibufspace) {
			qindex = QUEUE_EMPTY;
			nbp = bufqueues[QUEUE_EMPTY].first();
		}
	}
	buf *bp = nullptr;
	while (nbp != nullptr || qindex != QUEUE_CLEAN) {
		if (nbp == nullptr) {
			// The empty queue goes on with empty-with-space, which
			// goes on with clean.
			qindex = qindex == QUEUE_EMPTY ? QUEUE_EMPTYKVA : QUEUE_CLEAN;
			nbp = bufqueues[qindex].first();
			continue;
		}
		buf *cand = nbp;
		nbp = bufqueue::next(cand);
		if (defrag && cand->b_kvasize == 0) {
			printf("Warning: defrag empty buffer %p\n", static_cast<void *>(cand));
			continue;
		}
		if (BUF_LOCK(cand, LK_EXCLUSIVE | LK_NOWAIT, nullptr) != 0)
			continue;
		if (cand->b_vflags & BV_BKGRDINPROG) {
			BUF_UNLOCK(cand);
			continue;
		}
		bremfreel(cand);
		bp = cand;
		break;
	}
	if (bp == nullptr && nowait) {
		mtx_unlock(&bqlock);
		return nullptr;
	}
	if (bp == nullptr) {
		int flags;
		const char *waitmsg;
		if (defrag) {
			flags = 0x8;
			waitmsg = "nbufkv";
		} else if (bufspace >= hibufspace) {
			flags = 0x8;
			waitmsg = "nbufbs";
		} else {
			flags = 0x1;
			waitmsg = "newbuf";
		}
		mtx_unlock(&bqlock);
		if (bufdaemonproc == nullptr) {
			if (numdirtybuffers > 0 && flush_one_dirty())
				goto restart;
		} else {
			bd_speedup();
		}
		mtx_lock(&nblock);
		needsbuffer |= flags;
		while (needsbuffer & flags) {
			if (msleep(&needsbuffer, &nblock, 80 | slpflag, waitmsg, slptimeo) != 0)
				break;
		}
		mtx_unlock(&nblock);
		return nullptr;
	}
	mtx_unlock(&bqlock);
	if (qindex == QUEUE_CLEAN) {
		if (bp->b_flags & B_VMIO)
			vfs_vmio_release(bp);
		if (bp->b_vp != nullptr)
			brelvp(bp);
	}
	if (bp->b_rcred != nullptr) {
		crfree(bp->b_rcred);
		bp->b_rcred = nullptr;
	}
	if (bp->b_wcred != nullptr) {
		crfree(bp->b_wcred);
		bp->b_wcred = nullptr;
	}
	if (bp->b_dep != nullptr) {
		if (bioops.io_deallocate != nullptr)
			bioops.io_deallocate(bp);
		panic("free locked buf");
	}
	if (bp->b_vflags & BV_BKGRDINPROG)
		panic("losing buffer 3");
	if (bp->b_bufsize != 0)
		(void)allocbuf(bp, 0);
	reset_header(bp);
	if (!defrag) {
		if (bufspace >= hibufspace)
			flushing = true;
		if (flushing && bp->b_kvasize != 0) {
			bp->b_flags |= B_INVAL;
			bfreekva(bp);
			brelse(bp);
			if (bufspace < lobufspace)
				flushing = false;
			goto restart;
		}
		if (bufspace < lobufspace)
			flushing = false;
	} else {
		bp->b_flags = B_INVAL;
		bfreekva(bp);
		brelse(bp);
		defrag = false;
		goto restart;
	}
	maxsize = (maxsize + BKVASIZE - 1) & ~(BKVASIZE - 1);
	// VMIO buffers map their object's pages into buffer-map space, and so
	// do the others where the machine gives them private pages; elsewhere
	// those copy through a heap block.
	bool mapped = vmio || buf_window_private_pages();
	if (maxsize != bp->b_kvasize || mapped != bp->b_kvamap) {
		bfreekva(bp);
		auto *kva = mapped ? buf_window_alloc(maxsize) :
		    static_cast<caddr_t>(malloc(u_long(maxsize), M_BUFKVA, M_NOWAIT));
		if (kva == nullptr) {
			bufdefragcnt++;
			defrag = true;
			bp->b_flags |= B_INVAL;
			brelse(bp);
			goto restart;
		}
		bp->b_kvabase = kva;
		bp->b_kvasize = maxsize;
		bp->b_kvamap = mapped;
		bufspace += maxsize;
		bufreusecnt++;
	}
	bp->b_saveaddr = bp->b_kvabase;
	bp->b_data = bp->b_kvabase;
	return bp;
}

} // namespace

void
bufinit_limits()
{
	maxbufspace = long(nbuf) * BKVASIZE;
	hibufspace = maxbufspace - MAXBSIZE * 10;
	if (hibufspace < 3 * maxbufspace / 4)
		hibufspace = 3 * maxbufspace / 4;
	lobufspace = hibufspace - MAXBSIZE;
	maxbufmallocspace = hibufspace / 20;
	lorunningspace = 512 * 1024;
	hirunningspace = 1024 * 1024;
	hidirtybuffers = nbuf / 4 + 20;
	dirtybufthresh = hidirtybuffers * 9 / 10;
	// Dirty buffers must not take more than three quarters of the space.
	while (long(hidirtybuffers) * BKVASIZE > 3 * hibufspace / 4)
		hidirtybuffers >>= 1;
	lodirtybuffers = hidirtybuffers / 2;
	lofreebuffers = nbuf / 18 + 5;
	hifreebuffers = 2 * lofreebuffers;
}

void
bufinit()
{
	mtx_init(&bqlock, "buf queue lock", nullptr, MTX_DEF);
	mtx_init(&nblock, "needsbuffer lock", nullptr, MTX_DEF);
	for (auto &q : bufqueues)
		q.init();
	if (nbuf <= 0)
		nbuf = 50;
	buf_hdrs = static_cast<buf *>(malloc(sizeof(buf) * u_long(nbuf), M_BIOBUF,
	    M_WAITOK | M_ZERO));
	for (int i = 0; i < nbuf; i++) {
		buf *bp = &buf_hdrs[i];
		bp->b_offset = -1;
		bp->b_qindex = QUEUE_EMPTY;
		lockinit(&bp->b_lock, 80, "bufwait", 0, 0);
		bufqueues[QUEUE_EMPTY].insert_tail(bp);
	}
	bufinit_limits();
	bogus_page_init();
	numfreebuffers = nbuf;
	numdirtybuffers = 0;
	bufspace = bufmallocspace = runningbufspace = 0;
	needsbuffer = 0;
	runningbufreq = 0;
	bd_request = 0;
	bufdaemon_locks_init();
	defrag = flushing = false;
}

namespace {
void
bufinit_sysinit(void *)
{
	bufinit();
}
} // namespace
SYSINIT(bufinit, SI_SUB_VFS, SI_ORDER_THIRD, bufinit_sysinit, nullptr);

int
BUF_LOCK(buf *bp, u_int locktype, mtx *interlock)
{
	bp->b_lock.lk_wmesg = "bufwait";
	bp->b_lock.lk_prio = 80;
	bp->b_lock.lk_timo = 0;
	return lockmgr(&bp->b_lock, locktype | (interlock != nullptr ? u_int(LK_INTERLOCK) : 0u),
	    interlock, curthread);
}

int
BUF_TIMELOCK(buf *bp, u_int locktype, mtx *interlock, const char *wmesg, int pri, int timo)
{
	bp->b_lock.lk_wmesg = wmesg;
	bp->b_lock.lk_prio = short(pri);
	bp->b_lock.lk_timo = timo;
	return lockmgr(&bp->b_lock, locktype | LK_TIMELOCK |
	    (interlock != nullptr ? u_int(LK_INTERLOCK) : 0u), interlock, curthread);
}

void
BUF_UNLOCK(buf *bp)
{
	(void)lockmgr(&bp->b_lock, LK_RELEASE, nullptr, curthread);
}

int
BUF_REFCNT(buf *bp)
{
	// Locks are not taken after a panic, yet the panic trace still
	// writes its file: every buffer counts as held then.
	if (panicstr != nullptr)
		return 1;
	// Asked by the lock's holder (or to find that there is none), whose
	// count no other thread changes on one processor: the counts are read
	// without the lock manager's interlock, which every release took twice.
	return bp->b_lock.lk_exclusivecount + bp->b_lock.lk_sharecount;
}

void
BUF_KERNPROC(buf *bp)
{
	thread *td = curthread;
	if (bp->b_lock.lk_lockholder != LK_KERNPROC && td != nullptr)
		td->td_locks--;
	bp->b_lock.lk_lockholder = LK_KERNPROC;
}

namespace {

// Clears the valid bits of the range a failed read covered.
void
vmio_invalidate_read(buf *bp)
{
	auto *obj = static_cast<vm_object_t>(bp->b_bufobj->bo_object);
	int64_t foff = bp->b_offset;
	long resid = bp->b_bufsize;
	VM_OBJECT_LOCK(obj);
	mtx_lock(&vm_page_queue_mtx);
	for (int i = 0; i < bp->b_npages && resid > 0; i++) {
		int poff = int(foff & PAGE_MASK);
		long chunk = PAGE_SIZE - poff < resid ? PAGE_SIZE - poff : resid;
		vm_page_t m = bp->b_pages[i];
		if (m != bogus_page && m->dirty == 0) {
			vm_page_set_invalid(m, poff, int(chunk));
			if (m->valid == 0)
				pmap_remove_all(m);
		}
		foff += chunk;
		resid -= chunk;
	}
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(obj);
}

} // namespace

void
bremfree(buf *bp)
{
	bp->b_flags |= B_REMFREE;
	if (!valid_delwri(bp))
		numfreebuffers--;
}

void
bremfreef(buf *bp)
{
	mtx_guard g(&bqlock);
	bremfreel(bp);
}

void
bremfreel(buf *bp)
{
	if (bp->b_qindex != QUEUE_NONE) {
		bufqueues[bp->b_qindex].remove(bp);
		bp->b_qindex = QUEUE_NONE;
	}
	if (bp->b_flags & B_REMFREE) {
		bp->b_flags &= ~B_REMFREE;
		return;
	}
	if (!valid_delwri(bp))
		numfreebuffers--;
}

buf *
incore(bufobj *bo, int64_t blkno)
{
	mtx_guard g(bo->bo_mtx);
	return gbincore(bo, blkno);
}

int
inmem(vnode *vp, int64_t blkno)
{
	if (incore(&vp->v_bufobj, blkno) != nullptr)
		return 1;
	// Pages of the vnode's object hold file data too.
	auto *obj = static_cast<vm_object_t>(vp->v_bufobj.bo_object);
	if (obj == nullptr || vp->v_mount == nullptr)
		return 0;
	int size = int(vp->v_mount->mnt_stat.f_iosize);
	vm_ooffset_t off = vm_ooffset_t(blkno) * vm_ooffset_t(size);
	int ret = 1;
	VM_OBJECT_LOCK(obj);
	for (int toff = 0; toff < size; toff += PAGE_SIZE) {
		vm_page_t m = vm_page_lookup(obj, OFF_TO_IDX(off + vm_ooffset_t(toff)));
		int tinc = size - toff < PAGE_SIZE ? size - toff : PAGE_SIZE;
		if (m == nullptr || !vm_page_is_valid(m, int((off + vm_ooffset_t(toff)) & PAGE_MASK),
		    tinc)) {
			ret = 0;
			break;
		}
	}
	VM_OBJECT_UNLOCK(obj);
	return ret;
}

int
allocbuf(buf *bp, int size)
{
	if (BUF_REFCNT(bp) == 0)
		panic("allocbuf: buffer not busy");
	if (bp->b_flags & B_VMIO)
		return allocbuf_vmio(bp, size);
	if (bp->b_kvasize < size)
		panic("allocbuf: buffer too small");
	int newbsize;
	if (bp->b_flags & B_MALLOC)
		newbsize = (size + DEV_BSIZE - 1) & ~(DEV_BSIZE - 1);
	else
		newbsize = (size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
	bool shrank = false;
	if (newbsize < bp->b_bufsize) {
		shrank = true;
		if (bp->b_flags & B_MALLOC) {
			if (newbsize != 0) {
				bp->b_bcount = size;
				return 1;
			}
			free(bp->b_data, M_BIOBUF);
			bufmallocspace -= bp->b_bufsize;
			bufspacewakeup();
			bp->b_bufsize = 0;
			bp->b_bcount = 0;
			bp->b_data = bp->b_kvabase;
			bp->b_flags &= ~B_MALLOC;
			return 1;
		}
		// Page-backed: a heap window keeps its memory; a buffer-map
		// window gives back the private pages above the new size.
		if (bp->b_kvamap)
			vm_hold_free_pages(bp, vm_offset_t(bp->b_kvabase) + vm_offset_t(newbsize),
			    vm_offset_t(bp->b_kvabase) + vm_offset_t(bp->b_bufsize));
	} else if (newbsize > bp->b_bufsize) {
		int msize = (size + DEV_BSIZE - 1) & ~(DEV_BSIZE - 1);
		if (bufmallocspace < maxbufmallocspace && bp->b_bufsize == 0 && msize <= 2048) {
			bp->b_data = static_cast<caddr_t>(malloc(u_long(msize), M_BIOBUF, M_WAITOK));
			bp->b_bufsize = msize;
			bp->b_bcount = size;
			bp->b_flags |= B_MALLOC;
			bufmallocspace += msize;
			return 1;
		}
		caddr_t old = nullptr;
		long oldsize = 0;
		long origbufsize = bp->b_bufsize;
		if (bp->b_flags & B_MALLOC) {
			old = bp->b_data;
			oldsize = bp->b_bufsize;
			bp->b_data = bp->b_kvabase;
			bufmallocspace -= oldsize;
			bufspacewakeup();
			bp->b_flags &= ~B_MALLOC;
			newbsize = (newbsize + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
			origbufsize = 0;
		}
		if (bp->b_kvamap)
			vm_hold_load_pages(bp, vm_offset_t(bp->b_kvabase) + vm_offset_t(origbufsize),
			    vm_offset_t(bp->b_kvabase) + vm_offset_t(newbsize));
		if (old != nullptr) {
			bcopy(old, bp->b_data, size_t(oldsize));
			free(old, M_BIOBUF);
		}
	}
	if (shrank)
		bufspacewakeup();
	bp->b_bufsize = newbsize;
	bp->b_bcount = size;
	return 1;
}

buf *
getblk(vnode *vp, int64_t blkno, int size, int slpflag, int slptimeo, int flags)
{
	if (size > MAXBSIZE)
		panic("getblk: size(%d) > MAXBSIZE(%d)\n", size, MAXBSIZE);
	bufobj *bo = &vp->v_bufobj;
loop:
	if (numfreebuffers == 0) {
		if (curthread == PCPU_GET(idlethread))
			return nullptr;
		mtx_guard g(&nblock);
		needsbuffer |= 0x1;
	}
	mtx_lock(bo->bo_mtx);
	buf *bp = gbincore(bo, blkno);
	if (bp != nullptr) {
		u_int lockflags = LK_EXCLUSIVE | LK_SLEEPFAIL;
		if (flags & GB_LOCK_NOWAIT)
			lockflags |= LK_NOWAIT;
		int error = BUF_TIMELOCK(bp, lockflags, bo->bo_mtx, "getblk", 80 | slpflag,
		    slptimeo);
		if (error == ENOLCK)
			goto loop;
		if (error != 0)
			return nullptr;
		if (bp->b_flags & B_INVAL)
			bp->b_flags &= ~B_CACHE;
		else if ((bp->b_flags & (B_VMIO | B_INVAL)) == 0)
			bp->b_flags |= B_CACHE;
		bremfree(bp);
		if (bp->b_bcount != size) {
			if ((bp->b_flags & B_VMIO) &&
			    int(bp->b_offset & PAGE_MASK) + size <= bp->b_kvasize) {
				(void)allocbuf(bp, size);
			} else {
				if (bp->b_flags & B_DELWRI) {
					bp->b_flags |= B_NOCACHE;
					(void)bp->b_bufobj->bo_ops->bop_write(bp);
				} else if (bp->b_dep == nullptr) {
					bp->b_flags |= B_RELBUF;
					brelse(bp);
				} else {
					bp->b_flags |= B_NOCACHE;
					(void)bp->b_bufobj->bo_ops->bop_write(bp);
				}
				goto loop;
			}
		}
		if ((bp->b_flags & (B_CACHE | B_DELWRI)) == B_DELWRI) {
			bp->b_flags |= B_NOCACHE;
			(void)bp->b_bufobj->bo_ops->bop_write(bp);
			goto loop;
		}
		bp->b_flags &= ~B_DONE;
		return bp;
	}
	mtx_unlock(bo->bo_mtx);
	if (flags & GB_NOCREAT)
		return nullptr;
	// A disk's blocks are numbered in DEV_BSIZE units whatever its
	// sector size, so that is where a VMIO buffer's pages start.
	int bsize = bo->bo_bsize > 0 && !vn_isdisk(vp, nullptr) ? bo->bo_bsize : DEV_BSIZE;
	int64_t offset = blkno * bsize;
	// Metadata blocks (negative block numbers) stay out of the object.
	bool vmio = bo->bo_object != nullptr && blkno >= 0;
	int maxsize = size + (vmio ? int(offset & PAGE_MASK) : 0);
	if (maxsize < bsize)
		maxsize = bsize;
	// Another thread can create the block only while this one is switched
	// out (one processor, no kernel preemption): when getnewbuf did not
	// sleep or block, the lookup above still holds.
	u_int gen = curthread->td_generation;
	bp = getnewbuf(slpflag, slptimeo, size, maxsize, vmio);
	if (bp == nullptr) {
		if (slpflag || slptimeo)
			return nullptr;
		goto loop;
	}
	mtx_lock(bo->bo_mtx);
	if (gen != curthread->td_generation && gbincore(bo, blkno) != nullptr) {
		mtx_unlock(bo->bo_mtx);
		bp->b_flags |= B_INVAL;
		brelse(bp);
		goto loop;
	}
	bp->b_blkno = bp->b_lblkno = blkno;
	bp->b_offset = offset;
	bgetvp(vp, bp);
	mtx_unlock(bo->bo_mtx);
	if (vmio) {
		bp->b_flags |= B_VMIO;
		bp->b_data = bp->b_kvabase + (offset & PAGE_MASK);
	} else {
		bp->b_flags &= ~B_VMIO;
	}
	(void)allocbuf(bp, size);
	bp->b_flags &= ~B_DONE;
	return bp;
}

buf *
geteblk(int size)
{
	buf *bp;
	int maxsize = (size + BKVASIZE - 1) & ~(BKVASIZE - 1);
	while ((bp = getnewbuf(0, 0, size, maxsize, false)) == nullptr)
		continue;
	(void)allocbuf(bp, size);
	bp->b_flags |= B_INVAL;
	return bp;
}

buf *
geteblk_nowait(int size)
{
	int maxsize = (size + BKVASIZE - 1) & ~(BKVASIZE - 1);
	buf *bp = getnewbuf(0, 0, size, maxsize, false, true);
	if (bp == nullptr)
		return nullptr;
	(void)allocbuf(bp, size);
	bp->b_flags |= B_INVAL;
	return bp;
}

void
brelse(buf *bp)
{
	bool failed_write = bp->b_iocmd == BIO_WRITE && (bp->b_ioflags & BIO_ERROR) &&
	    (bp->b_flags & B_INVAL) == 0;
	if (failed_write && ++bp->b_wfailures >= max_write_failures && bp->b_dep == nullptr) {
		// A block the device keeps refusing would hold its buffer dirty
		// for ever, and a cache full of them leaves nothing to reuse. One
		// that others depend on stays for its dependencies to settle.
		printf("brelse: giving up block %jd after %d failed writes (error %d)\n",
		    intmax_t(bp->b_blkno), bp->b_wfailures, bp->b_error);
		failed_write = false;
	}
	if (failed_write) {
		// A failed write keeps its data dirty, to be tried again.
		bp->b_ioflags &= ~BIO_ERROR;
		bdirty(bp);
	} else if ((bp->b_flags & (B_NOCACHE | B_INVAL)) || (bp->b_ioflags & BIO_ERROR) ||
	    bp->b_bufsize <= 0) {
		bp->b_flags |= B_INVAL;
		if (bp->b_dep != nullptr) {
			if (bioops.io_deallocate != nullptr)
				bioops.io_deallocate(bp);
			panic("free locked buf");
		}
		if (bp->b_flags & B_DELWRI) {
			numdirtybuffers--;
			if (numdirtybuffers <= lodirtybuffers) {
				mtx_guard g(&nblock);
				if (needsbuffer & 0x2) {
					needsbuffer &= ~0x2;
					wakeup(&needsbuffer);
				}
			}
		}
		bp->b_flags &= ~(B_DELWRI | B_CACHE);
		if ((bp->b_flags & B_VMIO) == 0) {
			if (bp->b_bufsize != 0)
				(void)allocbuf(bp, 0);
			if (bp->b_vp != nullptr)
				brelvp(bp);
		}
	}
	if (bp->b_flags & B_DELWRI)
		bp->b_flags &= ~B_RELBUF;
	else if (vm_page_count_severe() &&
	    !(bp->b_vp != nullptr && (bp->b_vflags & BV_BKGRDINPROG)))
		bp->b_flags |= B_RELBUF;
	if (bp->b_flags & B_VMIO) {
		// What a failed read left in the pages is not file data.
		if (bp->b_iocmd == BIO_READ && (bp->b_ioflags & BIO_ERROR))
			vmio_invalidate_read(bp);
		if (bp->b_flags & (B_INVAL | B_RELBUF))
			vfs_vmio_release(bp);
	}
	if ((bp->b_flags & B_VMIO) == 0 && (bp->b_flags & (B_INVAL | B_RELBUF))) {
		if (bp->b_bufsize != 0)
			(void)allocbuf(bp, 0);
		if (bp->b_vp != nullptr)
			brelvp(bp);
	}
	if (BUF_REFCNT(bp) > 1) {
		BUF_UNLOCK(bp);
		return;
	}
	mtx_lock(&bqlock);
	if (bp->b_flags & B_REMFREE)
		bremfreel(bp);
	if (bp->b_qindex != QUEUE_NONE)
		panic("brelse: free buffer onto another queue???");
	if (bp->b_bufsize == 0) {
		bp->b_flags |= B_INVAL;
		bp->b_xflags &= ~(BX_BKGRDWRITE | BX_ALTDATA | BX_SAVEDCOPY);
		if (bp->b_vflags & BV_BKGRDINPROG)
			panic("losing buffer 1");
		if (bp->b_kvasize != 0)
			binsfree_head(bp, QUEUE_EMPTYKVA);
		else
			binsfree_head(bp, QUEUE_EMPTY);
	} else if ((bp->b_flags & (B_INVAL | B_NOCACHE | B_RELBUF)) ||
	    (bp->b_ioflags & BIO_ERROR)) {
		bp->b_flags |= B_INVAL;
		bp->b_xflags &= ~(BX_BKGRDWRITE | BX_ALTDATA | BX_SAVEDCOPY);
		if (bp->b_vflags & BV_BKGRDINPROG)
			panic("losing buffer 2");
		binsfree_head(bp, QUEUE_CLEAN);
	} else {
		int q = (bp->b_flags & B_DELWRI) ? QUEUE_DIRTY : QUEUE_CLEAN;
		if (bp->b_flags & B_AGE)
			binsfree_head(bp, q);
		else
			binsfree_tail(bp, q);
	}
	mtx_unlock(&bqlock);
	if ((bp->b_flags & B_INVAL) && (bp->b_flags & B_DELWRI))
		bundirty(bp);
	if ((bp->b_flags & B_INVAL) && bp->b_vp != nullptr)
		brelvp(bp);
	if (!valid_delwri(bp)) {
		numfreebuffers++;
		bufcountwakeup();
	}
	if (bp->b_bufsize != 0 || bp->b_kvasize != 0)
		bufspacewakeup();
	bp->b_flags &= ~(B_ASYNC | B_NOCACHE | B_AGE | B_RELBUF | B_DIRECT);
	if ((bp->b_flags & B_DELWRI) == 0 && (bp->b_xflags & BX_VNDIRTY))
		panic("brelse: not dirty");
	BUF_UNLOCK(bp);
}

void
bqrelse(buf *bp)
{
	if (BUF_REFCNT(bp) > 1) {
		BUF_UNLOCK(bp);
		return;
	}
	mtx_lock(&bqlock);
	if (bp->b_flags & B_REMFREE)
		bremfreel(bp);
	if (bp->b_qindex != QUEUE_NONE)
		panic("bqrelse: free buffer onto another queue???");
	if (bp->b_flags & B_DELWRI) {
		binsfree_tail(bp, QUEUE_DIRTY);
	} else if (vm_page_count_severe() && !(bp->b_vflags & BV_BKGRDINPROG)) {
		// Short of pages: brelse gives the buffer's pages back.
		mtx_unlock(&bqlock);
		brelse(bp);
		return;
	} else {
		binsfree_tail(bp, QUEUE_CLEAN);
	}
	mtx_unlock(&bqlock);
	if ((bp->b_flags & B_INVAL) || !(bp->b_flags & B_DELWRI)) {
		numfreebuffers++;
		bufcountwakeup();
	}
	if (bp->b_bufsize != 0 && !(bp->b_flags & B_DELWRI))
		bufspacewakeup();
	bp->b_flags &= ~(B_ASYNC | B_NOCACHE | B_AGE | B_RELBUF);
	if ((bp->b_flags & B_DELWRI) == 0 && (bp->b_xflags & BX_VNDIRTY))
		panic("bqrelse: not dirty");
	BUF_UNLOCK(bp);
}

void
bufobj_wref(bufobj *bo)
{
	mtx_guard g(bo->bo_mtx);
	bufobj_wrefl(bo);
}

void
bufobj_wrefl(bufobj *bo)
{
	bo->bo_numoutput++;
}

void
bufobj_wdrop(bufobj *bo)
{
	mtx_guard g(bo->bo_mtx);
	if (--bo->bo_numoutput == 0 && (bo->bo_flag & BO_WWAIT)) {
		bo->bo_flag &= ~BO_WWAIT;
		wakeup(&bo->bo_numoutput);
	}
}

int
bufobj_wwait(bufobj *bo, int slpflag, int timeo)
{
	int error = 0;
	while (bo->bo_numoutput) {
		bo->bo_flag |= BO_WWAIT;
		error = msleep(&bo->bo_numoutput, bo->bo_mtx, slpflag | 81, "bo_wwait", timeo);
		if (error != 0)
			break;
	}
	return error;
}

} // namespace kernel
