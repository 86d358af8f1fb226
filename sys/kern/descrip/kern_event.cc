// Kernel event queues: the queue as a file, registration of notes, the
// scan that collects fired notes, posting of hints, and the close paths.
//
// A note that one thread works on without the queue lock is "in flux";
// every other path that meets it sleeps on the kqueue ("kqflxwt") with
// KQ_FLUXWAIT set until the flag clears.

#include "sys/event.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/selinfo.h"
#include "sys/stat.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vm/uma.h"

namespace kernel {

// Collects events from many objects into queues that user threads read. kern_kevent applies
// changes through kqueue_register, which builds a note, attaches it to its object and tests it at
// once; later the object posts with knote, and hits reach the queue through knote_activate.
// kqueue_scan takes notes off the queue, tests them again and copies records out. Nested locks go
// in the order kq_global, list lock, queue lock. A note owns a reference to its filter, and to its
// file if it has one, until knote_drop.
MALLOC_DEFINE(M_KQUEUE, "kqueue", "memory for kqueue system");

// Taken before the queue locks when one kqueue watches another, since the locks of both queues are
// then held together.
mtx kq_global;
// Default lock for note lists whose object brings none of its own.
mtx knlist_lock;
mtx filterops_lock;
// Null until taskqueue_define_kqueue has run; kqueue_schedtask does nothing before that.
taskqueue *taskqueue_kqueue;
static uma_zone_t knote_zone;

namespace {

constexpr int KQ_NEVENTS = 8;	// records copied in or out per batch
constexpr int KQEXTENT = 256;	// descriptor-array growth step
constexpr int KN_HASHSIZE = 64;

// One slot per system filter. The count keeps kqueue_del_filteropts from removing operations that
// notes still use.
struct sysfilt_entry {
	filterops *for_fop;
	int for_refcnt;	// notes and registrations using it
};

// Indexed by the one's complement of the filter number.
sysfilt_entry sysfilt_ops[EVFILT_SYSCOUNT] = {
	{&file_filtops, 0},	// EVFILT_READ
	{&file_filtops, 0},	// EVFILT_WRITE
	{&null_filtops, 0},	// EVFILT_AIO
	{&file_filtops, 0},	// EVFILT_VNODE
	{&proc_filtops, 0},	// EVFILT_PROC
	{&sig_filtops, 0},	// EVFILT_SIGNAL
	{&timer_filtops, 0},	// EVFILT_TIMER
	{&file_filtops, 0},	// EVFILT_NETDEV
	{&fs_filtops, 0},	// EVFILT_FS
	{&null_filtops, 0},	// EVFILT_ACK: the routing socket installs its filter
};

inline void KQ_LOCK(kqueue *kq) { mtx_lock(&kq->kq_lock); }
inline void KQ_UNLOCK(kqueue *kq) { mtx_unlock(&kq->kq_lock); }

// Wakes threads waiting for a note to leave flux; queue lock held.
inline void
KQ_FLUX_WAKEUP(kqueue *kq)
{
	// The flag is cleared along with the wakeup, so a waiter that finds its note still in flux
	// must set it again before it sleeps.
	if (kq->kq_state & KQ_FLUXWAIT) {
		kq->kq_state &= ~KQ_FLUXWAIT;
		wakeup(kq);
	}
}

inline u_long
KN_HASH(uintptr_t ident, u_long mask)
{
	// Folds the higher bits onto the low byte: ident 0x1234 with mask 0x3f gives (0x34 ^ 0x12) &
	// 0x3f = 0x26, bucket 38.
	return (ident ^ (ident >> 8)) & mask;
}

// The note list's lock, taken around filter operations.
inline knlist *
kn_list_lock(struct knote *kn)
{
	// A note on no list needs no lock. The list is returned so that kn_list_unlock releases the
	// same lock even if the filter operation has meanwhile cleared kn_knlist.
	knlist *knl = kn->kn_knlist;
	if (knl != nullptr)
		knl->kl_lock(knl->kl_lockarg);
	return knl;
}

inline void
kn_list_unlock(knlist *knl)
{
	if (knl != nullptr)
		knl->kl_unlock(knl->kl_lockarg);
}

void knlist_mtx_lock(void *arg) { mtx_lock(static_cast<mtx *>(arg)); }
void knlist_mtx_unlock(void *arg) { mtx_unlock(static_cast<mtx *>(arg)); }
int knlist_mtx_locked(void *arg) { return mtx_owned(static_cast<mtx *>(arg)); }

filterops *
kqueue_fo_find(int filt)
{
	// The complement maps EVFILT_READ, which is -1, to 0 and EVFILT_TIMER, which is -7, to 6. Zero
	// and positive numbers come out negative and are refused.
	int idx = ~filt;
	if (idx < 0 || idx >= EVFILT_SYSCOUNT)
		return nullptr;
	mtx_guard g(&filterops_lock);
	// A successful find counts as a use, even of null_filtops, and must be paired with one
	// kqueue_fo_release.
	sysfilt_ops[idx].for_refcnt++;
	if (sysfilt_ops[idx].for_fop == nullptr)
		sysfilt_ops[idx].for_fop = &null_filtops;
	return sysfilt_ops[idx].for_fop;
}

void
kqueue_fo_release(int filt)
{
	int idx = ~filt;
	if (idx < 0 || idx >= EVFILT_SYSCOUNT)
		return;
	mtx_guard g(&filterops_lock);
	sysfilt_ops[idx].for_refcnt--;
}

struct knote *
knote_alloc(int waitok)
{
	return static_cast<struct knote *>(uma_zalloc(knote_zone,
	    (waitok ? M_WAITOK : M_NOWAIT) | M_ZERO));
}

void
knote_free(struct knote *kn)
{
	if (kn != nullptr)
		uma_zfree(knote_zone, kn);
}

// Queue lock held.
void
kqueue_schedtask(kqueue *kq)
{
	// KQ_TASKSCHED keeps the task from being queued twice, and tells kqueue_close that it has to
	// wait for it.
	if ((kq->kq_state & KQ_TASKSCHED) == 0 && taskqueue_kqueue != nullptr) {
		(void)taskqueue_enqueue(taskqueue_kqueue, &kq->kq_task);
		kq->kq_state |= KQ_TASKSCHED;
	}
}

// Queue lock held.
void
kqueue_wakeup(kqueue *kq)
{
	if (kq->kq_state & KQ_SLEEP) {
		kq->kq_state &= ~KQ_SLEEP;
		wakeup(kq);
	}
	if (kq->kq_state & KQ_SEL) {
		kq->kq_state &= ~KQ_SEL;
		selwakeuppri(&kq->kq_sel, PSOCK);
	}
	// Watching kqueues are told from a task, because kq_global has to be taken before the queue
	// lock and that lock is already held here.
	if (!knlist_empty(&kq->kq_sel.si_note))
		kqueue_schedtask(kq);
}

// Queue lock held.
void
knote_enqueue(struct knote *kn)
{
	kqueue *kq = kn->kn_kq;
	kq->kq_head.insert_tail(kn);
	kn->kn_status |= KN_QUEUED;
	kq->kq_count++;
	kqueue_wakeup(kq);
}

// Queue lock held.
void
knote_dequeue(struct knote *kn)
{
	kqueue *kq = kn->kn_kq;
	kq->kq_head.remove(kn);
	kn->kn_status &= ~KN_QUEUED;
	kq->kq_count--;
}

// Picks the chain by f_isfd and kn_id. An attach that swaps kn_fop, as kqueue_kqfilter does, must
// keep f_isfd the same, or knote_drop would search the wrong chain.
struct knote **
knote_chain(kqueue *kq, struct knote *kn)
{
	if (kn->kn_fop->f_isfd)
		return &kq->kq_knlist[kn->kn_id];
	return &kq->kq_knhash[KN_HASH(kn->kn_id, kq->kq_knhashmask)];
}

// Links a new note into its chain; queue lock held.
int
knote_attach(struct knote *kn, kqueue *kq)
{
	if (kn->kn_fop->f_isfd) {
		if (kn->kn_id >= uintptr_t(kq->kq_knlistsize))
			return ENOMEM;
	} else if (kq->kq_knhashmask == 0) {
		return ENOMEM;
	}
	struct knote **chain = knote_chain(kq, kn);
	kn->kn_link = *chain;
	*chain = kn;
	return 0;
}

// Unlinks and frees a note that the caller holds in flux, releasing its
// file and filter references.
void
knote_drop(struct knote *kn, thread *td)
{
	kqueue *kq = kn->kn_kq;
	KQ_LOCK(kq);
	for (struct knote **pp = knote_chain(kq, kn); *pp != nullptr; pp = &(*pp)->kn_link) {
		if (*pp == kn) {
			*pp = kn->kn_link;
			break;
		}
	}
	if (kn->kn_status & KN_QUEUED)
		knote_dequeue(kn);
	// Waiters sleep on the kqueue rather than on the note, so waking them before the note is freed
	// is fine: they look the note up again.
	KQ_FLUX_WAKEUP(kq);
	KQ_UNLOCK(kq);
	if (kn->kn_fop->f_isfd && kn->kn_fp != nullptr) {
		(void)fdrop(kn->kn_fp, td);
		kn->kn_fp = nullptr;
	}
	kqueue_fo_release(kn->kn_filter);
	kn->kn_fop = nullptr;
	knote_free(kn);
}

// Detaches a note held in flux from its object, then drops it.
void
knote_detach_drop(struct knote *kn, thread *td)
{
	// Detach comes before the drop because operations such as filt_kqdetach reach the object
	// through kn_fp. KN_DETACHED marks a note that is already off its list.
	if ((kn->kn_status & KN_DETACHED) == 0 && kn->kn_fop->f_detach != nullptr)
		kn->kn_fop->f_detach(kn);
	knote_drop(kn, td);
}

// Makes room for ident: the array for descriptors, the hash table for other idents. The caller
// must not hold the queue lock, since the allocation may sleep and the lock is taken here. A
// thread that loses the race to install its memory frees it.
int
kqueue_expand(kqueue *kq, filterops *fops, uintptr_t ident, int waitok)
{
	int mflag = waitok ? M_WAITOK : M_NOWAIT;
	if (fops->f_isfd) {
		if (ident < uintptr_t(kq->kq_knlistsize))
			return 0;
		// Descriptor numbers fit an int: larger idents never reach here.
		int size = kq->kq_knlistsize;
		// Grows in whole steps: from 0, ident 300 leads through 256 to 512.
		while (uintptr_t(size) <= ident)
			size += KQEXTENT;
		auto *list = static_cast<struct knote **>(malloc(size_t(size) * sizeof(struct knote *),
		    M_KQUEUE, mflag));
		if (list == nullptr)
			return ENOMEM;
		struct knote **old = nullptr;
		KQ_LOCK(kq);
		if (uintptr_t(kq->kq_knlistsize) > ident) {
			old = list;	// another thread grew it meanwhile
		} else {
			// The size is read again because another thread may have grown the array, though not
			// far enough for ident. It is still at most ident and so below size, which keeps the
			// bzero length positive.
			int osize = kq->kq_knlistsize;
			if (kq->kq_knlist != nullptr)
				bcopy(kq->kq_knlist, list, size_t(osize) * sizeof(struct knote *));
			bzero(list + osize, size_t(size - osize) * sizeof(struct knote *));
			old = kq->kq_knlist;
			kq->kq_knlist = list;
			kq->kq_knlistsize = size;
		}
		KQ_UNLOCK(kq);
		if (old != nullptr)
			free(old, M_KQUEUE);
		return 0;
	}
	if (kq->kq_knhashmask != 0)
		return 0;
	if (!waitok)
		return ENOMEM;
	u_long mask;
	hash_head *tmp = hashinit(KN_HASHSIZE, M_KQUEUE, &mask);
	if (tmp == nullptr)
		return ENOMEM;
	KQ_LOCK(kq);
	if (kq->kq_knhashmask == 0) {
		kq->kq_knhash = reinterpret_cast<struct knote **>(tmp);
		kq->kq_knhashmask = mask;
		tmp = nullptr;
	}
	KQ_UNLOCK(kq);
	if (tmp != nullptr)
		hashdestroy(tmp, M_KQUEUE, mask);
	return 0;
}

int
kq_ticks(const timeval *tv)
{
	// The cap bounds the tick count: a timeout of two days gives 86400 * hz, the same as one day.
	return tv->tv_sec > 24 * 60 * 60 ? 24 * 60 * 60 * hz : tvtohz(tv);
}

bool
timeval_ge(const timeval &a, const timeval &b)
{
	return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_usec >= b.tv_usec;
}

timeval
timeval_sub(timeval a, const timeval &b)
{
	a.tv_sec -= b.tv_sec;
	a.tv_usec -= b.tv_usec;
	// Borrows a second: 5.2 s minus 3.7 s first gives 2 s and -500000 us, then 1 s and 500000 us.
	if (a.tv_usec < 0) {
		a.tv_sec--;
		a.tv_usec += 1000000;
	}
	return a;
}

timeval
timeval_add(timeval a, const timeval &b)
{
	a.tv_sec += b.tv_sec;
	a.tv_usec += b.tv_usec;
	if (a.tv_usec >= 1000000) {
		a.tv_sec++;
		a.tv_usec -= 1000000;
	}
	return a;
}

// Waits for fired notes until the timeout or a signal, then hands out up to maxevents records
// through keva, in batches of KQ_NEVENTS. td_retval[0] gets the number of records taken from the
// queue.
int
kqueue_scan(kqueue *kq, int maxevents, kevent_copyops *k_ops, const timespec *tsp,
    struct kevent *keva, thread *td)
{
	if (maxevents == 0) {
		td->td_retval[0] = 0;
		return 0;
	}
	timeval deadline = {0, 0};
	int timeout = 0;	// ticks; -1: never sleep, 0: no limit
	if (tsp != nullptr) {
		timeval atv = {tsp->tv_sec, tsp->tv_nsec / 1000};
		if (tsp->tv_nsec < 0 || itimerfix(&atv) != 0)
			return EINVAL;
		if (tsp->tv_sec == 0 && tsp->tv_nsec == 0) {
			timeout = -1;	// a poll: no deadline either
		} else {
			timeout = kq_ticks(&atv);
			timeval now;
			getmicrouptime(&now);
			deadline = timeval_add(atv, now);
		}
	}
	bool has_deadline = deadline.tv_sec != 0 || deadline.tv_usec != 0;

