#pragma once
// Send-file buffers: one-page kernel windows onto physical pages, cached
// so that mapping a page that is still (or was recently) mapped costs no
// page-table write. Used by the send-file path, exec, the vnode pager and
// copies of physical pages.

#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct vm_page;

struct sf_buf {
	list_entry<sf_buf> sf_hash;		// in its bucket of sf_buf_active
	tailq_entry<sf_buf> sf_free;	// on sf_buf_freelist while unused
	vm_page *m;			// page of the window, or none
	vm_offset_t kva;		// the one-page window
	int ref_count;
};

using sf_buf_bucket = list_head<sf_buf, &sf_buf::sf_hash>;

// sf_buf_alloc flags.
enum : int {
	SFB_CATCH = 0x1,	// a signal ends the wait (null)
	SFB_CPUPRIVATE = 0x2,	// the mapping is used on this processor only
	SFB_NOWAIT = 0x4,	// null at once when no buffer is free
};

extern int nsfbufs;
extern int nsfbufspeak;
extern int nsfbufsused;
extern sf_buf_bucket *sf_buf_active;
extern u_long sf_buf_hashmask;
extern tailq_head<sf_buf, &sf_buf::sf_free> sf_buf_freelist;
extern u_int sf_buf_alloc_want;
extern mtx sf_buf_lock;

// Reserves the windows and builds the records (nsfbufs of them).
void sf_buf_init(void *);
// The buffer mapping m, shared with who holds it already; null with
// SFB_NOWAIT when none is free, or when a SFB_CATCH wait is interrupted.
sf_buf *sf_buf_alloc(vm_page *m, int flags);
// Drops one reference; the last keeps the mapping cached on the free list.
void sf_buf_free(sf_buf *sf);

inline vm_offset_t sf_buf_kva(const sf_buf *sf) { return sf->kva; }
inline vm_page *sf_buf_page(const sf_buf *sf) { return sf->m; }

} // namespace kernel
