#pragma once
// Buffer records: the buffer cache's headers, the per-vnode buffer object
// with its clean and dirty lists, and the pager buffers that share the
// header. Locking: the queues under "buf queue lock"; a buffer object's
// lists under its bo_mtx (the owning vnode's interlock); a buffer's
// contents under its b_lock.

#include "sys/bio.h"
#include "sys/lockmgr.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"
#include "vm/vm.h"
#include "vm/vm_page.h"
#include "vm/vm_param.h"

namespace kernel {

struct vnode;
struct ucred;
struct buf;
struct bufobj;
struct thread;

constexpr int MAXBSIZE = 65536;
constexpr int BKVASIZE = 16384;
// Thread flag (td_pflags) of the threads that drain writes themselves and
// must not wait in waitrunningbufspace: the buffer daemon and the syncer.
constexpr int TDP_NORUNNINGBUF = 0x40000;
// The same bit under the name soft updates knows it by: such a thread is
// never made to wait for soft-updates cleanup either.
constexpr int THREAD_NO_WRITE_THROTTLE = TDP_NORUNNINGBUF;
constexpr int XIO_MAXPAGES = 32 + 1;	// pages of the largest physical I/O, plus one

// One of a buffer object's two lists: sorted by block and a splay tree of
// the same buffers.
struct bufv {
	buf *bv_first;
	buf **bv_last;
	buf *bv_root;
	int bv_cnt;
};

struct buf_ops {
	const char *bop_name;
	int (*bop_write)(buf *bp);
	void (*bop_strategy)(bufobj *bo, buf *bp);
	int (*bop_sync)(bufobj *bo, int waitfor, thread *td);
};

// A buffer object: the set of buffers of one vnode or device.
struct bufobj {
	mtx *bo_mtx;		// the owner's lock (a vnode's v_interlock)
	bufv bo_clean;
	bufv bo_dirty;
	int bo_numoutput;	// writes in progress
	u_int bo_flag;		// BO_*
	buf_ops *bo_ops;
	int bo_bsize;		// logical block size
	void *bo_object;	// the vnode's VM object, or null
	list_entry<bufobj> bo_synclist;
	void *bo_private;
	vnode *bo_vnode;
};

enum : u_int { BO_ONWORKLST = 0x1, BO_WWAIT = 0x2 };

struct buf {
	bufobj *b_bufobj;
	long b_bcount;
	void *b_callerpriv;
	caddr_t b_data;
	int b_error;
	int b_iocmd;		// BIO_READ, BIO_WRITE
	int b_ioflags;		// BIO_ERROR
	int64_t b_iooffset;	// bytes
	long b_resid;
	void (*b_iodone)(buf *bp);
	int64_t b_blkno;	// device block, DEV_BSIZE units
	int64_t b_offset;	// bytes into the file or device; -1 unknown
	buf *b_bonext;		// on the clean or dirty list of b_bufobj
	buf **b_boprev;
	buf *b_left;		// splay tree of the list
	buf *b_right;
	u_int b_vflags;		// BV_*, under the buffer object's lock
	tailq_entry<buf> b_freelist;	// on a buffer queue, or the pbuf pool
	int b_qindex;		// QUEUE_*
	u_int b_flags;		// B_*
	int b_xflags;		// BX_*
	int b_wfailures;	// writes of these contents that failed in a row
	lock b_lock;
	long b_bufsize;		// bytes of memory behind the buffer
	long b_runningbufspace;
	caddr_t b_kvabase;
	int b_kvasize;
	bool b_kvamap;		// the window is buffer-map space, not a heap block
	int64_t b_lblkno;	// logical block in the file
	vnode *b_vp;
	int b_dirtyoff;
	int b_dirtyend;
	ucred *b_rcred;
	ucred *b_wcred;
	caddr_t b_saveaddr;
	void *b_pagerpriv;
	int b_pager_reqpage;	// the pager's requested page
	void *b_dep;		// dependency list, empty
	vm_page_t b_pages[XIO_MAXPAGES];
	int b_npages;
	// A cluster buffer heads the list of its component buffers, which are
	// linked through their own b_cluster.
	struct {
		buf *cl_first;
		buf **cl_last;
		buf *cl_next;
	} b_cluster;
};

// b_flags.
enum : u_int {
	B_AGE = 0x1, B_NEEDCOMMIT = 0x2, B_ASYNC = 0x4, B_DIRECT = 0x8,
	B_DEFERRED = 0x10, B_CACHE = 0x20, B_VALIDSUSPWRT = 0x40, B_DELWRI = 0x80,
	B_PERSISTENT = 0x100, B_DONE = 0x200, B_EINTR = 0x400, B_INVAL = 0x2000,
	B_NOCACHE = 0x8000, B_MALLOC = 0x10000, B_CLUSTEROK = 0x20000,
	B_DIRTY = 0x200000, B_RELBUF = 0x400000, B_PAGING = 0x4000000,
	B_RAM = 0x10000000, B_VMIO = 0x20000000, B_CLUSTER = 0x40000000,
	B_REMFREE = 0x80000000,
};
enum : int { BX_VNDIRTY = 0x1, BX_VNCLEAN = 0x2, BX_BKGRDWRITE = 0x10,
	BX_BKGRDMARKER = 0x20, BX_ALTDATA = 0x40,
	// The pages are busy for this buffer's I/O (vfs_busy_pages), so its
	// completion finishes them; buffers started without it leave them be.
	BX_PAGESBUSY = 0x80,
	// Soft updates' saved copy of an indirect block: the device's buffer
	// of that block, held as long as the block's record lives.
	BX_SAVEDCOPY = 0x100 };
enum : u_int { BV_SCANNED = 0x1, BV_BKGRDINPROG = 0x2 };

// Buffer queues.
enum : int { QUEUE_NONE = 0, QUEUE_CLEAN = 1, QUEUE_DIRTY = 2, QUEUE_EMPTYKVA = 3,
	QUEUE_EMPTY = 4, BUFFER_QUEUES = 5 };

// getblk flags.
enum : int { GB_LOCK_NOWAIT = 0x1, GB_NOCREAT = 0x2 };

// Invalidation flags.
enum : int { V_SAVE = 1, V_NORMAL = 2, V_ALT = 4 };

// Soft-update dependency hooks; empty unless a file system fills them.
struct bio_ops {
	void (*io_start)(buf *);
	void (*io_complete)(buf *);
	void (*io_deallocate)(buf *);
	int (*io_countdeps)(buf *, int);
};
extern bio_ops bioops;
extern buf_ops buf_ops_bio;

struct cdev;

// The header array and counters of the cache.
extern buf *buf_hdrs;
extern int numfreebuffers, numdirtybuffers, lodirtybuffers, hidirtybuffers;
extern int dirtybufthresh;
extern long bufspace, maxbufspace, hibufspace, lobufspace, bufmallocspace,
    maxbufmallocspace, runningbufspace;
extern int needsbuffer;
extern int getnewbufcalls, getnewbufrestarts, bufdefragcnt, buffreekvacnt, bufreusecnt;
extern int altbufferflushes, dirtybufferflushes, recursiveflushes, reassignbufcalls;
// In-flight write marks (bytes), the free-buffer marks, and the words the
// throttled writers and the buffer daemon sleep on.
extern long lorunningspace, hirunningspace;
extern int lofreebuffers, hifreebuffers, flushwithdeps;
extern int runningbufreq;	// writers waiting in waitrunningbufspace
extern int bd_request;		// 1 while a wake-up of the daemon is pending
extern int nswbuf;
extern buf *swbuf;
// The page that stands in for valid pages during a read; wired, of no object.
extern vm_page_t bogus_page;

// Builds nbuf headers on the empty queue and the cache's locks.
void bufinit();
// Sets the space, dirty-buffer, running-space and free-buffer marks from nbuf.
void bufinit_limits();

// The in-flight write accounting: a finished write gives back its running
// space and wakes throttled writers once runningbufspace <= lorunningspace;
// waitrunningbufspace sleeps ("wdrain") while it is above hirunningspace.
void runningbufwakeup(buf *bp);
void waitrunningbufspace();
// Called before a writer dirties more buffers: sleeps ("flswai") while
// numdirtybuffers >= hidirtybuffers, with the daemon woken.
void bwillwrite();
// 1 when numdirtybuffers >= hidirtybuffers.
int buf_dirty_count_severe();
// The body of the kernel process "bufdaemon".
void buf_daemon(void *);
// One flushing pass over the dirty queue; returns the buffers flushed.
int flushbufqueues(int flushdeps);

// Buffer lock helpers: a buffer is busy while its lock is held.
[[nodiscard]] int BUF_LOCK(buf *bp, u_int locktype, mtx *interlock);
[[nodiscard]] int BUF_TIMELOCK(buf *bp, u_int locktype, mtx *interlock,
    const char *wmesg, int pri, int timo);
void BUF_UNLOCK(buf *bp);
int BUF_REFCNT(buf *bp);
// Hands the lock to the kernel: whoever completes an async I/O releases it.
void BUF_KERNPROC(buf *bp);

buf *getblk(vnode *vp, int64_t blkno, int size, int slpflag, int slptimeo, int flags);
buf *geteblk(int size);
// An empty buffer only when one is free now; null rather than a wait.
buf *geteblk_nowait(int size);
buf *incore(bufobj *bo, int64_t blkno);
int inmem(vnode *vp, int64_t blkno);
int allocbuf(buf *bp, int size);
void brelse(buf *bp);
void bqrelse(buf *bp);
void bremfree(buf *bp);
void bremfreef(buf *bp);
void bremfreel(buf *bp);
void bufobj_wref(bufobj *bo);
void bufobj_wrefl(bufobj *bo);
void bufobj_wdrop(bufobj *bo);
[[nodiscard]] int bufobj_wwait(bufobj *bo, int slpflag, int timeo);

// Reads and writes.
[[nodiscard]] int bread(vnode *vp, int64_t blkno, int size, ucred *cred, buf **bpp);
[[nodiscard]] int breadn(vnode *vp, int64_t blkno, int size, int64_t *rablkno,
    int *rabsize, int cnt, ucred *cred, buf **bpp);
int bufwrite(buf *bp);
int bwrite(buf *bp);
void bawrite(buf *bp);
void bdwrite(buf *bp);
void bdirty(buf *bp);
void bundirty(buf *bp);
int vfs_bio_awrite(buf *bp);
// Whether the buffer of lblkno in vp is a delayed write that can join a
// write cluster with bp at the matching device block: 1 or 0. Called with
// vp's interlock held.
int vfs_bio_clcheck(vnode *vp, int size, int64_t lblkno, int64_t blkno);

// Clustered reads and writes.
[[nodiscard]] int cluster_read(vnode *vp, uint64_t filesize, int64_t lblkno, long size,
    ucred *cred, long totread, int seqcount, buf **bpp);
void cluster_write(vnode *vp, buf *bp, uint64_t filesize, int seqcount);
int cluster_wbuild(vnode *vp, long size, int64_t start_lblkno, int len);
// The buffers of a run that cluster_write hands to VOP_REALLOCBLKS: room
// for the run plus one.
struct cluster_save {
	long bs_nchildren;
	buf **bs_children;
};
extern int read_max, write_behind;
[[nodiscard]] int bufwait(buf *bp);
void bufstrategy(bufobj *bo, buf *bp);
int bufsync(bufobj *bo, int waitfor, thread *td);
// Starts bp through its buffer object's strategy.
void bstrategy(buf *bp);

// Buffer lists of a buffer object.
buf *buf_splay(int64_t lblkno, int xflags, buf *root);
void buf_vlist_add(buf *bp, bufobj *bo, int xflags);
void buf_vlist_remove(buf *bp);
buf *gbincore(bufobj *bo, int64_t lblkno);
void bgetvp(vnode *vp, buf *bp);
void brelvp(buf *bp);
void reassignbuf(buf *bp);
[[nodiscard]] int bufobj_invalbuf(bufobj *bo, int flags, thread *td, int slpflag, int slptimeo);

// Completion of a buffer's I/O: a buffer with b_iodone has it called (and
// cleared); any other is marked done and its waiters woken, or released
// when it is asynchronous.
void bufdone(buf *bp);
// The completion routine that marks bp done and wakes bwait.
void bdone(buf *bp);
// Sleeps until bp is done.
void bwait(buf *bp, int pri, const char *wmesg);
// Starts bp's I/O on a character device through a bio; a device being
// destroyed completes it at once with ENXIO.
void dev_strategy(cdev *dev, buf *bp);
// Sets up the lock bdone and bwait share (a start-up registration).
void bdonelock_init(void *);

// Pages behind buffers. A VMIO buffer's window maps the pages of its
// vnode's VM object, so the buffer and the page cache share one copy;
// page validity and dirtiness are kept per 512-byte sector. All of these
// take a locked buffer.
//
// Before I/O: waits for busy pages, raises their busy and the object's
// paging counts, and for a write (clear_modify 1) marks the buffer's part
// of every page valid and clean; for a read, fully valid pages of a buffer
// without B_CACHE are replaced by bogus_page so the transfer cannot
// overwrite them.
void vfs_busy_pages(buf *bp, int clear_modify);
// Undoes vfs_busy_pages when the I/O is abandoned.
void vfs_unbusy_pages(buf *bp);
// Completion of the pages of a buffer whose I/O ends (called by bufdone).
void vfs_vmio_iodone(buf *bp);
// Marks the buffer's part of page pageno, from file offset off to the next
// page boundary or the buffer's end, valid and clean.
void vfs_page_set_valid(buf *bp, int64_t off, int pageno, vm_page_t m);
void vfs_clean_pages(buf *bp);
void vfs_bio_set_validclean(buf *bp, int base, int size);
// Zeroes what of the buffer is not valid and marks it valid.
void vfs_bio_clrbuf(buf *bp);
// Widens b_dirtyoff/b_dirtyend to the pages the VM system knows dirty.
void vfs_setdirty(buf *bp);
// Gives the pages back to the VM system and leaves an empty non-VMIO
// buffer, detached from its vnode.
void vfs_vmio_release(buf *bp);
// Allocates bogus_page once the VM has pages (from bufinit).
void bogus_page_init();
// The VMIO half of allocbuf.
int allocbuf_vmio(buf *bp, int size);
// Private pages for the window of a non-VMIO buffer, from address from to
// address to (both rounded up to pages): wired pages of the kernel object
// are entered there, or unmapped and freed.
void vm_hold_load_pages(buf *bp, vm_offset_t from, vm_offset_t to);
void vm_hold_free_pages(buf *bp, vm_offset_t from, vm_offset_t to);

// Raw I/O through a user buffer: map the current process's pages under
// b_data, b_bufsize into the buffer's window, and undo it. vmapbuf
// returns -1, holding no page, when a page cannot be faulted in.
[[nodiscard]] int vmapbuf(buf *bp);
void vunmapbuf(buf *bp);
// The process stays in memory while its pages are under such I/O.
struct proc;
void physio_hold(proc *p);
void physio_rele(proc *p);

// Start-up sizing of the buffer cache: sets nbuf and nswbuf from
// physmem_pages (the smaller of physical memory and the kernel map, in
// pages), carves the nswbuf pager-buffer headers (swbuf) at base unless
// base is 0, and returns the address after them.
vm_offset_t kern_vfs_bio_buffer_alloc(vm_offset_t base, long physmem_pages);

} // namespace kernel