	struct knote *marker = knote_alloc(1);
	marker->kn_status = KN_MARKER;
	int error = 0;
	int count = maxevents;
	int nkev = 0;
	struct kevent *kevp = keva;
	KQ_LOCK(kq);
	for (;;) {
		if (has_deadline) {
			timeval now;
			getmicrouptime(&now);
			if (timeval_ge(now, deadline))
				break;
			timeval left = timeval_sub(deadline, now);
			timeout = kq_ticks(&left);
		}
		if (kq->kq_count == 0) {
			if (timeout < 0)
				break;
			kq->kq_state |= KQ_SLEEP;
			error = msleep(kq, &kq->kq_lock, PSOCK | PCATCH, "kqread", timeout);
			if (error == 0)
				continue;
			if (error == ERESTART || error == EINTR)
				error = EINTR;	// never restarted
			else if (error == EWOULDBLOCK)
				error = 0;
			break;
		}
		// The marker bounds one pass. Notes that stay queued go back in behind it, so A, B, marker
		// becomes marker, A, B and neither is delivered twice. It is not counted in kq_count.
		kq->kq_head.insert_tail(marker);
		bool again = false;
		while (count > 0) {
			struct knote *kn = kq->kq_head.first();
			// Another scan's marker or a note in flux at the head holds up this scan until its
			// owner is done and wakes the kqueue.
			if ((kn->kn_status == KN_MARKER && kn != marker) ||
			    (kn->kn_status & KN_INFLUX)) {
				kq->kq_state |= KQ_FLUXWAIT;
				(void)msleep(kq, &kq->kq_lock, PSOCK, "kqflxwt", 0);
				continue;
			}
			kq->kq_head.remove(kn);
			if (kn == marker) {
				KQ_FLUX_WAKEUP(kq);
				// True when the pass delivered nothing because its notes were disabled or no
				// longer fired; the outer loop then starts over and may sleep.
				again = count == maxevents;
				marker->kn_status = KN_MARKER;
				goto marker_out;
			}
			// A disabled note leaves the queue but keeps KN_ACTIVE, so that EV_ENABLE can queue it
			// again.
			if (kn->kn_status & KN_DISABLED) {
				kn->kn_status &= ~KN_QUEUED;
				kq->kq_count--;
				continue;
			}
			if (kn->kn_flags & EV_ONESHOT) {
				// The note is already off the list, so KN_QUEUED must go too, or knote_drop would
				// remove it a second time.
				kn->kn_status &= ~KN_QUEUED;
				kq->kq_count--;
				kn->kn_status |= KN_INFLUX;
				KQ_UNLOCK(kq);
				*kevp = kn->kn_kevent;
				knote_detach_drop(kn, td);
				KQ_LOCK(kq);
			} else {
				kn->kn_status |= KN_INFLUX;
				KQ_UNLOCK(kq);
				bool global = (kn->kn_status & KN_KQUEUE) != 0;
				if (global)
					mtx_lock(&kq_global);
				knlist *knl = kn_list_lock(kn);
				// Tested again with hint 0, since the condition may have passed after the note was
				// queued. The list lock is kept until the note leaves flux: knote skips notes in
				// flux, and a posting in between would be missed.
				if (kn->kn_fop->f_event(kn, 0) == 0) {
					KQ_LOCK(kq);
					if (global)
						mtx_unlock(&kq_global);
					kn->kn_status &= ~(KN_QUEUED | KN_ACTIVE | KN_INFLUX);
					kq->kq_count--;
					kn_list_unlock(knl);
					continue;
				}
				*kevp = kn->kn_kevent;
				KQ_LOCK(kq);
				if (global)
					mtx_unlock(&kq_global);
				// EV_CLEAR reports a change once and resets the note. Other notes stay queued, and
				// a later scan tests them again.
				if (kn->kn_flags & EV_CLEAR) {
					kn->kn_data = 0;
					kn->kn_fflags = 0;
					kn->kn_status &= ~(KN_QUEUED | KN_ACTIVE);
					kq->kq_count--;
				} else {
					kq->kq_head.insert_tail(kn);
				}
				kn->kn_status &= ~KN_INFLUX;
				kn_list_unlock(knl);
			}
			kevp++;
			nkev++;
			count--;
			if (nkev == KQ_NEVENTS) {
				// The queue is unlocked for the copy, and the marker stays in it to keep this
				// scan's place.
				KQ_FLUX_WAKEUP(kq);
				KQ_UNLOCK(kq);
				error = k_ops->k_copyout(k_ops->arg, keva, nkev);
				nkev = 0;
				kevp = keva;
				KQ_LOCK(kq);
				if (error)
					break;
			}
		}
		// Reached with the marker still queued, after the count ran out or a copy failed. A pass
		// that met its marker has already removed it and jumps past this line.
		kq->kq_head.remove(marker);
	marker_out:
		if (!again)
			break;
	}
	KQ_FLUX_WAKEUP(kq);
	KQ_UNLOCK(kq);
	knote_free(marker);
	if (nkev != 0)
		error = k_ops->k_copyout(k_ops->arg, keva, nkev);
	td->td_retval[0] = maxevents - count;
	return error;
}

// Takes a reference on the kqueue behind fp: EBADF unless it is an open
// kqueue that is not closing.
int
kqueue_aquire(file *fp, kqueue **kqp)
{
	mtx_lock(fp->f_mtxp);
	kqueue *kq = static_cast<kqueue *>(fp->f_data);
	bool ok = fp->f_type == DTYPE_KQUEUE && kq != nullptr;
	mtx_unlock(fp->f_mtxp);
	if (!ok)
		return EBADF;
	*kqp = kq;
	mtx_guard g(&kq->kq_lock);
	if (kq->kq_state & KQ_CLOSING)
		return EBADF;
	// Counts a thread at work inside the kqueue; kqueue_close waits for the others to leave. The
	// caller's file reference must outlast this one.
	kq->kq_refcnt++;
	return 0;
}

void
kqueue_release(kqueue *kq, int locked)
{
	if (!locked)
		KQ_LOCK(kq);
	kq->kq_refcnt--;
	// The one reference left may be that of a closing thread, which sleeps until the others are
	// gone.
	if (kq->kq_refcnt == 1)
		wakeup(&kq->kq_refcnt);
	if (!locked)
		KQ_UNLOCK(kq);
}

void
kqueue_task(void *arg, int)
{
	auto *kq = static_cast<kqueue *>(arg);
	mtx_lock(&kq_global);
	KQ_LOCK(kq);
	// The list of watchers is guarded by this queue's own lock, which is already held, hence the
	// last argument of 1.
	knote(&kq->kq_sel.si_note, 0, 1);
	kq->kq_state &= ~KQ_TASKSCHED;
	if (kq->kq_state & KQ_TASKDRAIN)
		wakeup(&kq->kq_state);
	KQ_UNLOCK(kq);
	mtx_unlock(&kq_global);
}

// The kqueue's file operations.

int kqueue_read(file *, uio *, ucred *, int, thread *) { return ENXIO; }
int kqueue_write(file *, uio *, ucred *, int, thread *) { return ENXIO; }
int kqueue_ioctl(file *, u_long, void *, ucred *, thread *) { return ENOTTY; }

int
kqueue_poll(file *fp, int events, ucred *, thread *td)
{
	kqueue *kq;
	if (kqueue_aquire(fp, &kq) != 0)
		return POLLERR;
	int revents = 0;
	KQ_LOCK(kq);
	if (events & (POLLIN | POLLRDNORM)) {
		if (kq->kq_count) {
			revents |= events & (POLLIN | POLLRDNORM);
		} else {
			// Recorded under the same lock as the count test, so a note queued right afterwards
			// finds KQ_SEL set and wakes the poller.
			selrecord(td, &kq->kq_sel);
			kq->kq_state |= KQ_SEL;
		}
	}
	kqueue_release(kq, 1);
	KQ_UNLOCK(kq);
	return revents;
}

int
kqueue_stat(file *, stat *st, ucred *, thread *)
{
	bzero(st, sizeof(*st));
	st->st_mode = S_IFIFO;
	return 0;
}

int
kqueue_close(file *fp, thread *td)
{
	kqueue *kq;
	if (int error = kqueue_aquire(fp, &kq))
		return error;
	filedesc *fdp = kq->kq_fdp;
	KQ_LOCK(kq);
	kq->kq_state |= KQ_CLOSING;
	// This close holds one reference itself, so a higher count means other threads are inside.
	// KQ_CLOSING already turns new ones away.
	if (kq->kq_refcnt > 1)
		(void)msleep(&kq->kq_refcnt, &kq->kq_lock, PSOCK, "kqclose", 0);

	auto drain_chain = [&](struct knote **chain) {
		struct knote *kn;
		// The head is read afresh each time, because both the drop and the sleep give up the queue
		// lock and the chain may change.
		while ((kn = *chain) != nullptr) {
			if (kn->kn_status & KN_INFLUX) {
				kq->kq_state |= KQ_FLUXWAIT;
				(void)msleep(kq, &kq->kq_lock, PSOCK, "kqclo1", 0);
				continue;
			}
			kn->kn_status |= KN_INFLUX;
			KQ_UNLOCK(kq);
			knote_detach_drop(kn, td);
			KQ_LOCK(kq);
		}
	};
	for (int i = 0; i < kq->kq_knlistsize; i++)
		drain_chain(&kq->kq_knlist[i]);
	if (kq->kq_knhashmask != 0)
		for (u_long i = 0; i <= kq->kq_knhashmask; i++)
			drain_chain(&kq->kq_knhash[i]);
	if (kq->kq_state & KQ_TASKSCHED) {
		// The task is embedded in the kqueue, so the memory must stay until kqueue_task has run
		// and sent its wakeup.
		kq->kq_state |= KQ_TASKDRAIN;
		(void)msleep(&kq->kq_state, &kq->kq_lock, PSOCK, "kqtqdr", 0);
	}
	if (kq->kq_state & KQ_SEL) {
		kq->kq_state &= ~KQ_SEL;
		selwakeuppri(&kq->kq_sel, PSOCK);
	}
	KQ_UNLOCK(kq);

	if (fdp != nullptr) {
		FILEDESC_LOCK(fdp);
		for (kqueue **pp = &fdp->fd_kqlist; *pp != nullptr; pp = &(*pp)->kq_list) {
			if (*pp == kq) {
				*pp = kq->kq_list;
				break;
			}
		}
		FILEDESC_UNLOCK(fdp);
	}
	knlist_destroy(&kq->kq_sel.si_note);
	mtx_destroy(&kq->kq_lock);
	if (kq->kq_knhashmask != 0)
		hashdestroy(kq->kq_knhash, M_KQUEUE, kq->kq_knhashmask);
	if (kq->kq_knlist != nullptr)
		free(kq->kq_knlist, M_KQUEUE);
	funsetown(&kq->kq_sigio);
	free(kq, M_KQUEUE);
	// With f_data null, kqueue_aquire answers EBADF for this record.
	fp->f_data = nullptr;
	return 0;
}

// Watching a kqueue from another kqueue: only readability.
int
kqueue_kqfilter(file *fp, struct knote *kn)
{
	auto *kq = static_cast<kqueue *>(fp->f_data);
	if (kn->kn_filter != EVFILT_READ)
		return EINVAL;
	// The flag makes kqueue_scan take kq_global around this note's test. For the attach itself
	// kqueue_register already holds it.
	kn->kn_status |= KN_KQUEUE;
	kn->kn_fop = &kqread_filtops;
	knlist_add(&kq->kq_sel.si_note, kn, 0);
	return 0;
}

void
filt_kqdetach(struct knote *kn)
{
	auto *kq = static_cast<kqueue *>(kn->kn_fp->f_data);
	knlist_remove(&kq->kq_sel.si_note, kn, 0);
}

int
filt_kqueue(struct knote *kn, long)
{
	auto *kq = static_cast<kqueue *>(kn->kn_fp->f_data);
	// Runs under the list lock, which is the watched queue's own lock, so the count cannot change
	// during the test.
	kn->kn_data = kq->kq_count;
	return kn->kn_data > 0;
}

// Unlinks a note and marks it detached. The two flags say which locks the caller already holds;
// the missing ones are taken here, the list lock before the queue lock.
void
knlist_remove_kq(knlist *knl, struct knote *kn, int knlislocked, int kqislocked)
{
	if (!knlislocked)
		knl->kl_lock(knl->kl_lockarg);
	for (struct knote **pp = &knl->kl_first; *pp != nullptr; pp = &(*pp)->kn_selnext) {
		if (*pp == kn) {
			*pp = kn->kn_selnext;
			break;
		}
	}
	kn->kn_knlist = nullptr;
	if (!kqislocked)
		KQ_LOCK(kn->kn_kq);
	kn->kn_status |= KN_DETACHED;
	if (!kqislocked)
		KQ_UNLOCK(kn->kn_kq);
	if (!knlislocked)
		knl->kl_unlock(knl->kl_lockarg);
}

} // namespace

fileops kqueueops = {kqueue_read, kqueue_write, kqueue_ioctl, kqueue_poll,
	kqueue_kqfilter, kqueue_stat, kqueue_close, 0};

// There is no attach operation, because kqueue_kqfilter puts the note on the list itself.
filterops kqread_filtops = {1, nullptr, filt_kqdetach, filt_kqueue};

void
kqueue_locks_init(void *)
{
	mtx_init(&kq_global, "kqueue order", nullptr, MTX_DEF);
	mtx_init(&filterops_lock, "protect sysfilt_ops", nullptr, MTX_DEF);
	mtx_init(&knlist_lock, "knlist lock for lockless objects", nullptr, MTX_DEF);
	knlist_init(&fs_knlist, nullptr, nullptr, nullptr, nullptr);
}
SYSINIT(kqueue_locks, SI_SUB_LOCK, SI_ORDER_ANY, kqueue_locks_init, nullptr);

void
knote_init(void *)
{
	knote_zone = uma_zcreate("KNOTE", sizeof(struct knote), nullptr, nullptr, nullptr,
	    nullptr, UMA_ALIGN_PTR, 0);
}
SYSINIT(knote, SI_SUB_PSEUDO, SI_ORDER_ANY, knote_init, nullptr);

int
kqueue_create(thread *td, int *fdp_out, kqueue **kqp)
{
	filedesc *fdp = td->td_proc->p_fd;
	file *fp;
	int fd;
	if (int error = falloc(td, &fp, &fd))
		return error;
	auto *kq = static_cast<kqueue *>(malloc(sizeof(kqueue), M_KQUEUE, M_WAITOK | M_ZERO));
	// MTX_DUPOK because the locks of two kqueues are held together when one watches the other.
	mtx_init(&kq->kq_lock, "kqueue", nullptr, MTX_DEF | MTX_DUPOK);
	kq->kq_head.init();
	kq->kq_fdp = fdp;
	knlist_init(&kq->kq_sel.si_note, &kq->kq_lock, nullptr, nullptr, nullptr);
	TASK_INIT(&kq->kq_task, 0, kqueue_task, kq);

	FILEDESC_LOCK(fdp);
	kq->kq_list = fdp->fd_kqlist;
	fdp->fd_kqlist = kq;
	FILEDESC_UNLOCK(fdp);

	// The record turns into a kqueue only now, when the queue is complete, so a thread that finds
	// the descriptor earlier gets EBADF from kqueue_aquire.
	mtx_lock(fp->f_mtxp);
	fp->f_flag = FREAD | FWRITE;
	fp->f_type = DTYPE_KQUEUE;
	fp->f_data = kq;
	fp->f_ops = &kqueueops;
	mtx_unlock(fp->f_mtxp);
	(void)fdrop(fp, td);
	*fdp_out = fd;
	if (kqp != nullptr)
		*kqp = kq;
	return 0;
}

// Applies the changes in batches of at most 8, so 10 arrive as 8 and 2, and then collects events.
// Failed changes are reported as EV_ERROR records in the event list, and if there were such
// reports no scan follows.
int
kern_kevent(thread *td, int fd, int nchanges, int nevents, kevent_copyops *k_ops,
    const timespec *timeout)
{
	// Counts come from the user: refuse negative ones before any work.
	if (nchanges < 0 || nevents < 0)
		return EINVAL;
	file *fp;
	if (int error = fget(td, fd, &fp))
		return error;
	kqueue *kq;
	int error = kqueue_aquire(fp, &kq);
	if (error) {
		(void)fdrop(fp, td);
		return error;
	}
	struct kevent keva[KQ_NEVENTS];
	int nerrors = 0;
	while (nchanges > 0) {
		int n = nchanges > KQ_NEVENTS ? KQ_NEVENTS : nchanges;
		error = k_ops->k_copyin(k_ops->arg, keva, n);
		if (error)
			goto done;
		for (int i = 0; i < n; i++) {
			struct kevent *kevp = &keva[i];
			// Strips the flags the system reserves for itself from the caller's change.
			kevp->flags &= u_short(~EV_SYSFLAGS);
			error = kqueue_register(kq, kevp, td, 1);
			if (error) {
				// With no room left for an error record, the failing change ends the call with its
				// error; changes applied before it stay in effect.
				if (nevents == 0)
					goto done;
				kevp->flags = EV_ERROR;
				kevp->data = error;
				(void)k_ops->k_copyout(k_ops->arg, kevp, 1);
				nevents--;
				nerrors++;
			}
		}
		nchanges -= n;
	}
	if (nerrors) {
		td->td_retval[0] = nerrors;
		error = 0;
		goto done;
	}
	error = kqueue_scan(kq, nevents, k_ops, timeout, keva, td);
done:
	// The kqueue is released before the file, since the file reference is what keeps the kqueue
	// from being closed and freed.
	kqueue_release(kq, 0);
	(void)fdrop(fp, td);
	return error;
}

// Adds, updates, deletes, enables or disables the note for one pair of ident and filter. While fp,
// fops and tkn are not null, this function still owns what they stand for: they are nulled when a
// note takes them over, and the code at done releases the rest.
int
kqueue_register(kqueue *kq, struct kevent *kev, thread *td, int waitok)
{
	filterops *fops = kqueue_fo_find(kev->filter);
	if (fops == nullptr)
		return EINVAL;
	struct knote *tkn = knote_alloc(waitok);	// never allocate under a lock
	file *fp = nullptr;
	struct knote *kn = nullptr;
	bool haskqglobal = false;
	int error = 0;
	knlist *knl = nullptr;

findkn:
	if (fops->f_isfd) {
		if (kev->ident > uintptr_t(0x7fffffff)) {
			error = EBADF;
			goto done;
		}
		error = fget(td, int(kev->ident), &fp);
		if (error)
			goto done;
		if ((kev->flags & EV_ADD) && kev->ident >= uintptr_t(kq->kq_knlistsize)) {
			error = kqueue_expand(kq, fops, kev->ident, waitok);
			if (error)
				goto done;
		}
		if (fp->f_type == DTYPE_KQUEUE) {
			// A kqueue watching itself would wake itself for ever.
			if (fp->f_data == kq) {
				error = EINVAL;
				goto done;
			}
			if (!haskqglobal) {
				// Attaching to or testing a watched kqueue takes its lock together with this
				// queue's, so the global lock has to come first.
				mtx_lock(&kq_global);
				haskqglobal = true;
			}
		}
		KQ_LOCK(kq);
		if (kev->ident < uintptr_t(kq->kq_knlistsize))
			for (kn = kq->kq_knlist[kev->ident]; kn != nullptr; kn = kn->kn_link)
				if (kev->filter == kn->kn_filter)
					break;
	} else {
		if (kev->flags & EV_ADD) {
			error = kqueue_expand(kq, fops, kev->ident, waitok);
			if (error)
				goto done;
		}
		KQ_LOCK(kq);
		if (kq->kq_knhashmask != 0)
			for (kn = kq->kq_knhash[KN_HASH(kev->ident, kq->kq_knhashmask)];
			    kn != nullptr; kn = kn->kn_link)
				if (kev->ident == kn->kn_id && kev->filter == kn->kn_filter)
					break;
	}

	if (kn != nullptr && (kn->kn_status & KN_INFLUX)) {
		// kq_global is let go before the sleep, as the thread working on the note may need it. The
		// file is dropped because the new lookup fetches it again, and PDROP leaves the queue
		// unlocked as that lookup expects.
		if (haskqglobal) {
			mtx_unlock(&kq_global);
			haskqglobal = false;
		}
		if (fp != nullptr) {
			(void)fdrop(fp, td);
			fp = nullptr;
		}
		kq->kq_state |= KQ_FLUXWAIT;
		(void)msleep(kq, &kq->kq_lock, PSOCK | PDROP, "kqflxwt", 0);
		kn = nullptr;
		goto findkn;
	}

	if (kn == nullptr && (kev->flags & EV_ADD) == 0) {
		KQ_UNLOCK(kq);
		error = ENOENT;
		goto done;
	}

	if (kev->flags & EV_ADD) {
		if (kn == nullptr) {
			kn = tkn;
			tkn = nullptr;
			if (kn == nullptr) {
				KQ_UNLOCK(kq);
				error = ENOMEM;
				goto done;
			}
			kn->kn_fp = fp;
			kn->kn_kq = kq;
			kn->kn_fop = fops;
			// The request is kept in kn_sfflags and kn_sdata, while fflags and data in kn_kevent
			// hold results and start at 0.
			kn->kn_sfflags = int(kev->fflags);
			kn->kn_sdata = kev->data;
			kev->fflags = 0;
			kev->data = 0;
			kn->kn_kevent = *kev;
			kn->kn_flags &= u_short(~(EV_ADD | EV_DELETE | EV_ENABLE | EV_DISABLE));
			// In flux keeps other threads off the half-built note. KN_DETACHED stays until
			// knlist_add puts it on a list, so a failed attach needs no detach.
			kn->kn_status = KN_INFLUX | KN_DETACHED;
			error = knote_attach(kn, kq);
			KQ_UNLOCK(kq);
			if (error) {
				// Back to being the spare; the references stay ours.
				kn->kn_fp = nullptr;
				kn->kn_fop = nullptr;
				tkn = kn;
				goto done;
			}
			// The file and filter references now belong to the note.
			fp = nullptr;
			fops = nullptr;
			error = kn->kn_fop->f_attach != nullptr ? kn->kn_fop->f_attach(kn) : EINVAL;
			if (error) {
				knote_drop(kn, td);
				goto done;
			}
			knl = kn_list_lock(kn);
		} else {
			// An existing note gets only a new fflags, data and udata; the other flags it was
			// added with, such as EV_CLEAR, remain.
			kn->kn_status |= KN_INFLUX;
			KQ_UNLOCK(kq);
			knl = kn_list_lock(kn);
			kn->kn_sfflags = int(kev->fflags);
			kn->kn_sdata = kev->data;
			kn->kn_kevent.udata = kev->udata;
		}
		// Tested at once, so a condition that already holds is queued without waiting for a
		// posting.
		int event = kn->kn_fop->f_event(kn, 0);
		KQ_LOCK(kq);
		if (event)
			knote_activate(kn, 1);
		kn->kn_status &= ~KN_INFLUX;
		kn_list_unlock(knl);
	} else if (kev->flags & EV_DELETE) {
		kn->kn_status |= KN_INFLUX;
		KQ_UNLOCK(kq);
		knote_detach_drop(kn, td);
		goto done;
	}

	// The note may still be queued; a scan that meets it takes it off without delivering it.
	if ((kev->flags & EV_DISABLE) && (kn->kn_status & KN_DISABLED) == 0)
		kn->kn_status |= KN_DISABLED;
	if ((kev->flags & EV_ENABLE) && (kn->kn_status & KN_DISABLED)) {
		kn->kn_status &= ~KN_DISABLED;
		// KN_ACTIVE remembers an event that came while the note was disabled; it is queued now.
		if ((kn->kn_status & KN_ACTIVE) && (kn->kn_status & KN_QUEUED) == 0)
			knote_enqueue(kn);
	}
	KQ_FLUX_WAKEUP(kq);
	KQ_UNLOCK(kq);

done:
	if (haskqglobal)
		mtx_unlock(&kq_global);
	if (fp != nullptr)
		(void)fdrop(fp, td);
	knote_free(tkn);
	if (fops != nullptr)
		kqueue_fo_release(kev->filter);
	return error;
}

int
kqueue_add_filteropts(int filt, filterops *filtops)
{
	int idx = ~filt;
	if (idx < 0 || idx >= EVFILT_SYSCOUNT) {
		printf("trying to add a filterop that is out of range: %d is beyond %d\n",
		    idx, EVFILT_SYSCOUNT);
		return EINVAL;
	}
	mtx_guard g(&filterops_lock);
	if (sysfilt_ops[idx].for_fop == nullptr || sysfilt_ops[idx].for_fop == &null_filtops) {
		sysfilt_ops[idx].for_fop = filtops;
		sysfilt_ops[idx].for_refcnt = 0;
	}
	return 0;
}

int
kqueue_del_filteropts(int filt)
{
	int idx = ~filt;
	if (idx < 0 || idx >= EVFILT_SYSCOUNT)
		return EINVAL;
	mtx_guard g(&filterops_lock);
	if (sysfilt_ops[idx].for_fop == nullptr || sysfilt_ops[idx].for_fop == &null_filtops)
		return EINVAL;
	// Notes still refer to these operations, so they cannot be replaced yet.
	if (sysfilt_ops[idx].for_refcnt != 0)
		return EBUSY;
	sysfilt_ops[idx].for_fop = &null_filtops;
	sysfilt_ops[idx].for_refcnt = 0;
	return 0;
}

void
knote(knlist *list, long hint, int islocked)
{
	if (list == nullptr)
		return;
	if (!islocked)
		list->kl_lock(list->kl_lockarg);
	struct knote *next;
	for (struct knote *kn = list->kl_first; kn != nullptr; kn = next) {
		// The event operation may take the note off this list.
		next = kn->kn_selnext;
		// A quick look without the queue lock; the same test under the lock below is the one that
		// decides.
		if (kn->kn_status & KN_INFLUX)
			continue;
		kqueue *kq = kn->kn_kq;
		KQ_LOCK(kq);
		if ((kn->kn_status & KN_INFLUX) == 0) {
			// Tells knlist_remove_inevent that the queue lock is already held, in case the
			// operation takes the note off its list.
			kn->kn_status |= KN_HASKQLOCK;
			if (kn->kn_fop->f_event(kn, hint))
				knote_activate(kn, 1);
			kn->kn_status &= ~KN_HASKQLOCK;
		}
		KQ_UNLOCK(kq);
	}
	if (!islocked)
		list->kl_unlock(list->kl_lockarg);
}

void
knote_activate(struct knote *kn, int kqislocked)
{
	kqueue *kq = kn->kn_kq;
	if (!kqislocked)
		KQ_LOCK(kq);
	kn->kn_status |= KN_ACTIVE;
	// A note is queued at most once, and a disabled one only remembers that it fired.
	if ((kn->kn_status & (KN_QUEUED | KN_DISABLED)) == 0)
		knote_enqueue(kn);
	if (!kqislocked)
		KQ_UNLOCK(kq);
}

void
knlist_add(knlist *knl, struct knote *kn, int islocked)
{
	if (!islocked)
		knl->kl_lock(knl->kl_lockarg);
	kn->kn_selnext = knl->kl_first;
	knl->kl_first = kn;
	kn->kn_knlist = knl;
	KQ_LOCK(kn->kn_kq);
	// From here on the note has to be taken off its list before it is freed.
	kn->kn_status &= ~KN_DETACHED;
	KQ_UNLOCK(kn->kn_kq);
	if (!islocked)
		knl->kl_unlock(knl->kl_lockarg);
}

void
knlist_remove(knlist *knl, struct knote *kn, int islocked)
{
	knlist_remove_kq(knl, kn, islocked, 0);
}

void
knlist_remove_inevent(knlist *knl, struct knote *kn)
{
	knlist_remove_kq(knl, kn, 1, (kn->kn_status & KN_HASKQLOCK) != 0);
}

int
knlist_empty(knlist *knl)
{
	return knl->kl_first == nullptr;
}

// Null arguments choose the defaults: the shared knlist_lock and plain mutex operations. A lock
// that is not a mutex therefore needs all three functions.
void
knlist_init(knlist *knl, void *lock, void (*kl_lock)(void *), void (*kl_unlock)(void *),
    int (*kl_locked)(void *))
{
	knl->kl_lockarg = lock != nullptr ? lock : &knlist_lock;
	knl->kl_lock = kl_lock != nullptr ? kl_lock : knlist_mtx_lock;
	knl->kl_unlock = kl_unlock != nullptr ? kl_unlock : knlist_mtx_unlock;
	knl->kl_locked = kl_locked != nullptr ? kl_locked : knlist_mtx_locked;
	knl->kl_first = nullptr;
}

// Only forgets the list. Notes still on it are not touched, so they must be removed beforehand.
void
knlist_destroy(knlist *knl)
{
	knl->kl_first = nullptr;
	knl->kl_lock = nullptr;
	knl->kl_unlock = nullptr;
	knl->kl_lockarg = nullptr;
}

// Empties a list. With killnotes the notes are freed at once; without it they leave the list but
// stay in their kqueues. Notes in flux are passed over, and the outer loop repeats until none is
// left.
void
knlist_cleardel(knlist *knl, thread *td, int islocked, int killnotes)
{
	if (!islocked)
		knl->kl_lock(knl->kl_lockarg);
	for (;;) {
		struct knote *next;
		for (struct knote *kn = knl->kl_first; kn != nullptr; kn = next) {
			next = kn->kn_selnext;
			kqueue *kq = kn->kn_kq;
			KQ_LOCK(kq);
			if (kn->kn_status & KN_INFLUX) {
				KQ_UNLOCK(kq);
				continue;
			}
			knlist_remove_kq(knl, kn, 1, 1);
			if (killnotes) {
				kn->kn_status |= KN_INFLUX | KN_DETACHED;
				KQ_UNLOCK(kq);
				knote_drop(kn, td);
			} else {
				// The next scan delivers the end and drops the note.
				kn->kn_flags |= EV_EOF | EV_ONESHOT;
				// kqueue_scan copies a one-shot note out without calling f_event, and KN_DETACHED
				// keeps f_detach from running, so the object behind the list is not used again.
				KQ_UNLOCK(kq);
			}
		}
		struct knote *kn = knl->kl_first;
		if (kn == nullptr)
			break;
		// Only notes in flux remain: wait for them to leave it.
		kqueue *kq = kn->kn_kq;
		// The queue lock is taken before the list lock is let go, so the note cannot leave flux
		// unnoticed and its wakeup is not lost. PDROP then gives it up, which keeps the
		// list-before-queue order when the list is locked again.
		KQ_LOCK(kq);
		knl->kl_unlock(knl->kl_lockarg);
		kq->kq_state |= KQ_FLUXWAIT;
		(void)msleep(kq, &kq->kq_lock, PSOCK | PDROP, "kqkclr", 0);
		knl->kl_lock(knl->kl_lockarg);
	}
	if (!islocked)
		knl->kl_unlock(knl->kl_lockarg);
}

// Drops the notes on descriptor fd in each kqueue of the process's table. The table lock is not
// taken here; fd_exec_close calls this with it held.
void
knote_fdclose(thread *td, int fd)
{
	filedesc *fdp = td->td_proc->p_fd;
	for (kqueue *kq = fdp->fd_kqlist; kq != nullptr; kq = kq->kq_list) {
		KQ_LOCK(kq);
		bool dropped = false;
		struct knote *kn;
		while (fd >= 0 && fd < kq->kq_knlistsize && (kn = kq->kq_knlist[fd]) != nullptr) {
			if (kn->kn_status & KN_INFLUX) {
				// Threads waiting on notes dropped so far are woken before this thread goes to
				// sleep itself.
				if (dropped)
					wakeup(kq);
				kq->kq_state |= KQ_FLUXWAIT;
				(void)msleep(kq, &kq->kq_lock, PSOCK, "kqflxwt", 0);
				dropped = false;
				continue;
			}
			kn->kn_status |= KN_INFLUX;
			KQ_UNLOCK(kq);
			knote_detach_drop(kn, td);
			dropped = true;
			KQ_LOCK(kq);
		}
		KQ_FLUX_WAKEUP(kq);
		KQ_UNLOCK(kq);
	}
}

} // namespace kernel

namespace kernel {

static proc *taskqueue_kqueue_proc;

// The "kqueue" task queue and its thread, which tell kqueues that watch
// another kqueue about its events.
void
taskqueue_define_kqueue(void *)
{
	taskqueue_kqueue = taskqueue_create("kqueue", M_NOWAIT, taskqueue_thread_enqueue,
	    &taskqueue_kqueue, &taskqueue_kqueue_proc);
	// Without the queue the pointer stays null and watching kqueues get no task; a thread that
	// cannot be started is fatal instead.
	if (taskqueue_kqueue == nullptr)
		return;
	if (kthread_create(taskqueue_thread_loop, &taskqueue_kqueue, &taskqueue_kqueue_proc,
	    0, 0, "kqueue taskq") != 0)
		panic("taskqueue: cannot start \"kqueue taskq\"");
}
SYSINIT(taskqueue_kqueue, SI_SUB_CONFIGURE, SI_ORDER_SECOND, taskqueue_define_kqueue,
    nullptr);

} // namespace kernel
