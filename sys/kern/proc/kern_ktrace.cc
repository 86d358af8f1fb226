// Kernel tracing: the request pool, the record makers and the "ktrace"
// kernel process that appends the queued records to the trace files.
//
// Recording threads never touch the disk: they copy their variable data
// first, take a preallocated request, fill it and queue it. Only the
// writer process sleeps on the trace file, with the tracer's credential.

#include "sys/condvar.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/ktrace.h"
#include "sys/ktrace_pool.h"
#include "sys/libkern.h"
#include "sys/lockmgr.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"

namespace kernel {

// Requests circulate between two lists guarded by ktrace_mtx: ktr_getrequest takes one from
// ktr_free, ktr_submitrequest appends it to ktr_todo, and ktr_loop writes it and recycles it
// through ktr_freerequest. Each request holds its own vnode and credential references, so a
// process can change its trace file while its records are still queued. TDP_INKTRACE stays set on
// the recording thread from get to submit, which keeps tracing from recursing. A failed write ends
// tracing to that vnode.
MALLOC_DEFINE(M_KTRACE, "KTRACE", "KTRACE");

mtx ktrace_mtx;
namespace {

cv ktrace_cv;
tailq_head<ktr_request, &ktr_request::ktr_list> ktr_free;
tailq_head<ktr_request, &ktr_request::ktr_list> ktr_todo;
// Both are unsigned to their readers; kept as int for the tunables.
int ktr_requestpool = 100;
int ktr_genio_size = 4096;
// Lets the pool-exhausted message appear once; resizing the pool arms it again.
int print_message = 1;

} // namespace

TUNABLE_INT("kern.ktrace.request_pool", &ktr_requestpool);
TUNABLE_INT("kern.ktrace.genio_size", &ktr_genio_size);

// A cheap test without ktrace_mtx, so its answer may be stale; ktr_getrequest repeats the facility
// test under the mutex.
bool
KTRPOINT(thread *td, int type)
{
	return (td->td_proc->p_traceflag & KTRFAC_TYPE(type)) && !(td->td_pflags & TDP_INKTRACE);
}

bool
ktrace_isroot(proc *p)
{
	return p->p_traceflag & KTRFAC_ROOT;
}

void
ktr_fill_header(ktr_header *kth, int type, const proc *p, int tid, const timeval &tv)
{
	// Requests are reused, so this keeps an earlier record's bytes out of the file. It also leaves
	// ktr_len at 0, the right value for a record without variable data.
	bzero(kth, sizeof(*kth));
	kth->ktr_type = uint16_t(type);
	kth->ktr_pid = p->p_pid;
	kth->ktr_tid = tid;
	kth->ktr_time_sec = int32_t(tv.tv_sec);
	kth->ktr_time_usec = int32_t(tv.tv_usec);
	strlcpy(kth->ktr_comm, p->p_comm, sizeof(kth->ktr_comm));
}

// Returns null when the facility is off or the pool is empty, with TDP_INKTRACE cleared again. On
// success the flag stays set, so the same thread must go on to ktr_submitrequest.
ktr_request *
ktr_getrequest(int type)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	td->td_pflags |= TDP_INKTRACE;
	mtx_lock(&ktrace_mtx);
	if (!(p->p_traceflag & KTRFAC_TYPE(type))) {
		mtx_unlock(&ktrace_mtx);
		td->td_pflags &= ~TDP_INKTRACE;
		return nullptr;
	}
	ktr_request *req = ktr_free.first();
	if (req == nullptr) {
		// The loss is remembered in the process and marked with KTR_DROP on its next record that
		// does get a request, so a reader of the file can see the gap.
		p->p_traceflag |= KTRFAC_DROP;
		bool tell = print_message;
		print_message = 0;
		mtx_unlock(&ktrace_mtx);
		if (tell)
			printf("Out of ktrace request objects.\n");
		td->td_pflags &= ~TDP_INKTRACE;
		return nullptr;
	}
	ktr_free.remove(req);
	if (p->p_traceflag & KTRFAC_DROP) {
		type |= KTR_DROP;
		p->p_traceflag &= ~KTRFAC_DROP;
	}
	// Vnode and credential are taken in one hold of ktrace_mtx, the lock ktr_stop_file clears them
	// under, so they belong together.
	req->ktr_vp = p->p_tracevp;
	if (req->ktr_vp != nullptr)
		vref(req->ktr_vp);
	req->ktr_cred = p->p_tracecred != nullptr ? crhold(p->p_tracecred) : nullptr;
	mtx_unlock(&ktrace_mtx);
	timeval tv;
	microtime(&tv);
	ktr_fill_header(&req->ktr_hdr, type, p, td->td_tid, tv);
	req->ktr_buffer = nullptr;
	bzero(&req->ktr_data, sizeof(req->ktr_data));
	return req;
}

