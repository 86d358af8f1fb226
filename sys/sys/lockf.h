#pragma once
// Advisory byte-range locks: one manager for every file system. A file
// system keeps one anchor per file (the head of its lock list) and answers
// its advisory-lock vnode operation with lf_advlock.
//
// Locking: Giant serialises every lock list; the only sleep is a request's
// wait for the lock that blocks it.

#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct flock;
struct vop_advlock_args;

// One granted lock, or one request in progress (malloc type "lockf").
struct lockf {
	short lf_flags;		// F_WAIT, F_FLOCK or F_POSIX
	short lf_type;		// F_RDLCK, F_UNLCK, F_WRLCK
	off_t lf_start;
	off_t lf_end;		// -1: to the end of the file, however far it grows
	void *lf_id;		// the process leader (POSIX) or the open file (flock)
	lockf **lf_head;	// the file's anchor
	// Granted: the next lock of the file, by start. Waiting: the blocker.
	lockf *lf_next;
	tailq_entry<lockf> lf_block;	// in the blocker's lf_blkhd
	tailq_head<lockf, &lockf::lf_block> lf_blkhd;	// requests waiting on this
};

// The largest file offset.
constexpr off_t OFF_MAX = 0x7fffffffffffffffLL;
// Steps of the deadlock search.
constexpr int maxlockdepth = 50;

// The vnode operation's work: ap->a_op is F_GETLK, F_SETLK or F_UNLCK on
// the file whose anchor is head and whose size is size. 0, EINVAL,
// EOVERFLOW, EAGAIN, EDEADLK or the wait's EINTR/ERESTART. For F_GETLK the
// request is rewritten with the answer.
[[nodiscard]] int lf_advlock(vop_advlock_args *ap, lockf **head, u_quad_t size);

} // namespace kernel
