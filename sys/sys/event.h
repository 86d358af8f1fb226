#pragma once
// Kernel event queues: a descriptor through which a process registers
// interest in events on kernel objects and collects the ones that fired.
//
// A watchable object embeds a note list (knlist) and posts hints to it with
// knote(); each attached note's filter decides whether the note becomes
// active. Active notes are queued on their kqueue and copied out by kevent.
//
// Lock order: a descriptor table's lock before a file's; kq_global before a
// queue lock; a note list's lock before the queue lock of its notes (the
// event operation runs with both held when called from knote);
// filterops_lock alone. No filter operation runs with only the queue lock
// held: register, scan and close mark the note in flux, drop the queue lock
// and then call attach, detach or event under the note list's lock.

#include <cstddef>

#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/knlist.h"
#include "sys/selinfo.h"
#include "sys/sigio.h"
#include "sys/taskqueue.h"
#include "sys/types.h"

namespace kernel {

struct file;
struct filedesc;
struct knote;
struct proc;
struct thread;
struct timespec;
struct stat;

// Filter numbers.
enum : short { EVFILT_READ = -1, EVFILT_WRITE = -2, EVFILT_AIO = -3, EVFILT_VNODE = -4,
	EVFILT_PROC = -5, EVFILT_SIGNAL = -6, EVFILT_TIMER = -7, EVFILT_NETDEV = -8,
	EVFILT_FS = -9, EVFILT_ACK = -10 };
constexpr int EVFILT_SYSCOUNT = 10;

// Event flags. The high nibble is the system's: cleared from every change a
// user submits.
enum : u_short { EV_ADD = 0x0001, EV_DELETE = 0x0002, EV_ENABLE = 0x0004,
	EV_DISABLE = 0x0008, EV_ONESHOT = 0x0010, EV_CLEAR = 0x0020,
	EV_SYSFLAGS = 0xF000, EV_FLAG1 = 0x2000, EV_ERROR = 0x4000, EV_EOF = 0x8000 };

// Process-note hints and filter flags: the high nibble is the event, the
// low 20 bits its data (a child's process ID, a signal number).
enum : u_int { NOTE_EXIT = 0x80000000, NOTE_FORK = 0x40000000, NOTE_EXEC = 0x20000000,
	NOTE_COREDUMP = 0x10000000, NOTE_SIGNAL = 0x08000000, NOTE_ACK = 0x04000000,
	NOTE_PCTRLMASK = 0xF0000000, NOTE_PDATAMASK = 0x000FFFFF,
	NOTE_TRACK = 0x00000001, NOTE_TRACKERR = 0x00000002, NOTE_CHILD = 0x00000004 };

// Read and write filter flag: the note's data is its own low-water mark.
enum : u_int { NOTE_LOWAT = 0x0001 };

// The user record of kevent, copied in and out unchanged.
struct kevent {
	uintptr_t ident;	// descriptor, process ID, signal or timer number
	short filter;		// EVFILT_*
	u_short flags;		// EV_*
	u_int fflags;		// filter flags
	intptr_t data;
	void *udata;		// returned unchanged
};
static_assert(sizeof(kevent) == 20);
static_assert(offsetof(kevent, filter) == 4 && offsetof(kevent, flags) == 6 &&
    offsetof(kevent, fflags) == 8 && offsetof(kevent, data) == 12 &&
    offsetof(kevent, udata) == 16);

inline void
EV_SET(kevent *kev, uintptr_t ident, short filter, u_short flags, u_int fflags,
    intptr_t data, void *udata)
{
	kev->ident = ident;
	kev->filter = filter;
	kev->flags = flags;
	kev->fflags = fflags;
	kev->data = data;
	kev->udata = udata;
}

// A filter's operations. attach installs the note on its object's list and
// returns an error number; event returns non-zero when the note should be
// active.
struct filterops {
	int f_isfd;		// the ident is a descriptor
	int (*f_attach)(knote *kn);
	void (*f_detach)(knote *kn);
	int (*f_event)(knote *kn, long hint);
};

// Note status flags (kqueue lock).
enum : int { KN_ACTIVE = 0x01, KN_QUEUED = 0x02, KN_DISABLED = 0x04, KN_DETACHED = 0x08,
	KN_INFLUX = 0x10, KN_MARKER = 0x20, KN_KQUEUE = 0x40, KN_HASKQLOCK = 0x80 };

struct kqueue;

// One registration of interest: a (kqueue, ident, filter) triple. Owned by
// its kqueue; lives on the kqueue's descriptor or hash chain and, while
// attached, on its object's note list.
struct knote {
	knote *kn_link;		// descriptor chain or hash chain (kq_lock)
	knote *kn_selnext;	// object's note list (the list's lock)
	knlist *kn_knlist;	// the list it is on, null while detached
	tailq_entry<knote> kn_tqe;	// pending queue (kq_lock)
	kqueue *kn_kq;
	struct kevent kn_kevent;
	int kn_status;		// KN_* (kq_lock)
	int kn_sfflags;		// saved filter flags: what the user asked for
	intptr_t kn_sdata;	// saved data
	union {
		file *p_fp;	// descriptor filters
		proc *p_proc;	// process and acknowledgement filters
	} kn_ptr;
	filterops *kn_fop;
	void *kn_hook;		// the timer filter's callout, a vnode, ...
};
#define kn_id kn_kevent.ident
#define kn_filter kn_kevent.filter
#define kn_flags kn_kevent.flags
#define kn_fflags kn_kevent.fflags
#define kn_data kn_kevent.data
#define kn_fp kn_ptr.p_fp

// Kqueue state flags.
enum : int { KQ_SEL = 0x01, KQ_SLEEP = 0x02, KQ_FLUXWAIT = 0x04, KQ_ASYNC = 0x08,
	KQ_CLOSING = 0x10, KQ_TASKSCHED = 0x20, KQ_TASKDRAIN = 0x40 };

// A kernel event queue: the object behind a kqueue descriptor.
struct kqueue {
	mtx kq_lock;		// "kqueue"
	int kq_refcnt;		// operations in progress (kq_lock)
	kqueue *kq_list;	// next on the owning table's fd_kqlist (table lock)
	tailq_head<knote, &knote::kn_tqe> kq_head;	// pending notes and markers
	int kq_count;		// pending notes, markers excluded
	selinfo kq_sel;		// its note list holds notes of kqueues watching this one
	sigio *kq_sigio;
	filedesc *kq_fdp;
	int kq_state;		// KQ_*
	int kq_knlistsize;	// descriptor chains
	knote **kq_knlist;	// one chain per descriptor number
	u_long kq_knhashmask;
	knote **kq_knhash;	// chains for filters whose ident is not a descriptor
	task kq_task;		// runs kqueue_task
};

// Copies count records between the user (or a kernel caller) and kevp;
// advances its own cursor on success.
struct kevent_copyops {
	void *arg;
	int (*k_copyout)(void *arg, struct kevent *kevp, int count);
	int (*k_copyin)(void *arg, struct kevent *kevp, int count);
};

extern mtx kq_global;		// "kqueue order"
extern mtx knlist_lock;		// "knlist lock for lockless objects"
extern mtx filterops_lock;	// "protect sysfilt_ops"
extern int kq_ncallouts;
extern int kq_calloutmax;
extern taskqueue *taskqueue_kqueue;
extern filterops file_filtops, null_filtops, kqread_filtops, proc_filtops,
	timer_filtops, fs_filtops, ack_filtops, sig_filtops;
extern knlist fs_knlist;	// mount and unmount events

// Start-up steps (the host tests call them once).
void kqueue_locks_init(void *);
void knote_init(void *);
void taskqueue_define_kqueue(void *);

// Posting and the note-list services.
void knote(knlist *list, long hint, int islocked);
void knlist_add(knlist *knl, struct knote *kn, int islocked);
void knlist_remove(knlist *knl, struct knote *kn, int islocked);
void knlist_remove_inevent(knlist *knl, struct knote *kn);	// from an event operation
int knlist_empty(knlist *knl);
void knlist_init(knlist *knl, void *lock, void (*kl_lock)(void *),
    void (*kl_unlock)(void *), int (*kl_locked)(void *));
void knlist_destroy(knlist *knl);
void knlist_cleardel(knlist *knl, thread *td, int islocked, int killnotes);
inline void knlist_clear(knlist *knl, int islocked)
{
	knlist_cleardel(knl, nullptr, islocked, 0);
}
inline void knlist_delete(knlist *knl, thread *td, int islocked)
{
	knlist_cleardel(knl, td, islocked, 1);
}
void knote_fdclose(thread *td, int fd);	// descriptor table held
// Marks a note active and queues it unless queued or disabled.
void knote_activate(struct knote *kn, int kqislocked);

// A process's note list is made on first use and freed with the process
// record (proc_knlist_free, called when the record is reaped).
knlist *proc_knlist(proc *p);
void proc_knlist_free(proc *p);
// The attach and detach of the filters that watch the calling process:
// kn goes on its note list with flags set on it under the process lock (0,
// or ENOMEM when the list cannot be made), and comes off the list of the
// process it was attached to.
[[nodiscard]] int proc_knote_attach(struct knote *kn, u_short flags);
void proc_knote_detach(struct knote *kn);

// Run-time filter registration for loadable code.
[[nodiscard]] int kqueue_add_filteropts(int filt, filterops *filtops);
[[nodiscard]] int kqueue_del_filteropts(int filt);

struct fileops;
extern fileops kqueueops;
// The kernel half of kqueue(): a new kqueue in the lowest free descriptor.
[[nodiscard]] int kqueue_create(thread *td, int *fd, kqueue **kqp);

// Registration for kernel callers; waitok says whether allocation may sleep.
[[nodiscard]] int kqueue_register(kqueue *kq, struct kevent *kev, thread *td, int waitok);
[[nodiscard]] int kern_kevent(thread *td, int fd, int nchanges, int nevents,
    kevent_copyops *k_ops, const timespec *timeout);

} // namespace kernel