void
ktr_submitrequest(ktr_request *req)
{
	mtx_lock(&ktrace_mtx);
	ktr_todo.insert_tail(req);
	cv_signal(&ktrace_cv);
	mtx_unlock(&ktrace_mtx);
	curthread->td_pflags &= ~TDP_INKTRACE;
}

void
ktr_freerequest(ktr_request *req)
{
	if (req->ktr_cred != nullptr)
		crfree(req->ktr_cred);
	req->ktr_cred = nullptr;
	if (req->ktr_vp != nullptr) {
		mtx_lock(&Giant);
		vrele(req->ktr_vp);
		mtx_unlock(&Giant);
		req->ktr_vp = nullptr;
	}
	if (req->ktr_buffer != nullptr)
		free(req->ktr_buffer, M_KTRACE);
	req->ktr_buffer = nullptr;
	mtx_lock(&ktrace_mtx);
	// Goes last, after the references and buffer are gone: once the request is on the free list
	// another thread may take it.
	ktr_free.insert_head(req);
	mtx_unlock(&ktrace_mtx);
}

// Stops every process tracing to vp, and every queued request for it.
static void
ktr_stop_file(vnode *vp)
{
	// Counts the references taken over from processes and queued requests, to be dropped once the
	// mutexes are released, since vrele can sleep. Two processes and three queued requests give
	// five vrele calls.
	int vrele_count = 0;
	sx_slock(&allproc_lock);
	for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p)) {
		mtx_lock(&p->p_mtx);
		if (p->p_tracevp == vp) {
			mtx_lock(&ktrace_mtx);
			p->p_tracevp = nullptr;
			p->p_traceflag = 0;
			ucred *cred = p->p_tracecred;
			p->p_tracecred = nullptr;
			mtx_unlock(&ktrace_mtx);
			vrele_count++;
			if (cred != nullptr)
				crfree(cred);
		}
		mtx_unlock(&p->p_mtx);
	}
	sx_sunlock(&allproc_lock);
	mtx_lock(&ktrace_mtx);
	for (ktr_request *r = ktr_todo.first(); r != nullptr; r = ktr_todo.next(r)) {
		if (r->ktr_vp == vp) {
			// The request stays queued; ktr_writerequest returns early on a null vnode and the
			// loop recycles it as usual.
			r->ktr_vp = nullptr;
			vrele_count++;
		}
	}
	mtx_unlock(&ktrace_mtx);
	mtx_lock(&Giant);
	while (vrele_count-- > 0)
		vrele(vp);
	mtx_unlock(&Giant);
}

void
ktr_writerequest(ktr_request *req)
{
	vnode *vp = req->ktr_vp;
	if (vp == nullptr)
		return;
	int datalen = ktr_datalen(req->ktr_hdr.ktr_type);
	// On entry ktr_len covers only the variable buffer; the file needs the whole payload after the
	// header. With 100 buffer bytes and 8 fixed bytes, buflen keeps 100 and ktr_len becomes 108.
	int buflen = req->ktr_hdr.ktr_len;
	req->ktr_hdr.ktr_len += datalen;
	iovec iov[3];
	iov[0] = {&req->ktr_hdr, sizeof(ktr_header)};
	int n = 1, resid = int(sizeof(ktr_header));
	if (datalen > 0) {
		iov[n++] = {&req->ktr_data, size_t(datalen)};
		resid += datalen;
	}
	if (buflen > 0 && req->ktr_buffer != nullptr) {
		iov[n++] = {req->ktr_buffer, size_t(buflen)};
		resid += buflen;
	}
	thread *td = curthread;
	uio auio = kernel_uio(iov, n, 0, resid, UIO_WRITE, td);
	mtx_lock(&Giant);
	struct mount *mp;
	int error = vn_start_write(vp, &mp, V_WAIT);
	if (error == 0) {
		error = vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		if (error == 0) {
			(void)VOP_LEASE(vp, td, req->ktr_cred, LEASE_WRITE);
			// One append of header, fixed data and buffer together; IO_UNIT makes it all or
			// nothing, so a failure leaves no partial record.
			error = VOP_WRITE(vp, &auio, IO_UNIT | IO_APPEND, req->ktr_cred);
			(void)VOP_UNLOCK(vp, 0, td);
		}
		vn_finished_write(mp);
	}
	mtx_unlock(&Giant);
	if (error == 0)
		return;
	kern_log(LOG_NOTICE, "ktrace write failed, errno %d, tracing stopped\n", error);
	// This request is already off ktr_todo, so its own vnode reference is not counted there. It
	// keeps vp valid during the call and is dropped by ktr_freerequest.
	ktr_stop_file(vp);
}

