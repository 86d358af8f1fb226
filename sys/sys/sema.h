/*
 * Builds a counting semaphore from a mutex, a condition variable, a value and a waiter count, with
 * short inline wrappers over the _sema_ functions.
 */
#pragma once
// Counting semaphores over a mutex and a condition variable.

#include "sys/condvar.h"
#include "sys/mutex.h"

namespace kernel {

struct sema {
	mtx sema_mtx;
	cv sema_cv;
	int sema_waiters;
	int sema_value;
};

void sema_init(sema *sema, int value, const char *description);
void sema_destroy(sema *sema);
void _sema_post(sema *sema, const char *file, int line);
void _sema_wait(sema *sema, const char *file, int line);
[[nodiscard]] int _sema_timedwait(sema *sema, int timo, const char *file, int line);
[[nodiscard]] int _sema_trywait(sema *sema, const char *file, int line);
int sema_value(sema *sema);

inline void sema_post(sema *s) { _sema_post(s, nullptr, 0); }
inline void sema_wait(sema *s) { _sema_wait(s, nullptr, 0); }
[[nodiscard]] inline int sema_timedwait(sema *s, int timo) { return _sema_timedwait(s, timo, nullptr, 0); }
[[nodiscard]] inline int sema_trywait(sema *s) { return _sema_trywait(s, nullptr, 0); }

} // namespace kernel
