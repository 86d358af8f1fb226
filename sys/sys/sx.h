#pragma once
// Shared/exclusive locks: count > 0 shared holders, -1 one exclusive
// holder, 0 free. The state is guarded by a mutex from the lock-builder
// pool; waiters sleep on one of two condition variables.

#include "sys/condvar.h"
#include "sys/lock.h"
#include "sys/mutex.h"

namespace kernel {

struct sx {
	lock_object sx_object;
	mtx *sx_lock;		// guards the fields below
	int sx_cnt;
	cv sx_shrd_cv;
	int sx_shrd_wcnt;
	cv sx_excl_cv;
	int sx_excl_wcnt;
	thread *sx_xholder;
};

void sx_init(sx *sx, const char *description);
void sx_destroy(sx *sx);
void _sx_slock(sx *sx, const char *file, int line);
void _sx_xlock(sx *sx, const char *file, int line);
[[nodiscard]] int _sx_try_slock(sx *sx, const char *file, int line);
[[nodiscard]] int _sx_try_xlock(sx *sx, const char *file, int line);
void _sx_sunlock(sx *sx, const char *file, int line);
void _sx_xunlock(sx *sx, const char *file, int line);
[[nodiscard]] int _sx_try_upgrade(sx *sx, const char *file, int line);
void _sx_downgrade(sx *sx, const char *file, int line);
void db_show_sx(lock_object *lock);

inline void sx_slock(sx *s) { _sx_slock(s, nullptr, 0); }
inline void sx_xlock(sx *s) { _sx_xlock(s, nullptr, 0); }
inline void sx_sunlock(sx *s) { _sx_sunlock(s, nullptr, 0); }
inline void sx_xunlock(sx *s) { _sx_xunlock(s, nullptr, 0); }
[[nodiscard]] inline int sx_try_slock(sx *s) { return _sx_try_slock(s, nullptr, 0); }
[[nodiscard]] inline int sx_try_xlock(sx *s) { return _sx_try_xlock(s, nullptr, 0); }
[[nodiscard]] inline int sx_try_upgrade(sx *s) { return _sx_try_upgrade(s, nullptr, 0); }
inline void sx_downgrade(sx *s) { _sx_downgrade(s, nullptr, 0); }

} // namespace kernel

namespace kernel {

// A start-up registration of an sx lock.
struct sx_args {
	sx *sa_sx;
	const char *sa_desc;
};
void sx_sysinit(void *arg);

} // namespace kernel
