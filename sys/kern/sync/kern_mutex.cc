// Mutexes: the contested paths of sleep mutexes, spin mutexes, the boot
// mutexes and the lock classes.

#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/systm.h"
#include "sys/turnstile.h"
#include "machine/cpufunc.h"

namespace kernel {

// Sleep mutexes keep the owner's thread pointer and flag bits together in one word, mtx_lock. A
// thread that finds the word taken blocks on a turnstile, and the contested unlock wakes the
// waiters from there. Spin mutexes rely on spinlock_enter and spinlock_exit instead. mutex_init
// has to run before contested locking, since it sets up the turnstiles and the boot mutexes; the
// debugger reaches db_show_mtx through the lock class.
lock_class lock_class_mtx_sleep = {"sleep mutex", LC_SLEEPLOCK | LC_RECURSABLE, db_show_mtx};
lock_class lock_class_mtx_spin = {"spin mutex", LC_SPINLOCK | LC_RECURSABLE, db_show_mtx};

mtx Giant;
mtx sched_lock;
mtx devmtx;

void
mtx_init(mtx *m, const char *name, const char *type, int opts)
{
	bzero(m, sizeof(*m));
	lock_object *lo = &m->mtx_object;
	lo->lo_class = (opts & MTX_SPIN) ? &lock_class_mtx_spin : &lock_class_mtx_sleep;
	lo->lo_name = name;
	lo->lo_type = type != nullptr ? type : name;
	lo->lo_flags = LO_INITIALIZED;
	if (!(opts & MTX_NOWITNESS))
		lo->lo_flags |= LO_WITNESS;
	if (opts & MTX_QUIET)
		lo->lo_flags |= LO_QUIET;
	if (opts & MTX_RECURSE)
		lo->lo_flags |= LO_RECURSABLE;
	if (opts & MTX_DUPOK)
		lo->lo_flags |= LO_DUPOK;
	m->mtx_lock = MTX_UNOWNED;
	m->mtx_recurse = 0;
}

void
mtx_destroy(mtx *m)
{
	m->mtx_object.lo_flags &= ~LO_INITIALIZED;
}

void
_mtx_lock_flags(mtx *m, int, const char *, int)
{
	mtx_lock(m);
}

void
_mtx_unlock_flags(mtx *m, int, const char *, int)
{
	mtx_unlock(m);
}

void
_mtx_lock_sleep(mtx *m, uintptr_t tid, int, const char *, int)
{
	if ((m->mtx_lock & ~MTX_FLAGMASK) == tid) {
		// mtx_recurse counts only the extra acquisitions: three locks leave it at 2, and the third
		// unlock is the one that frees the mutex.
		m->mtx_recurse++;
		atomic_set_int(&m->mtx_lock, MTX_RECURSED);
		return;
	}
	while (!atomic_cmpset_int(&m->mtx_lock, MTX_UNOWNED, tid)) {
		turnstile_lock(&m->mtx_object);
		// Read again under the turnstile lock, because the owner may have let go since the failed
		// attempt.
		uintptr_t v = m->mtx_lock;
		if (v == MTX_UNOWNED) {
			turnstile_release(&m->mtx_object);
			ia32_pause();
			continue;
		}
		// MTX_CONTESTED has to be set before blocking, as it sends the owner's unlock to the path
		// that wakes waiters. A failed swap means that the word changed, so everything is tried
		// again.
		if (!(v & MTX_CONTESTED) &&
		    !atomic_cmpset_int(&m->mtx_lock, v, v | MTX_CONTESTED)) {
			turnstile_release(&m->mtx_object);
			ia32_pause();
			continue;
		}
		turnstile_wait(&m->mtx_object, mtx_owner(m));
	}
}

void
_mtx_unlock_sleep(mtx *m, int, const char *, int)
{
	if (mtx_recursed(m)) {
		if (--m->mtx_recurse == 0)
			atomic_clear_int(&m->mtx_lock, MTX_RECURSED);
		return;
	}
	turnstile_lock(&m->mtx_object);
	turnstile *ts = turnstile_lookup(&m->mtx_object);
	// Noted before the broadcast empties the queue, for the priority check below.
	thread *td1 = ts != nullptr ? turnstile_head(ts) : nullptr;
	if (ts == nullptr) {
		// Contested by a thread that has not finished blocking, or
		// never: nothing to wake.
		m->mtx_lock = MTX_UNOWNED;
		turnstile_release(&m->mtx_object);
		return;
	}
	// The lock word is cleared between the broadcast and turnstile_unpend, so that the woken
	// threads do not find the old owner still in it.
	turnstile_broadcast(ts);
	m->mtx_lock = MTX_UNOWNED;
	turnstile_unpend(ts);

	thread *td = curthread;
	// A lower number is a higher priority: a woken thread at 80 makes a thread at 120 yield,
	// unless this one is in a critical section or the woken one is already running.
	if (td->td_critnest == 0 && td1 != nullptr &&
	    td1->td_priority < td->td_priority) {
		mtx_lock_spin(&sched_lock);
		if (!TD_IS_RUNNING(td1))
			mi_switch(SW_INVOL, nullptr);
		mtx_unlock_spin(&sched_lock);
	}
}

int
_mtx_trylock(mtx *m, int, const char *, int)
{
	// Only a recursable mutex nests here. On another mutex the owner's attempt goes on to the
	// swap, which fails and returns 0.
	if (mtx_owned(m) && (m->mtx_object.lo_flags & LO_RECURSABLE)) {
		m->mtx_recurse++;
		atomic_set_int(&m->mtx_lock, MTX_RECURSED);
		return 1;
	}
	return atomic_cmpset_int(&m->mtx_lock, MTX_UNOWNED,
	    reinterpret_cast<uintptr_t>(curthread));
}

void
_mtx_lock_spin_flags(mtx *m, int, const char *, int)
{
	spinlock_enter();
	if (m->mtx_lock == reinterpret_cast<uintptr_t>(curthread))
		m->mtx_recurse++;
	else
		m->mtx_lock = reinterpret_cast<uintptr_t>(curthread);
}

void
_mtx_unlock_spin_flags(mtx *m, int, const char *, int)
{
	if (m->mtx_recurse != 0)
		m->mtx_recurse--;
	else
		m->mtx_lock = MTX_UNOWNED;
	// Comes last, since an interrupt let in earlier could find the mutex still held.
	spinlock_exit();
}

struct mtx_args {
	mtx *ma_mtx;
	const char *ma_desc;
	int ma_opts;
};

void
mtx_sysinit(void *arg)
{
	auto *margs = static_cast<mtx_args *>(arg);
	mtx_init(margs->ma_mtx, margs->ma_desc, nullptr, margs->ma_opts);
}

void
mutex_init()
{
	thread0.td_contested = nullptr;
	init_turnstiles();
	mtx_init(&Giant, "Giant", nullptr, MTX_DEF | MTX_RECURSE);
	mtx_init(&sched_lock, "sched lock", nullptr, MTX_SPIN | MTX_RECURSE);
	mtx_init(&proc0.p_mtx, "process lock", nullptr, MTX_DEF | MTX_DUPOK);
	mtx_init(&devmtx, "cdev", nullptr, MTX_DEF);
	mtx_lock(&Giant);
}

void
db_show_mtx(lock_object *lock)
{
	// The cast relies on mtx_object lying at the start of mtx.
	auto *m = reinterpret_cast<mtx *>(lock);
	printf(" flags: {");
	printf("%s", lock->lo_class == &lock_class_mtx_spin ? "SPIN" : "DEF");
	if (lock->lo_flags & LO_RECURSABLE)
		printf(", RECURSE");
	if (lock->lo_flags & LO_DUPOK)
		printf(", DUPOK");
	printf("}\n");
	printf(" state: {");
	if (mtx_unowned(m)) {
		printf("UNOWNED");
	} else {
		printf("OWNED");
		if (m->mtx_lock & MTX_CONTESTED)
			printf(", CONTESTED");
		if (m->mtx_lock & MTX_RECURSED)
			printf(", RECURSED");
	}
	printf("}\n");
	if (!mtx_unowned(m)) {
		thread *td = mtx_owner(m);
		printf(" owner: %p (tid %d, pid %d, \"%s\")\n", td, td->td_tid,
		    td->td_proc ? td->td_proc->p_pid : -1,
		    td->td_proc ? td->td_proc->p_comm : "");
		if (mtx_recursed(m))
			printf(" recursed: %d\n", m->mtx_recurse);
	}
}

void
db_show_lock(uintptr_t addr, bool have_addr)
{
	if (!have_addr)
		return;
	auto *lock = reinterpret_cast<lock_object *>(addr);
	// The class pointer is compared with the known classes before it is followed, so an address
	// with another value there is reported instead of being called through.
	if (lock->lo_class != &lock_class_mtx_sleep &&
	    lock->lo_class != &lock_class_mtx_spin &&
	    lock->lo_class != &lock_class_sx) {
		printf("Unknown lock class\n");
		return;
	}
	printf(" class: %s\n", lock->lo_class->lc_name);
	printf(" name: %s\n", lock->lo_name);
	if (lock->lo_type != nullptr && lock->lo_type != lock->lo_name &&
	    strcmp(lock->lo_type, lock->lo_name) != 0)
		printf(" type: %s\n", lock->lo_type);
	lock->lo_class->lc_ddb_show(lock);
}

} // namespace kernel
