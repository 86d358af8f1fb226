#pragma once
// User mutexes: a word in user memory that a threads library locks with a
// compare-and-swap of its own, entering the kernel only to sleep on a
// contested word, to hand it over on release, or to wait on and wake a
// word used as a condition.
//
// The word: 0 unowned; else the owner's thread id, with UMTX_CONTESTED set
// when waiters may exist (UMTX_CONTESTED alone: unowned but contested).

#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/queue.h"
#include "sys/time.h"
#include "sys/types.h"
#include "sys/user_ptr.h"
#include "sys/user_ptr.h"

namespace kernel {

struct vm_object;

constexpr uint32_t UMTX_UNOWNED = 0x0;
constexpr uint32_t UMTX_CONTESTED = 0x80000000u;

// _umtx_op's operations.
enum : int { UMTX_OP_LOCK = 0, UMTX_OP_UNLOCK = 1, UMTX_OP_WAIT = 2, UMTX_OP_WAKE = 3 };

// td_flags: the thread is on a user-mutex wait chain (changed under sched_lock).
constexpr int TDF_UMTXQ = 0x80000;

// Identity of a word: private (address, process) or shared (backing object,
// position in it); a shared key holds an object reference while in use.
enum : int { UMTX_PRIVATE = 0, UMTX_SHARED = 1 };
struct umtx_key {
	int type;
	union {
		struct {
			vm_object *object;
			long offset;
		} shared;
		struct {
			uintptr_t umtx;
			pid_t pid;
		} private_;
		struct {
			uintptr_t a;
			long b;
		} both;
	} info;
};
static_assert(sizeof(umtx_key) == 12);

// One per thread, made with the thread record and kept while it lives.
struct umtx_q {
	list_entry<umtx_q> uq_next;	// in its chain (chain mutex)
	umtx_key uq_key;
	thread *uq_thread;
	list_entry<umtx_q> uq_rqnext;	// for requeueing; unused here
	uintptr_t uq_addr;	// the word's user address
};

constexpr int UMTX_CHAINS = 128;
constexpr int UMTX_SHIFTS = 25;	// 32 bits down to the 7 of a chain index

enum : int { UCF_BUSY = 0x1, UCF_WANT = 0x2 };
struct umtxq_chain {
	mtx uc_lock;	// "umtxq_lock": the list and the flags
	list_head<umtx_q, &umtx_q::uq_next> uc_queue;
	int uc_flags;
};
extern umtxq_chain umtxq_chains[UMTX_CHAINS];

// Chain of a key: 0 .. 127.
constexpr u_int
umtxq_hash(uintptr_t first, long second)
{
	return (uint32_t(first + uintptr_t(second)) * 0x9E370001u) >> UMTX_SHIFTS;
}

void umtxq_init_chains(void *);
umtx_q *umtxq_alloc();
void umtxq_free(umtx_q *uq);

// Key of the word at addr in td's process: 0 or EFAULT.
[[nodiscard]] int umtx_key_get(thread *td, const void *addr, umtx_key *key);
void umtx_key_release(umtx_key *key);
bool umtx_key_match(const umtx_key *a, const umtx_key *b);

// Matching waiters, counting stops at 2.
int umtxq_count(umtx_key *key);
// Wakes waiters of key, at least one, until count were woken; the number woken.
int umtxq_signal(umtx_key *key, int count);

// The operations, with errno results (ETIMEDOUT, EINTR, EPERM, EINVAL, EFAULT).
[[nodiscard]] int do_lock(thread *td, user_ptr<uint32_t> umtx, uint32_t id,
    const timespec *timeout);
[[nodiscard]] int do_unlock(thread *td, user_ptr<uint32_t> umtx, uint32_t id);
[[nodiscard]] int do_wait(thread *td, user_ptr<uint32_t> umtx, uint32_t id,
    const timespec *timeout);
// Wakes up to count waiters (at least one) on the word at uaddr.
[[nodiscard]] int kern_umtx_wake(thread *td, void *uaddr, int count);

struct _umtx_lock_args {
	user_ptr<uint32_t> umtx;
};
struct _umtx_unlock_args {
	user_ptr<uint32_t> umtx;
};
struct _umtx_op_args {
	user_ptr<uint32_t> umtx;
	int op;
	long id;
	user_ptr<void> uaddr;
	user_ptr<void> uaddr2;
};
[[nodiscard]] int _umtx_lock(thread *td, _umtx_lock_args *uap);
[[nodiscard]] int _umtx_unlock(thread *td, _umtx_unlock_args *uap);
[[nodiscard]] int _umtx_op(thread *td, _umtx_op_args *uap);

} // namespace kernel
