// Waiting for signals: sigsuspend with a temporary mask, and the sigwait
// family that takes a chosen signal without running its handler.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

int
kern_sigsuspend(thread *td, sigset_t mask)
{
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	td->td_oldsigmask = td->td_sigmask;
	td->td_pflags |= TDP_OLDMASK;
	SIG_CANTMASK(mask);
	td->td_sigmask = mask;
	signotify(td);
	// Only a signal ends the pause; delivery restores the saved mask.
	while (msleep(p->p_sigacts, &p->p_mtx, PPAUSE | PCATCH, "pause", 0) == 0)
		;
	mtx_unlock(&p->p_mtx);
	return EINTR;
}

// Looks for a signal of waitset that td may take now; p_mtx held.
static int
sigwait_scan(thread *td, const sigset_t &waitset)
{
	proc *p = td->td_proc;
	sigacts *ps = p->p_sigacts;
	for (int i = 1; i <= SIGNO_MAX; i++) {
		if (!SIGISMEMBER(waitset, i))
			continue;
		if (SIGISMEMBER(p->p_siglist, i) && !SIGISMEMBER(td->td_siglist, i)) {
			SIGDELSET(p->p_siglist, i);
			SIGADDSET(td->td_siglist, i);
		}
		if (SIGISMEMBER(td->td_siglist, i)) {
			// Only this signal (and the unblockable two) may be
			// seen by the decision loop.
			SIGFILLSET(td->td_sigmask);
			SIG_CANTMASK(td->td_sigmask);
			SIGDELSET(td->td_sigmask, i);
			mtx_lock(&ps->ps_mtx);
			int sig = cursig(td);
			mtx_unlock(&ps->ps_mtx);
			return sig != 0 ? sig : -1;
		}
	}
	return 0;
}

int
kern_sigtimedwait(thread *td, sigset_t waitset, siginfo_u *info, const timespec *timeout)
{
	proc *p = td->td_proc;
	int error = 0, sig = 0;
	bool timevalid = false;
	timespec ets = {0, 0};
	SIG_CANTMASK(waitset);
	mtx_lock(&p->p_mtx);
	sigset_t savedmask = td->td_sigmask;
	if (timeout != nullptr && timeout->tv_nsec >= 0 && timeout->tv_nsec < 1000000000) {
		timevalid = true;
		getnanouptime(&ets);
		timespecadd(&ets, timeout);
	}
	for (;;) {
		int found;
		// A stop inside the decision loop may have changed what is
		// pending: scan again until nothing is found.
		while ((found = sigwait_scan(td, waitset)) < 0)
			;
		if (found > 0) {
			sig = found;
			break;
		}
		if (error != 0)
			break;
		int ticks_left = 0;
		if (timeout != nullptr) {
			if (!timevalid) {
				error = EINVAL;
				break;
			}
			timespec rts;
			getnanouptime(&rts);
			if (!timespec_lt(&rts, &ets)) {
				error = EAGAIN;
				break;
			}
			timespec ts = ets;
			timespecsub(&ts, &rts);
			timeval tv;
			timespec2timeval(&ts, &tv);
			ticks_left = tvtohz(&tv);
		}
		td->td_sigmask = savedmask;
		SIGSETNAND(td->td_sigmask, waitset);
		signotify(td);
		error = msleep(p->p_sigacts, &p->p_mtx, PPAUSE | PCATCH, "sigwait", ticks_left);
		if (timeout != nullptr) {
			if (error == ERESTART)
				error = EINTR;
			else if (error == EAGAIN)
				error = 0;	// the deadline decides
		}
	}
	td->td_sigmask = savedmask;
	if (sig != 0)
		SIGDELSET(td->td_siglist, sig);
	signotify(td);
	if (sig != 0) {
		error = 0;
		if (info != nullptr) {
			*info = {};
			info->si_signo = sig;
		}
		if (p->p_stops & S_SIG)
			stopevent(p, S_SIG, u_int(sig));
		if (sig == SIGNO_KILL)
			sigexit(td, sig);
	}
	mtx_unlock(&p->p_mtx);
	return error;
}

} // namespace kernel
