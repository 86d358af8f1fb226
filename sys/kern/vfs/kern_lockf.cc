// Advisory byte-range locks: POSIX record locks owned by a process leader
// and whole-file flock locks owned by an open file, kept per file in one
// list sorted by start. Requests of one owner merge into and split its
// locks; a POSIX request that would close a cycle of waiters is refused.

#include "sys/lockf.h"

#include "sys/errno.h"
#include "sys/file.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/vnode_if.h"

namespace kernel {

MALLOC_DEFINE(M_LOCKF, "lockf", "Byte-range locking structures");

namespace {

// The deadlock search compares a sleeper's wait message with this very
// object, not its text.
const char lockstr[] = "lockf";

enum ov_case : int { OV_NONE = 0, OV_EQUAL = 1, OV_CONTAINS = 2, OV_CONTAINED = 3,
	OV_STARTS_BEFORE = 4, OV_ENDS_AFTER = 5 };
enum which : int { SELF = 1, OTHERS = 2 };

lockf *
lf_alloc()
{
	auto *lf = static_cast<lockf *>(malloc(sizeof(lockf), M_LOCKF, M_WAITOK | M_ZERO));
	lf->lf_blkhd.init();
	return lf;
}

void
lf_free(lockf *lf)
{
	free(lf, M_LOCKF);
}

// Finds the first lock from *prev on that overlaps lock, of lock's own
// owner (SELF) or of another owner (OTHERS). *prev ends as the link that
// points at the lock found (or at the end of the list).
ov_case
lf_findoverlap(lockf ***prev, lockf *lock, which type, lockf **overlapp)
{
	lockf *lf = **prev;
	*overlapp = lf;
	if (lf == nullptr)
		return OV_NONE;
	off_t start = lock->lf_start, end = lock->lf_end;
	while (lf != nullptr) {
		if (((type & SELF) && lf->lf_id != lock->lf_id) ||
		    ((type & OTHERS) && lf->lf_id == lock->lf_id)) {
			*prev = &lf->lf_next;
			*overlapp = lf = lf->lf_next;
			continue;
		}
		if ((lf->lf_end != -1 && start > lf->lf_end) ||
		    (end != -1 && lf->lf_start > end)) {
			// The list is sorted: nothing of our own further on.
			if ((type & SELF) && end != -1 && lf->lf_start > end)
				return OV_NONE;
			*prev = &lf->lf_next;
			*overlapp = lf = lf->lf_next;
			continue;
		}
		if (lf->lf_start == start && lf->lf_end == end)
			return OV_EQUAL;
		if (lf->lf_start <= start && end != -1 &&
		    (lf->lf_end >= end || lf->lf_end == -1))
			return OV_CONTAINS;
		if (start <= lf->lf_start && (end == -1 || (lf->lf_end != -1 && end >= lf->lf_end)))
			return OV_CONTAINED;
		if (lf->lf_start < start && (lf->lf_end >= start || lf->lf_end == -1))
			return OV_STARTS_BEFORE;
		if (lf->lf_start > start && end != -1 && (lf->lf_end > end || lf->lf_end == -1))
			return OV_ENDS_AFTER;
		panic("lf_findoverlap: default");
	}
	return OV_NONE;
}

lockf *
lf_getblock(lockf *lock)
{
	lockf **prev = lock->lf_head;
	lockf *overlap;
	while (lf_findoverlap(&prev, lock, OTHERS, &overlap) != OV_NONE) {
		if (lock->lf_type == F_WRLCK || overlap->lf_type == F_WRLCK)
			return overlap;
		prev = &overlap->lf_next;
	}
	return nullptr;
}

void
lf_wakelock(lockf *listhead)
{
	while (lockf *wakelock = listhead->lf_blkhd.first()) {
		listhead->lf_blkhd.remove(wakelock);
		wakelock->lf_next = nullptr;
		wakeup(wakelock);
	}
}

// lock1 contains lock2: lock2 goes in the middle of lock1, which is cut
// in two (or trimmed when they share an end).
void
lf_split(lockf *lock1, lockf *lock2)
{
	if (lock1->lf_start == lock2->lf_start) {
		lock1->lf_start = lock2->lf_end + 1;
		lock2->lf_next = lock1;
		return;
	}
	if (lock1->lf_end == lock2->lf_end) {
		lock1->lf_end = lock2->lf_start - 1;
		lock2->lf_next = lock1->lf_next;
		lock1->lf_next = lock2;
		return;
	}
	lockf *splitlock = lf_alloc();
	splitlock->lf_flags = lock1->lf_flags;
	splitlock->lf_type = lock1->lf_type;
	splitlock->lf_id = lock1->lf_id;
	splitlock->lf_head = lock1->lf_head;
	splitlock->lf_start = lock2->lf_end + 1;
	splitlock->lf_end = lock1->lf_end;
	lock1->lf_end = lock2->lf_start - 1;
	splitlock->lf_next = lock1->lf_next;
	lock2->lf_next = splitlock;
	lock1->lf_next = lock2;
}

int
lf_clearlock(lockf *unlock)
{
	lockf **head = unlock->lf_head;
	if (*head == nullptr)
		return 0;
	lockf **prev = head;
	lockf *overlap;
	ov_case ov;
	while ((ov = lf_findoverlap(&prev, unlock, SELF, &overlap)) != OV_NONE) {
		lf_wakelock(overlap);
		switch (ov) {
		case OV_EQUAL:
			*prev = overlap->lf_next;
			lf_free(overlap);
			return 0;
		case OV_CONTAINS:
			if (overlap->lf_start == unlock->lf_start) {
				overlap->lf_start = unlock->lf_end + 1;
				return 0;
			}
			lf_split(overlap, unlock);
			overlap->lf_next = unlock->lf_next;
			return 0;
		case OV_CONTAINED:
			*prev = overlap->lf_next;
			lf_free(overlap);
			continue;
		case OV_STARTS_BEFORE:
			overlap->lf_end = unlock->lf_start - 1;
			prev = &overlap->lf_next;
			continue;
		case OV_ENDS_AFTER:
			overlap->lf_start = unlock->lf_end + 1;
			return 0;
		case OV_NONE:
			break;
		}
	}
	return 0;
}

int
lf_getlock(lockf *lock, struct flock *fl)
{
	if (lockf *block = lf_getblock(lock)) {
		fl->l_type = block->lf_type;
		fl->l_whence = SEEK_SET;
		fl->l_start = block->lf_start;
		fl->l_len = block->lf_end == -1 ? 0 : block->lf_end - block->lf_start + 1;
		fl->l_pid = (block->lf_flags & F_POSIX) ?
		    static_cast<proc *>(block->lf_id)->p_pid : -1;
	} else {
		fl->l_type = F_UNLCK;
	}
	return 0;
}

// True when the owner of block waits, through a chain of POSIX locks, for
// a lock of lock's owner.
bool
lf_deadlock(lockf *lock, lockf *block)
{
	bool found = false;
	mtx_lock_spin(&sched_lock);
	auto *wproc = static_cast<proc *>(block->lf_id);
	for (int i = 0; i < maxlockdepth && wproc != nullptr; i++) {
		lockf *waitblock = nullptr;
		for (thread *td = wproc->p_threads.first(); td != nullptr;
		    td = decltype(wproc->p_threads)::next(td)) {
			if (td->td_wchan != nullptr && td->td_wmesg == lockstr) {
				waitblock = static_cast<lockf *>(td->td_wchan)->lf_next;
				break;
			}
		}
		if (waitblock == nullptr || !(waitblock->lf_flags & F_POSIX))
			break;
		wproc = static_cast<proc *>(waitblock->lf_id);
		if (wproc == lock->lf_id) {
			found = true;
			break;
		}
	}
	mtx_unlock_spin(&sched_lock);
	return found;
}

int
lf_setlock(lockf *lock)
{
	int priority = PLOCK;
	if (lock->lf_type == F_WRLCK)
		priority += 4;
	priority |= PCATCH;
	lockf *block;
	while ((block = lf_getblock(lock)) != nullptr) {
		if (!(lock->lf_flags & F_WAIT)) {
			lf_free(lock);
			return EAGAIN;
		}
		if ((lock->lf_flags & F_POSIX) && (block->lf_flags & F_POSIX) &&
		    lf_deadlock(lock, block)) {
			lf_free(lock);
			return EDEADLK;
		}
		// A shared flock lock is given up before waiting for the
		// exclusive one.
		if ((lock->lf_flags & F_FLOCK) && lock->lf_type == F_WRLCK) {
			lock->lf_type = F_UNLCK;
			(void)lf_clearlock(lock);
			lock->lf_type = F_WRLCK;
		}
		lock->lf_next = block;
		block->lf_blkhd.insert_tail(lock);
		int error = msleep(lock, &Giant, priority, lockstr, 0);
		if (lock->lf_next != nullptr) {
			// A signal, not a release, woke us.
			lock->lf_next->lf_blkhd.remove(lock);
			lock->lf_next = nullptr;
		}
		if (error != 0) {
			lf_free(lock);
			return error;
		}
	}

	// Grant: merge with and reshape the owner's own overlapping locks.
	lockf **head = lock->lf_head;
	lockf **prev = head;
	lockf *overlap;
	bool needtolink = true;
	for (;;) {
		ov_case ov = lf_findoverlap(&prev, lock, SELF, &overlap);
		switch (ov) {
		case OV_NONE:
			if (needtolink) {
				*prev = lock;
				lock->lf_next = overlap;
			}
			return 0;
		case OV_EQUAL:
			if (lock->lf_type == F_RDLCK && overlap->lf_type == F_WRLCK)
				lf_wakelock(overlap);
			overlap->lf_type = lock->lf_type;
			lf_free(lock);
			return 0;
		case OV_CONTAINS:
			if (overlap->lf_type == lock->lf_type) {
				lf_free(lock);
				return 0;
			}
			if (overlap->lf_start == lock->lf_start) {
				*prev = lock;
				lock->lf_next = overlap;
				overlap->lf_start = lock->lf_end + 1;
			} else {
				lf_split(overlap, lock);
			}
			lf_wakelock(overlap);
			return 0;
		case OV_CONTAINED:
			if (lock->lf_type == F_RDLCK && overlap->lf_type == F_WRLCK) {
				lf_wakelock(overlap);
			} else {
				while (lockf *ltmp = overlap->lf_blkhd.first()) {
					overlap->lf_blkhd.remove(ltmp);
					lock->lf_blkhd.insert_tail(ltmp);
					ltmp->lf_next = lock;
				}
			}
			if (needtolink) {
				*prev = lock;
				lock->lf_next = overlap->lf_next;
				prev = &lock->lf_next;
				needtolink = false;
			} else {
				*prev = overlap->lf_next;
			}
			lf_free(overlap);
			continue;
		case OV_STARTS_BEFORE:
			lock->lf_next = overlap->lf_next;
			overlap->lf_next = lock;
			overlap->lf_end = lock->lf_start - 1;
			prev = &lock->lf_next;
			lf_wakelock(overlap);
			needtolink = false;
			continue;
		case OV_ENDS_AFTER:
			if (needtolink) {
				*prev = lock;
				lock->lf_next = overlap;
			}
			overlap->lf_start = lock->lf_end + 1;
			lf_wakelock(overlap);
			return 0;
		}
	}
}

// The request's byte range: 0, EINVAL or EOVERFLOW.
int
lf_range(const struct flock *fl, u_quad_t size, off_t *startp, off_t *endp)
{
	off_t start;
	switch (fl->l_whence) {
	case SEEK_SET:
	case SEEK_CUR:
		start = fl->l_start;	// the caller added the offset for SEEK_CUR
		break;
	case SEEK_END:
		if (size > u_quad_t(OFF_MAX) ||
		    (fl->l_start > 0 && size > u_quad_t(OFF_MAX - fl->l_start)))
			return EOVERFLOW;
		start = off_t(size) + fl->l_start;
		break;
	default:
		return EINVAL;
	}
	if (start < 0)
		return EINVAL;
	off_t end;
	if (fl->l_len < 0) {
		if (start == 0)
			return EINVAL;
		end = start - 1;
		start += fl->l_len;
		if (start < 0)
			return EINVAL;
	} else if (fl->l_len == 0) {
		end = -1;
	} else {
		if (fl->l_len - 1 > OFF_MAX - start)
			return EOVERFLOW;
		// Grouped so that an end of OFF_MAX does not pass through OFF_MAX + 1.
		end = start + (fl->l_len - 1);
	}
	*startp = start;
	*endp = end;
	return 0;
}

// The descriptor layer's fcntl and flock reach the file's vnode here.
int
vn_advlock(vnode *vp, void *owner, int op, struct flock *fl, int flags)
{
	return VOP_ADVLOCK(vp, owner, op, fl, flags);
}

void
lockf_init(void *)
{
	if (fd_vnode.advlock == nullptr)
		fd_vnode.advlock = vn_advlock;
}
SYSINIT(lockf_init, SI_SUB_VFS, SI_ORDER_ANY, lockf_init, nullptr);

} // namespace

int
lf_advlock(vop_advlock_args *ap, lockf **head, u_quad_t size)
{
	auto *fl = static_cast<struct flock *>(ap->a_fl);
	mtx_lock(&Giant);
	off_t start, end;
	int error = lf_range(fl, size, &start, &end);
	if (error != 0) {
		mtx_unlock(&Giant);
		return error;
	}
	if (*head == nullptr && ap->a_op != F_SETLK) {
		fl->l_type = F_UNLCK;
		mtx_unlock(&Giant);
		return 0;
	}
	lockf *lock = lf_alloc();
	lock->lf_start = start;
	lock->lf_end = end;
	lock->lf_id = ap->a_id;
	lock->lf_type = fl->l_type;
	lock->lf_head = head;
	lock->lf_next = nullptr;
	lock->lf_flags = short(ap->a_flags);
	switch (ap->a_op) {
	case F_SETLK:
		error = lf_setlock(lock);
		break;
	case F_UNLCK:
		error = lf_clearlock(lock);
		lf_free(lock);
		break;
	case F_GETLK:
		error = lf_getlock(lock, fl);
		lf_free(lock);
		break;
	default:
		lf_free(lock);
		error = EINVAL;
		break;
	}
	mtx_unlock(&Giant);
	return error;
}

} // namespace kernel
