#pragma once
// Buffer records, least form: the fields the physical-buffer pool, the
// pagers and raw I/O use. The buffer cache itself is not built yet.

#include "sys/bio.h"
#include "sys/lockmgr.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"
#include "vm/vm.h"

namespace kernel {

struct vnode;
struct ucred;
struct buf;

// A buffer object: the set of buffers of one vnode or device.
struct bufobj {
	mtx bo_mtx;
	int bo_numoutput;	// writes in progress
};

constexpr int XIO_MAXPAGES = 32 + 1;	// pages of the largest physical I/O, plus one

struct buf {
	bufobj *b_bufobj;
	int b_iocmd;		// BIO_READ, BIO_WRITE
	int b_ioflags;		// BIO_ERROR
	int b_error;
	long b_bcount;
	long b_bufsize;
	long b_resid;
	int64_t b_blkno;
	int64_t b_offset;	// bytes into the file or device; -1 unknown
	int64_t b_iooffset;	// bytes
	int b_flags;		// B_*
	int b_xflags;		// BX_*: on a buffer-object list
	caddr_t b_data;
	caddr_t b_kvabase;
	int b_kvasize;
	caddr_t b_saveaddr;
	int b_qindex;
	ucred *b_rcred;
	ucred *b_wcred;
	void (*b_iodone)(buf *bp);
	vnode *b_vp;
	lock b_lock;
	tailq_entry<buf> b_freelist;	// in a free list (the pbuf pool)
	void *b_dep;		// dependency list, empty
	int b_dirtyoff;
	int b_dirtyend;
	vm_page_t b_pages[XIO_MAXPAGES];
	int b_npages;
	int b_pager_reqpage;	// the pager's requested page
};

enum : int { B_ASYNC = 0x4, B_DONE = 0x200, B_PAGING = 0x04000000 };
enum : int { BX_VNDIRTY = 0x1, BX_VNCLEAN = 0x2 };

struct cdev;

// Completion of a buffer's I/O: a buffer with b_iodone has it called (and
// cleared); any other is marked done and its waiters woken.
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

// Raw I/O through a user buffer: map the current process's pages under
// b_data, b_bufsize into the buffer's window, and undo it. vmapbuf
// returns -1, holding no page, when a page cannot be faulted in.
[[nodiscard]] int vmapbuf(buf *bp);
void vunmapbuf(buf *bp);

// Start-up sizing of the buffer cache: sets nbuf and nswbuf from
// physmem_pages (the smaller of physical memory and the kernel map, in
// pages), carves the nswbuf pager-buffer headers (swbuf) at base unless
// base is 0, and returns the address after them.
vm_offset_t kern_vfs_bio_buffer_alloc(vm_offset_t base, long physmem_pages);

} // namespace kernel
