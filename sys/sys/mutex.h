#pragma once
// Mutexes. A sleep mutex's contenders block on a turnstile and lend the
// owner their priority; a spin mutex is held with interrupts disabled.
//
// The owner word is 4 when unowned, else the owning thread's address with
// bit 0 "recursed" and bit 1 "contested". The uncontested lock and unlock
// are one compare-and-exchange at the call site.
//
// Lock order (written once, here): a sleep-queue chain lock, then
// sched_lock, then a turnstile chain lock, then td_contested_lock.

#include "sys/lock.h"
#include "sys/pcpu.h"
#include "sys/types.h"
#include "machine/atomic.h"

namespace kernel {

struct mtx {
	lock_object mtx_object;
	volatile uintptr_t mtx_lock;	// owner word
	u_int mtx_recurse;	// acquisitions beyond the first
};
static_assert(offsetof(mtx, mtx_lock) == 28);
static_assert(sizeof(mtx) == 36);

enum : uintptr_t { MTX_RECURSED = 0x1, MTX_CONTESTED = 0x2, MTX_UNOWNED = 0x4,
	MTX_FLAGMASK = 0x3 };

// mtx_init options
enum : int { MTX_DEF = 0x0, MTX_SPIN = 0x1, MTX_QUIET = 0x2, MTX_RECURSE = 0x4,
	MTX_NOWITNESS = 0x8, MTX_DUPOK = 0x10 };

void mtx_init(mtx *m, const char *name, const char *type, int opts);
void mtx_destroy(mtx *m);
void mtx_sysinit(void *arg);
void mutex_init();

void _mtx_lock_sleep(mtx *m, uintptr_t tid, int opts, const char *file, int line);
void _mtx_unlock_sleep(mtx *m, int opts, const char *file, int line);
void _mtx_lock_flags(mtx *m, int opts, const char *file, int line);
void _mtx_unlock_flags(mtx *m, int opts, const char *file, int line);
void _mtx_lock_spin_flags(mtx *m, int opts, const char *file, int line);
void _mtx_unlock_spin_flags(mtx *m, int opts, const char *file, int line);
[[nodiscard]] int _mtx_trylock(mtx *m, int opts, const char *file, int line);

inline struct thread *
mtx_owner(const mtx *m)
{
	return reinterpret_cast<struct thread *>(m->mtx_lock & ~MTX_FLAGMASK);
}
inline bool mtx_unowned(const mtx *m) { return m->mtx_lock == MTX_UNOWNED; }
inline bool mtx_owned(const mtx *m) { return mtx_owner(m) == curthread; }
inline bool mtx_recursed(const mtx *m) { return m->mtx_recurse != 0; }
inline const char *mtx_name(const mtx *m) { return m->mtx_object.lo_name; }

inline void
mtx_lock(mtx *m)
{
	auto tid = reinterpret_cast<uintptr_t>(curthread);
	if (!atomic_cmpset_int(&m->mtx_lock, MTX_UNOWNED, tid))
		_mtx_lock_sleep(m, tid, 0, nullptr, 0);
}

inline void
mtx_unlock(mtx *m)
{
	auto tid = reinterpret_cast<uintptr_t>(curthread);
	if (!atomic_cmpset_int(&m->mtx_lock, tid, MTX_UNOWNED))
		_mtx_unlock_sleep(m, 0, nullptr, 0);
}

inline void mtx_lock_spin(mtx *m) { _mtx_lock_spin_flags(m, 0, nullptr, 0); }
inline void mtx_unlock_spin(mtx *m) { _mtx_unlock_spin_flags(m, 0, nullptr, 0); }
[[nodiscard]] inline int mtx_trylock(mtx *m) { return _mtx_trylock(m, 0, nullptr, 0); }

// Scope guards: the lock is held for the guard's lifetime.
class mtx_guard {
public:
	explicit mtx_guard(mtx *m) : m_(m) { mtx_lock(m_); }
	~mtx_guard() { mtx_unlock(m_); }
	mtx_guard(const mtx_guard &) = delete;
	mtx_guard &operator=(const mtx_guard &) = delete;
private:
	mtx *m_;
};

class mtx_spin_guard {
public:
	explicit mtx_spin_guard(mtx *m) : m_(m) { mtx_lock_spin(m_); }
	~mtx_spin_guard() { mtx_unlock_spin(m_); }
	mtx_spin_guard(const mtx_spin_guard &) = delete;
	mtx_spin_guard &operator=(const mtx_spin_guard &) = delete;
private:
	mtx *m_;
};

// Boot mutexes, initialised by mutex_init().
extern mtx Giant;
extern mtx sched_lock;
extern mtx devmtx;

// Mutex pools.
struct mtx_pool {
	struct {
		int mtxpool_size;
		int mtxpool_mask;
		int mtxpool_shift;
		int mtxpool_next;
	} mtx_pool_header;
	mtx mtx_pool_ary[1];
};
mtx_pool *mtx_pool_create(const char *name, int pool_size, int opts);
void mtx_pool_destroy(mtx_pool **poolp);
mtx *mtx_pool_find(mtx_pool *pool, const void *ptr);
mtx *mtx_pool_alloc(mtx_pool *pool);
extern mtx_pool *mtxpool_lockbuilder;
extern mtx_pool *mtxpool_sleep;

void db_show_mtx(lock_object *lock);
void db_show_lock(uintptr_t addr, bool have_addr);

} // namespace kernel