static void
ktr_loop(void *)
{
	thread *td = curthread;
	// The writer runs only when no user thread wants the processor: at a
	// better priority, every record a traced thread queues would preempt
	// it, and its context-switch records would never end.
	mtx_lock_spin(&sched_lock);
	sched_prio(td, PRI_MIN_IDLE);
	mtx_unlock_spin(&sched_lock);
	for (;;) {
		mtx_lock(&ktrace_mtx);
		while (ktr_todo.empty())
			cv_wait(&ktrace_cv, &ktrace_mtx);
		ktr_request *req = ktr_todo.first();
		ktr_todo.remove(req);
		mtx_unlock(&ktrace_mtx);
		ucred *cred = td->td_ucred;
		td->td_ucred = req->ktr_cred;
		ktr_writerequest(req);
		// Must come before ktr_freerequest, which may release the last reference to the borrowed
		// credential.
		td->td_ucred = cred;
		ktr_freerequest(req);
	}
}

// Called with ktrace_mtx held; drops it around each allocation and free.
u_int
ktrace_resize_pool(u_int newsize)
{
	print_message = 1;
	int bound = int(newsize) - ktr_requestpool;
	if (bound == 0)
		return u_int(ktr_requestpool);
	if (bound < 0) {
		while (bound++ < 0) {
			ktr_request *req = ktr_free.first();
			if (req == nullptr)
				break;
			ktr_free.remove(req);
			ktr_requestpool--;
			mtx_unlock(&ktrace_mtx);
			free(req, M_KTRACE);
			mtx_lock(&ktrace_mtx);
		}
	} else {
		while (bound-- > 0) {
			mtx_unlock(&ktrace_mtx);
			auto *req = static_cast<ktr_request *>(
			    malloc(sizeof(ktr_request), M_KTRACE, M_WAITOK | M_ZERO));
			mtx_lock(&ktrace_mtx);
			ktr_free.insert_head(req);
			ktr_requestpool++;
		}
	}
	return u_int(ktr_requestpool);
}

static int
sysctl_kern_ktrace_request_pool(sysctl_oid *, void *, int, sysctl_req *req)
{
	mtx_lock(&ktrace_mtx);
	u_int oldsize = u_int(ktr_requestpool);
	mtx_unlock(&ktrace_mtx);
	u_int wantsize = oldsize;
	// Runs without the mutex because copying to and from user memory can sleep. A plain read
	// leaves newptr null and ends below.
	int error = sysctl_handle_int(nullptr, &wantsize, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	thread *td = curthread;
	td->td_pflags |= TDP_INKTRACE;
	mtx_lock(&ktrace_mtx);
	u_int newsize = ktrace_resize_pool(wantsize);
	mtx_unlock(&ktrace_mtx);
	td->td_pflags &= ~TDP_INKTRACE;
	// Only growth that fell short is an error; a shrink stopped by busy requests still returns 0.
	if (wantsize > oldsize && newsize < wantsize)
		return ENOSPC;
	return 0;
}

SYSCTL_NODE(_kern, OID_AUTO, ktrace, CTLFLAG_RD, nullptr, "KTRACE options");
SYSCTL_PROC(_kern_ktrace, OID_AUTO, request_pool, CTLTYPE_UINT | CTLFLAG_RW, nullptr, 0,
    sysctl_kern_ktrace_request_pool, "IU", "Pool buffer size for ktrace(1)");
SYSCTL_UINT(_kern_ktrace, OID_AUTO, genio_size, CTLFLAG_RW, &ktr_genio_size, 0,
    "Maximum size of genio event payload");

u_int
ktr_genio_limit()
{
	// A negative setting means no payload; converted directly, -1 would become a limit of
	// 4294967295.
	return ktr_genio_size < 0 ? 0 : u_int(ktr_genio_size);
}

static void
ktrace_init(void *)
{
	// The mutex, condition variable and both lists must be ready before kthread_create, as
	// ktr_loop uses them as soon as it runs.
	mtx_init(&ktrace_mtx, "ktrace", nullptr, MTX_DEF | MTX_QUIET);
	cv_init(&ktrace_cv, "ktrace");
	ktr_free.init();
	ktr_todo.init();
	for (int i = 0; i < ktr_requestpool; i++) {
		auto *req = static_cast<ktr_request *>(
		    malloc(sizeof(ktr_request), M_KTRACE, M_WAITOK | M_ZERO));
		ktr_free.insert_head(req);
	}
	proc *p;
	if (kthread_create(ktr_loop, nullptr, &p, RFHIGHPID, 0, "ktrace") != 0)
		panic("ktrace_init: cannot start the ktrace process");
}
SYSINIT(ktrace_init, SI_SUB_KTRACE, SI_ORDER_ANY, ktrace_init, nullptr);

} // namespace kernel
