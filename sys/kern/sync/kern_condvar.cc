// Condition variables over the sleep queues.

#include "sys/condvar.h"
#include "sys/proc.h"
#include "sys/sleepqueue.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

// Threads sleep here until another thread signals, and the caller's mutex ties the sleep to the
// condition being tested. The wait calls go through cv_wait_common, which queues the thread under
// the same sleep queue lock that cv_signal and cv_broadcastpri take. That lock also guards
// cv_waiters, which lets a wakeup with nobody counted end early.
void
cv_init(cv *cvp, const char *desc)
{
	cvp->cv_description = desc;
	cvp->cv_waiters = 0;
}

void
cv_destroy(cv *)
{
}

namespace {

enum class cv_kind { plain, sig, timed, timed_sig };

int
cv_wait_common(cv *cvp, mtx *mp, cv_kind kind, int timo)
{
	// During early boot or after a panic the wait returns 0 at once with mp still held, so callers
	// must test their condition again.
	if (cold || panicstr != nullptr)
		return 0;
	// Taken before mp is dropped, so that a cv_signal between the unlock and the sleep is not
	// missed.
	sleepq_lock(cvp);
	cvp->cv_waiters++;
	int giant = drop_giant();
	mtx_unlock(mp);
	bool sig = kind == cv_kind::sig || kind == cv_kind::timed_sig;
	sleepq_add(cvp, mp, cvp->cv_description,
	    SLEEPQ_CONDVAR | (sig ? SLEEPQ_INTERRUPTIBLE : 0));
	if (kind == cv_kind::timed || kind == cv_kind::timed_sig)
		sleepq_set_timeout(cvp, timo);
	int rval = 0;
	switch (kind) {
	case cv_kind::plain: sleepq_wait(cvp); break;
	case cv_kind::sig: rval = sleepq_wait_sig(cvp); break;
	case cv_kind::timed: rval = sleepq_timedwait(cvp); break;
	case cv_kind::timed_sig: rval = sleepq_timedwait_sig(cvp); break;
	}
	pickup_giant(giant);
	mtx_lock(mp);
	return rval;
}

} // namespace

void
cv_wait(cv *cvp, mtx *mp)
{
	(void)cv_wait_common(cvp, mp, cv_kind::plain, 0);
}

int
cv_wait_sig(cv *cvp, mtx *mp)
{
	return cv_wait_common(cvp, mp, cv_kind::sig, 0);
}

int
cv_timedwait(cv *cvp, mtx *mp, int timo)
{
	return cv_wait_common(cvp, mp, cv_kind::timed, timo);
}

int
cv_timedwait_sig(cv *cvp, mtx *mp, int timo)
{
	return cv_wait_common(cvp, mp, cv_kind::timed_sig, timo);
}

void
cv_signal(cv *cvp)
{
	sleepq_lock(cvp);
	if (cvp->cv_waiters > 0) {
		cvp->cv_waiters--;
		sleepq_signal(cvp, SLEEPQ_CONDVAR, -1);
	} else {
		sleepq_release(cvp);
	}
}

void
cv_broadcastpri(cv *cvp, int pri)
{
	sleepq_lock(cvp);
	if (cvp->cv_waiters > 0) {
		cvp->cv_waiters = 0;
		sleepq_broadcast(cvp, SLEEPQ_CONDVAR, pri);
	} else {
		sleepq_release(cvp);
	}
}

} // namespace kernel
