#pragma once
// Buffer records, least form: the fields the physical-buffer pool and the
// pagers use. The buffer cache itself is not built yet.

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

enum : int { BIO_READ = 1, BIO_WRITE = 2 };
enum : int { BIO_ERROR = 0x1 };
enum : int { B_ASYNC = 0x4, B_PAGING = 0x04000000 };
enum : int { BX_VNDIRTY = 0x1, BX_VNCLEAN = 0x2 };

// Start-up sizing of the buffer cache: sets nbuf and nswbuf from
// physmem_pages (the smaller of physical memory and the kernel map, in
// pages), carves the nswbuf pager-buffer headers (swbuf) at base unless
// base is 0, and returns the address after them.
vm_offset_t kern_vfs_bio_buffer_alloc(vm_offset_t base, long physmem_pages);

} // namespace kernel
