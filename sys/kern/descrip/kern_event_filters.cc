// The built-in event filters: descriptors (through the file's own hook),
// processes, signals, timers, file-system events, and the filter that
// refuses (asynchronous I/O).

#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "machine/atomic.h"

namespace kernel {

MALLOC_DECLARE(M_KQUEUE);

int kq_ncallouts;
int kq_calloutmax = 4 * 1024;
SYSCTL_INT(_kern, OID_AUTO, kq_calloutmax, CTLFLAG_RW, &kq_calloutmax, 0,
    "Maximum number of callouts allocated for kqueue");

knlist fs_knlist;

namespace {

// Descriptor filters: the open file installs its object's operations.
int
filt_fileattach(struct knote *kn)
{
	file *fp = kn->kn_fp;
	if (fp->f_ops->fo_kqfilter == nullptr)
		return EINVAL;
	int error = fo_kqfilter(fp, kn);
	// A record without an event hook (one being set up or torn down)
	// accepts without installing anything: there is nothing to watch.
	if (error == 0 && kn->kn_fop == &file_filtops)
		return EBADF;
	return error;
}

int filt_nullattach(struct knote *) { return ENXIO; }

// Processes.

int
filt_proc(struct knote *kn, long hint)
{
	u_int event = u_int(hint) & NOTE_PCTRLMASK;
	if (u_int(kn->kn_sfflags) & event)
		kn->kn_fflags |= event;
	if (event == NOTE_EXIT) {
		proc *p = kn->kn_ptr.p_proc;
		if ((kn->kn_status & KN_DETACHED) == 0 && p != nullptr)
			knlist_remove_inevent(p->p_klist, kn);
		kn->kn_flags |= EV_EOF | EV_ONESHOT;
		kn->kn_ptr.p_proc = nullptr;
		return 1;
	}
	if (event == NOTE_FORK && (kn->kn_sfflags & NOTE_TRACK)) {
		// Follow the child: a note of its own on the same kqueue.
		struct kevent kev;
		EV_SET(&kev, uintptr_t(hint) & NOTE_PDATAMASK, kn->kn_filter,
		    u_short(kn->kn_flags | EV_ADD | EV_ENABLE | EV_FLAG1), u_int(kn->kn_sfflags),
		    intptr_t(kn->kn_id), kn->kn_kevent.udata);
		// The registration takes the queue lock itself; the note stays
		// in flux meanwhile so that nobody drops it.
		bool kqlocked = (kn->kn_status & KN_HASKQLOCK) != 0;
		kqueue *kq = kn->kn_kq;
		if (kqlocked) {
			kn->kn_status |= KN_INFLUX;
			mtx_unlock(&kq->kq_lock);
		}
		int error = kqueue_register(kq, &kev, nullptr, 0);
		if (kqlocked) {
			mtx_lock(&kq->kq_lock);
			kn->kn_status &= ~KN_INFLUX;
		}
		if (error)
			kn->kn_fflags |= NOTE_TRACKERR;
	}
	return kn->kn_fflags != 0;
}

int
filt_procattach(struct knote *kn)
{
	bool immediate = false;
	pid_t pid = pid_t(kn->kn_id);
	proc *p = kn->kn_id <= uintptr_t(PID_MAX) ? pfind(pid) : nullptr;
	if (p == nullptr && (kn->kn_sfflags & NOTE_EXIT) && kn->kn_id <= uintptr_t(PID_MAX)) {
		p = zpfind(pid);
		immediate = p != nullptr;
	} else if (p != nullptr && (p->p_flag & P_WEXIT)) {
		immediate = true;
	}
	if (p == nullptr)
		return ESRCH;
	if (int error = p_cansee(curthread, p)) {
		mtx_unlock(&p->p_mtx);
		return error;
	}
	knlist *kl = nullptr;
	if (!immediate && (kl = proc_knlist(p)) == nullptr) {
		mtx_unlock(&p->p_mtx);
		return ENOMEM;
	}
	kn->kn_ptr.p_proc = p;
	kn->kn_flags |= EV_CLEAR;	// automatically set
	if (kn->kn_flags & EV_FLAG1) {
		// Made by fork tracking: report the child and its parent.
		kn->kn_data = kn->kn_sdata;
		kn->kn_fflags = NOTE_CHILD;
		kn->kn_flags &= u_short(~EV_FLAG1);
	}
	if (!immediate)
		knlist_add(kl, kn, 1);
	else if (filt_proc(kn, long(NOTE_EXIT)))
		knote_activate(kn, 0);
	mtx_unlock(&p->p_mtx);
	return 0;
}

void filt_procdetach(struct knote *kn) { proc_knote_detach(kn); }

// Signals: notes on the calling process's list count deliveries of their
// signal number. The ident names no descriptor, so only a signal number
// keeps a queue's notes bounded.

int
filt_sigattach(struct knote *kn)
{
	if (kn->kn_id == 0 || kn->kn_id > uintptr_t(SIGNO_MAX))
		return EINVAL;
	return proc_knote_attach(kn, EV_CLEAR);
}
void filt_sigdetach(struct knote *kn) { proc_knote_detach(kn); }

int
filt_signal(struct knote *kn, long hint)
{
	if (u_int(hint) & NOTE_SIGNAL) {
		u_int sig = u_int(hint) & ~NOTE_SIGNAL;
		if (kn->kn_id == sig)
			kn->kn_data++;
	}
	return kn->kn_data != 0;
}

// Timers: ident is a timer number, the saved data its period in ms.

int
timertoticks(intptr_t data)
{
	timeval tv = {int32_t(data / 1000), int32_t((data % 1000) * 1000)};
	return tvtohz(&tv);
}

void
filt_timerexpire(void *arg)
{
	auto *kn = static_cast<struct knote *>(arg);
	kn->kn_data++;
	knote_activate(kn, 0);
	if ((kn->kn_flags & EV_ONESHOT) == 0)
		callout_reset(static_cast<callout *>(kn->kn_hook), timertoticks(kn->kn_sdata),
		    filt_timerexpire, kn);
}

int
filt_timerattach(struct knote *kn)
{
	// A negative period has no meaning: refuse it.
	if (kn->kn_sdata < 0)
		return EINVAL;
	if (atomic_fetchadd_int(reinterpret_cast<volatile u_int *>(&kq_ncallouts), 1) + 1 >=
	    u_int(kq_calloutmax)) {
		atomic_subtract_int(reinterpret_cast<volatile u_int *>(&kq_ncallouts), 1);
		return ENOMEM;
	}
	kn->kn_flags |= EV_CLEAR;	// automatically set
	mtx_lock(&kn->kn_kq->kq_lock);
	kn->kn_status &= ~KN_DETACHED;
	mtx_unlock(&kn->kn_kq->kq_lock);
	auto *c = static_cast<callout *>(malloc(sizeof(callout), M_KQUEUE, M_WAITOK));
	callout_init(c, CALLOUT_MPSAFE);
	kn->kn_hook = c;
	callout_reset(c, timertoticks(kn->kn_sdata), filt_timerexpire, kn);
	return 0;
}

void
filt_timerdetach(struct knote *kn)
{
	auto *c = static_cast<callout *>(kn->kn_hook);
	callout_drain(c);
	free(c, M_KQUEUE);
	kn->kn_hook = nullptr;
	atomic_subtract_int(reinterpret_cast<volatile u_int *>(&kq_ncallouts), 1);
	mtx_lock(&kn->kn_kq->kq_lock);
	kn->kn_status |= KN_DETACHED;
	mtx_unlock(&kn->kn_kq->kq_lock);
}

int filt_timer(struct knote *kn, long) { return kn->kn_data != 0; }

// File-system events: mount and unmount, posted to fs_knlist. There is one
// list, named by ident 0: one note per queue.

int
filt_fsattach(struct knote *kn)
{
	if (kn->kn_id != 0)
		return EINVAL;
	kn->kn_flags |= EV_CLEAR;
	knlist_add(&fs_knlist, kn, 0);
	return 0;
}

void filt_fsdetach(struct knote *kn) { knlist_remove(&fs_knlist, kn, 0); }

int
filt_fsevent(struct knote *kn, long hint)
{
	kn->kn_fflags |= u_int(hint);
	return kn->kn_fflags != 0;
}

} // namespace

int
proc_knote_attach(struct knote *kn, u_short flags)
{
	proc *p = curthread->td_proc;
	mtx_lock(&p->p_mtx);
	knlist *kl = proc_knlist(p);
	if (kl == nullptr) {
		mtx_unlock(&p->p_mtx);
		return ENOMEM;
	}
	kn->kn_ptr.p_proc = p;
	kn->kn_flags |= flags;
	knlist_add(kl, kn, 1);
	mtx_unlock(&p->p_mtx);
	return 0;
}

void
proc_knote_detach(struct knote *kn)
{
	proc *p = kn->kn_ptr.p_proc;
	if (p != nullptr && p->p_klist != nullptr)
		knlist_remove(p->p_klist, kn, 0);
	kn->kn_ptr.p_proc = nullptr;
}

filterops file_filtops = {1, filt_fileattach, nullptr, nullptr};
filterops null_filtops = {0, filt_nullattach, nullptr, nullptr};
filterops proc_filtops = {0, filt_procattach, filt_procdetach, filt_proc};
filterops sig_filtops = {0, filt_sigattach, filt_sigdetach, filt_signal};
filterops timer_filtops = {0, filt_timerattach, filt_timerdetach, filt_timer};
filterops fs_filtops = {0, filt_fsattach, filt_fsdetach, filt_fsevent};

off_t
knote_file_offset(struct knote *kn)
{
	return kn->kn_fp->f_offset;
}

vnode *
file_vnode(file *fp)
{
	return fp->f_vnode;
}

MALLOC_DEFINE(M_KNLIST, "knlist", "process note lists");

knlist *
proc_knlist(proc *p)
{
	if (p->p_klist == nullptr) {
		auto *kl = static_cast<knlist *>(malloc(sizeof(knlist), M_KNLIST,
		    M_NOWAIT | M_ZERO));
		if (kl == nullptr)
			return nullptr;
		knlist_init(kl, &p->p_mtx, nullptr, nullptr, nullptr);
		p->p_klist = kl;
	}
	return p->p_klist;
}

void
proc_knlist_free(proc *p)
{
	knlist *kl = p->p_klist;
	if (kl == nullptr)
		return;
	knlist_delete(kl, curthread, 0);
	knlist_destroy(kl);
	p->p_klist = nullptr;
	free(kl, M_KNLIST);
}

} // namespace kernel
