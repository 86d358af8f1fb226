// Shared/exclusive locks. No writer preference: a shared request passes
// waiting writers; an exclusive release prefers shared waiters, a shared
// release exclusive ones.

#include "sys/proc.h"
#include "sys/sx.h"
#include "sys/systm.h"

namespace kernel {

// Implements a sleepable lock on one counter: sx_cnt is n for n shared holders, 0 when free and -1
// when held exclusive. The lock and unlock calls test and change it under the mutex sx_lock points
// to, and blocked threads wait on a shared or an exclusive condition variable. Releases pick the
// side to wake from the waiter counts. sx_init must come first, as it sets sx_lock.
lock_class lock_class_sx = {"sx", LC_SLEEPLOCK | LC_SLEEPABLE | LC_RECURSABLE | LC_UPGRADABLE,
	db_show_sx};

// Until the lock-builder pool exists, sx locks share one guard mutex.
static mtx sx_guard;
// Lets the first sx_init set up the shared mutex and later calls reuse it.
static bool sx_guard_ready;

void
sx_init(sx *sx, const char *description)
{
	if (!sx_guard_ready) {
		mtx_init(&sx_guard, "sx backing lock", nullptr, MTX_DEF | MTX_DUPOK);
		sx_guard_ready = true;
	}
	bzero(&sx->sx_object, sizeof(sx->sx_object));
	sx->sx_object.lo_class = &lock_class_sx;
	sx->sx_object.lo_name = description;
	sx->sx_object.lo_type = description;
	sx->sx_object.lo_flags = LO_INITIALIZED | LO_WITNESS | LO_RECURSABLE;
	// The mutex is borrowed from the pool or is sx_guard, so sx_destroy only drops the pointer and
	// must not destroy it.
	sx->sx_lock = mtxpool_lockbuilder != nullptr ?
	    mtx_pool_find(mtxpool_lockbuilder, sx) : &sx_guard;
	sx->sx_cnt = 0;
	cv_init(&sx->sx_shrd_cv, description);
	sx->sx_shrd_wcnt = 0;
	cv_init(&sx->sx_excl_cv, description);
	sx->sx_excl_wcnt = 0;
	sx->sx_xholder = nullptr;
}

void
sx_destroy(sx *sx)
{
	sx->sx_lock = nullptr;
	cv_destroy(&sx->sx_shrd_cv);
	cv_destroy(&sx->sx_excl_cv);
	sx->sx_object.lo_flags &= ~LO_INITIALIZED;
}

void
_sx_slock(sx *sx, const char *, int)
{
	mtx_guard g(sx->sx_lock);
	while (sx->sx_cnt < 0) {
		sx->sx_shrd_wcnt++;
		cv_wait(&sx->sx_shrd_cv, sx->sx_lock);
		sx->sx_shrd_wcnt--;
	}
	sx->sx_cnt++;
}

int
_sx_try_slock(sx *sx, const char *, int)
{
	mtx_guard g(sx->sx_lock);
	if (sx->sx_cnt >= 0) {
		sx->sx_cnt++;
		return 1;
	}
	return 0;
}

void
_sx_xlock(sx *sx, const char *, int)
{
	mtx_guard g(sx->sx_lock);
	while (sx->sx_cnt != 0) {
		sx->sx_excl_wcnt++;
		cv_wait(&sx->sx_excl_cv, sx->sx_lock);
		sx->sx_excl_wcnt--;
	}
	sx->sx_cnt = -1;
	sx->sx_xholder = curthread;
}

int
_sx_try_xlock(sx *sx, const char *, int)
{
	mtx_guard g(sx->sx_lock);
	if (sx->sx_cnt == 0) {
		sx->sx_cnt = -1;
		sx->sx_xholder = curthread;
		return 1;
	}
	return 0;
}

void
_sx_sunlock(sx *sx, const char *, int)
{
	mtx_guard g(sx->sx_lock);
	sx->sx_cnt--;
	// A waiting writer sleeps on while readers remain: going from 3 to 2 wakes no one, going from
	// 1 to 0 signals one writer.
	if (sx->sx_excl_wcnt > 0) {
		if (sx->sx_cnt == 0)
			cv_signal(&sx->sx_excl_cv);
	} else if (sx->sx_shrd_wcnt > 0) {
		cv_broadcastpri(&sx->sx_shrd_cv, -1);
	}
}

void
_sx_xunlock(sx *sx, const char *, int)
{
	mtx_guard g(sx->sx_lock);
	sx->sx_cnt = 0;
	sx->sx_xholder = nullptr;
	// Writers passed over here are not forgotten: the last of the woken readers signals one in
	// _sx_sunlock.
	if (sx->sx_shrd_wcnt > 0)
		cv_broadcastpri(&sx->sx_shrd_cv, -1);
	else if (sx->sx_excl_wcnt > 0)
		cv_signal(&sx->sx_excl_cv);
}

int
_sx_try_upgrade(sx *sx, const char *, int)
{
	mtx_guard g(sx->sx_lock);
	// The 1 is the caller's own shared hold. A second reader makes it 2, and the call fails with
	// the shared hold kept.
	if (sx->sx_cnt == 1) {
		sx->sx_cnt = -1;
		sx->sx_xholder = curthread;
		return 1;
	}
	return 0;
}

void
_sx_downgrade(sx *sx, const char *, int)
{
	mtx_guard g(sx->sx_lock);
	// Going straight from -1 to 1 leaves no free moment in which a writer could get in, so only
	// shared waiters are worth waking.
	sx->sx_cnt = 1;
	sx->sx_xholder = nullptr;
	if (sx->sx_shrd_wcnt > 0)
		cv_broadcastpri(&sx->sx_shrd_cv, -1);
}

void
db_show_sx(lock_object *lock)
{
	auto *s = reinterpret_cast<sx *>(lock);
	printf(" state: ");
	if (s->sx_cnt < 0)
		printf("XLOCK: %p (tid %d)\n", s->sx_xholder, s->sx_xholder->td_tid);
	else if (s->sx_cnt > 0)
		printf("SLOCK: %d locks\n", s->sx_cnt);
	else
		printf("UNLOCKED\n");
	printf(" waiters: %d shared, %d exclusive\n", s->sx_shrd_wcnt, s->sx_excl_wcnt);
}

} // namespace kernel

namespace kernel {

void
sx_sysinit(void *arg)
{
	auto *sargs = static_cast<sx_args *>(arg);
	sx_init(sargs->sa_sx, sargs->sa_desc);
}

} // namespace kernel
