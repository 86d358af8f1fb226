#pragma once
// Condition variables: waiters sleep on the cv's address with the mutex
// released, and hold it again when they return.

#include "sys/mutex.h"

namespace kernel {

struct cv {
	const char *cv_description;	// the wait message
	int cv_waiters;
};

void cv_init(cv *cvp, const char *desc);
void cv_destroy(cv *cvp);
void cv_wait(cv *cvp, mtx *mp);
[[nodiscard]] int cv_wait_sig(cv *cvp, mtx *mp);
[[nodiscard]] int cv_timedwait(cv *cvp, mtx *mp, int timo);
[[nodiscard]] int cv_timedwait_sig(cv *cvp, mtx *mp, int timo);
void cv_signal(cv *cvp);
void cv_broadcastpri(cv *cvp, int pri);
inline void cv_broadcast(cv *cvp) { cv_broadcastpri(cvp, -1); }
inline const char *cv_wmesg(const cv *cvp) { return cvp->cv_description; }

} // namespace kernel
