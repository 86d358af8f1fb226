#pragma once
// The kernel-tracing request records and the pool they come from,
// shared by the record makers, the system calls and the writer process.

#include "sys/ktrace.h"
#include "sys/queue.h"

namespace kernel {

struct timeval;
struct malloc_type;
extern malloc_type M_KTRACE[1];
struct mtx;
// Protects the pool, the queue and every process's trace fields; taken
// inside the process lock.
extern mtx ktrace_mtx;

// One queued record: the header as written, the fixed data of its type
// and, for the variable part, a separate M_KTRACE buffer of ktr_len bytes.
struct ktr_request {
	ktr_header ktr_hdr;
	void *ktr_buffer;
	ucred *ktr_cred;	// held
	vnode *ktr_vp;		// referenced; null once tracing to it stopped
	union {
		ktr_syscall sc;
		ktr_sysret sr;
		ktr_genio gio;
		ktr_psig psig;
		ktr_csw csw;
	} ktr_data;
	tailq_entry<ktr_request> ktr_list;
};

// Fills a header for p's thread tid at time tv, with no variable part.
void ktr_fill_header(ktr_header *kth, int type, const proc *p, int tid, const timeval &tv);
// A request of type for the current thread, or null (not traced, or the
// pool is empty). The thread stays marked inside ktrace until submission.
ktr_request *ktr_getrequest(int type);
void ktr_submitrequest(ktr_request *req);
void ktr_freerequest(ktr_request *req);
void ktr_writerequest(ktr_request *req);
// Called with ktrace_mtx held; the resulting pool size.
u_int ktrace_resize_pool(u_int newsize);
// Whether td may change p's tracing (p locked): a superuser's tracing
// only by the privileged, otherwise whoever may debug p.
int ktrcanset(thread *td, proc *p);
// The largest I/O payload recorded.
u_int ktr_genio_limit();

} // namespace kernel
