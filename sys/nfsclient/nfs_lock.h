#pragma once
// The lock channel: byte-range locks on NFS files go to the user lock
// daemon through the "nfslock" device, which reads requests and writes
// answers in the records below (host byte order).

#include "nfs/nfsproto.h"
#include "sys/file.h"
#include "sys/time.h"
#include "sys/types.h"
#include "sys/ucred.h"

namespace kernel {

struct proc;
struct thread;
struct uio;
struct vop_advlock_args;

inline constexpr int LOCKD_MSG_VERSION = 3;
inline constexpr int LOCKD_ANS_VERSION = 1;

struct nlminfo {
	int32_t msg_seq;
	int32_t retcode;
	int32_t set_getlk_pid;
	int32_t getlk_pid;
	timeval pid_start;
};

struct nfslock_request {
	uint8_t lm_link[8];	// the queue's; cleared before the daemon sees it
	int32_t lm_version;
	int32_t lm_pid;
	timeval lm_pid_start;
	int32_t lm_msg_seq;
	struct flock lm_fl;
	int32_t lm_wait;
	int32_t lm_getlk;
	uint8_t lm_addr[128];
	int32_t lm_nfsv3;
	int32_t lm_fh_len;
	xucred lm_cred;
	uint8_t lm_fh[128];
};
static_assert(sizeof(nfslock_request) == 404);
static_assert(offsetof(nfslock_request, lm_fl) == 28 && offsetof(nfslock_request, lm_wait) == 52 &&
    offsetof(nfslock_request, lm_addr) == 60 && offsetof(nfslock_request, lm_nfsv3) == 188 &&
    offsetof(nfslock_request, lm_cred) == 196 && offsetof(nfslock_request, lm_fh) == 276);

struct nfslock_answer {
	int32_t la_vers;
	int32_t la_pid;
	timeval la_pid_start;
	int32_t la_msg_seq;
	int32_t la_errno;
	int32_t la_set_getlk_pid;
	int32_t la_getlk_pid;
};
static_assert(sizeof(nfslock_answer) == 32 && offsetof(nfslock_answer, la_errno) == 20);

// The range a lock covers, checked before anything is queued: EINVAL or
// EOVERFLOW. size is the file's size for a range from its end.
[[nodiscard]] int nfs_lock_range_check(const struct flock *fl, uint64_t size);
// Queues a copy of a request for the daemon; EOPNOTSUPP without one.
[[nodiscard]] int nfslock_send(const nfslock_request *msg);
// Applies an answer written by the daemon.
[[nodiscard]] int nfslockdans(thread *td, const nfslock_answer *ansp);
void nlminfo_release(proc *p);
// The advisory-lock operation of a mount without local locking.
[[nodiscard]] int nfs_dolock(vop_advlock_args *ap);

// The device's operations, for the daemon.
[[nodiscard]] int nfslock_open_channel();
void nfslock_close_channel();
[[nodiscard]] int nfslock_read_request(uio *uio);
[[nodiscard]] int nfslock_write_answer(uio *uio, thread *td);
// Prepares the channel (the module's load does it too).
void nfslock_init();

} // namespace kernel
