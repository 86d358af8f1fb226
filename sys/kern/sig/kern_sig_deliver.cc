// Acting on pending signals on the way back to user mode: choosing the
// next signal (cursig/issignal), stopping for it, and taking its action
// (postsig): the handler through the machine's frame builder, or the
// default action that ends the process.

#include "kern/sig/sig_stop_self.h"
#include "sys/ktrace.h"
#include "machine/reg.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/ucred.h"
#include "sys/syslog.h"
#include "sys/coredump.h"
#include "sys/proc_trap.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Picks a thread's pending signals one by one and acts on them until none is left. postsig_pending
// takes p_mtx and then ps_mtx and loops: cursig filters out the common case of nothing to do,
// issignal consumes signals that need no action or stop the process, and postsig runs a handler or
// ends the process. ps_mtx is dropped and retaken around anything that may stop the thread, so
// table state must be read again afterwards.
void
stop_stopsigs(sigset_t &s)
{
	SIGDELSET(s, SIGNO_STOP);
	SIGDELSET(s, SIGNO_TSTP);
	SIGDELSET(s, SIGNO_TTIN);
	SIGDELSET(s, SIGNO_TTOU);
}

} // namespace

// Looks only at the thread's own list, so process-wide signals count once signotify has moved
// them.
int
cursig(thread *td)
{
	proc *p = td->td_proc;
	if (p->p_sigacts == nullptr)
		return 0;
	sigset_t pending = td->td_siglist;
	SIGSETNAND(pending, td->td_sigmask);
	if (SIGISEMPTY(pending))
		return 0;
	return issignal(td);
}

// Returns a signal that is still in td_siglist, which postsig then removes, or 0 when none needs
// action.
int
issignal(thread *td)
{
	proc *p = td->td_proc;
	sigacts *ps = p->p_sigacts;
	for (;;) {
		bool traced = (p->p_flag & P_TRACED) || (p->p_stops & S_SIG);
		sigset_t pending = td->td_siglist;
		SIGSETNAND(pending, td->td_sigmask);
		// While the parent waits on this child, stopping would hang the parent too, so stop
		// signals are passed over but stay pending.
		if (p->p_flag & P_PPWAIT)
			stop_stopsigs(pending);
		int sig = sig_ffs(&pending);
		if (sig == 0)
			return 0;
		if (p->p_stops & S_SIG) {
			mtx_unlock(&ps->ps_mtx);
			stopevent(p, S_SIG, u_int(sig));
			mtx_lock(&ps->ps_mtx);
		}
		// A traced process gets past this test, so its tracer sees even ignored signals.
		if (SIGISMEMBER(ps->ps_sigignore, sig) && !traced) {
			SIGDELSET(td->td_siglist, sig);
			continue;
		}
		if (traced && !(p->p_flag & P_PPWAIT)) {
			// The tracer sees the signal first and picks what is
			// delivered instead (by default the signal itself).
			mtx_unlock(&ps->ps_mtx);
			td->td_xsig = sig;
			(void)ptrace_clear_single_step(td);
			ptracestop(td, sig);
			mtx_lock(&ps->ps_mtx);
			// If 2 was reported and the tracer chose 15, 2 is removed and 15 queued; should 15 be
			// blocked, it stays pending and the scan restarts.
			SIGDELSET(td->td_siglist, sig);
			int newsig = td->td_xsig;
			td->td_xsig = 0;
			if (newsig == 0 || !(p->p_flag & P_TRACED))
				continue;
			sig = newsig;
			SIGADDSET(td->td_siglist, sig);
			if (SIGISMEMBER(td->td_sigmask, sig))
				continue;
			signotify(td);
		}
		int prop = sigprop(sig);
		uintptr_t handler = ps->ps_sigact[sig - 1];
		if (handler == SIGACT_DFL) {
			if (p->p_pid <= 1) {
				// No default action for the first processes.
			} else if (prop & SIGPROP_STOP) {
				// Traced processes have already stopped for the tracer, and terminal stops are
				// discarded in a process group with no job control; both fall through to the
				// deletion below.
				if (!((p->p_flag & P_TRACED) ||
				    ((prop & SIGPROP_TTYSTOP) && p->p_pgrp != nullptr &&
				    p->p_pgrp->pg_jobc == 0))) {
					mtx_unlock(&ps->ps_mtx);
					p->p_flag |= P_STOPPED_SIG;
					p->p_xstat = u_short(sig);
					// Taken here but released inside thread_stop_self, after the thread runs
					// again.
					mtx_lock_spin(&sched_lock);
					sig_suspend_threads(td, p, 0);
					thread_stop_self(td, p);
					mtx_lock(&ps->ps_mtx);
				}
			} else if (!(prop & SIGPROP_IGNORE))
				return sig;
		} else if (handler == SIGACT_IGN) {
			if (!(prop & SIGPROP_CONT) && !(p->p_flag & P_TRACED))
				printf("issignal\n");
		} else
			return sig;
		SIGDELSET(td->td_siglist, sig);
	}
}

void
sig_handler_taken(thread *td, sigacts *ps, int sig)
{
	// The caller must save the return mask first. Signal 30 with 15 in its catch mask blocks both,
	// unless SIGACT_NODEFER leaves 30 open.
	SIGSETOR(td->td_sigmask, ps->ps_catchmask[sig - 1]);
	if (!SIGISMEMBER(ps->ps_signodefer, sig))
		SIGADDSET(td->td_sigmask, sig);
	if (SIGISMEMBER(ps->ps_sigreset, sig)) {
		SIGDELSET(ps->ps_sigcatch, sig);
		if ((sigprop(sig) & SIGPROP_IGNORE) && sig != SIGNO_CONT)
			SIGADDSET(ps->ps_sigignore, sig);
		ps->ps_sigact[sig - 1] = SIGACT_DFL;
	}
}

void
postsig_pending(thread *td)
{
	proc *p = td->td_proc;
	if (p->p_sigacts == nullptr)
		return;
	mtx_lock(&p->p_mtx);
	mtx_lock(&p->p_sigacts->ps_mtx);
	while (int sig = cursig(td))
		postsig(sig);
	mtx_unlock(&p->p_sigacts->ps_mtx);
	mtx_unlock(&p->p_mtx);
}

void
postsig(int sig)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	sigacts *ps = p->p_sigacts;
	SIGDELSET(td->td_siglist, sig);
	// Read before sig_handler_taken, which may reset the entry to SIGACT_DFL; sendsig needs the
	// handler's address.
	uintptr_t action = ps->ps_sigact[sig - 1];
	if (KTRPOINT(td, KTR_PSIG))
		ktrpsig(sig, action, ((td->td_pflags & TDP_OLDMASK) ? td->td_oldsigmask :
		    td->td_sigmask).__bits, 0);
	if (p->p_stops & S_SIG) {
		mtx_unlock(&ps->ps_mtx);
		stopevent(p, S_SIG, u_int(sig));
		mtx_lock(&ps->ps_mtx);
	}
	if (action == SIGACT_DFL) {
		mtx_unlock(&ps->ps_mtx);
		// Does not return, since sigexit ends in exit1.
		sigexit(td, sig);
	}
	sigset_t returnmask;
	// A suspend call swapped the mask temporarily, so the handler must return to the mask from
	// before it.
	if (td->td_pflags & TDP_OLDMASK) {
		returnmask = td->td_oldsigmask;
		td->td_pflags &= ~TDP_OLDMASK;
	} else
		returnmask = td->td_sigmask;
	sig_handler_taken(td, ps, sig);
	if (p->p_stats != nullptr)
		p->p_stats->p_ru[RU_NSIGNALS]++;
	u_long code = 0;
	// The trap code belongs to one signal and is cleared so that it is delivered once.
	if (p->p_sig == sig) {
		code = p->p_code;
		p->p_code = 0;
		p->p_sig = 0;
	}
	if (td->td_pflags & TDP_SA)
		thread_signal_add(td, sig);
	else
		sendsig(action, sig, &returnmask, code);
}

// The exit status of a signal death is the signal number, with 0x80 when
// a core file was written.
void
sigexit(thread *td, int sig)
{
	proc *p = td->td_proc;
	p->p_acflag |= AXSIG;
	// If the other threads cannot be brought to a halt, the process dies without a core file.
	if ((sigprop(sig) & SIGPROP_CORE) && thread_single(SINGLE_NO_EXIT) == 0) {
		p->p_sig = sig;
		// The credential is read before the dump releases the process lock.
		int uid = td->td_ucred != nullptr ? int(td->td_ucred->cr_uid) : -1;
		// Signal 11 with a core written becomes 139 (11 | 0x80); the log line masks the flag off
		// again.
		if (coredump(td) == 0)
			sig |= WCOREFLAG;
		if (kern_logsigexit)
			kern_log(LOG_INFO, "pid %d (%s), uid %d: exited on signal %d%s\n", p->p_pid,
			    p->p_comm, uid, sig & ~WCOREFLAG, (sig & WCOREFLAG) ? " (core dumped)" : "");
	} else {
		mtx_unlock(&p->p_mtx);
	}
	exit1(td, sig);
}

// Entered with p_mtx and sched_lock held, returns with only p_mtx. sched_lock stays held up to the
// switch, so no wakeup can slip in between suspending and switching.
void
thread_stop_self(thread *td, proc *p)
{
	thread_stopped(p);
	thread_suspend_one(td);
	mtx_unlock(&p->p_mtx);
	int giant = drop_giant();
	mi_switch(SW_INVOL, nullptr);
	mtx_unlock_spin(&sched_lock);
	pickup_giant(giant);
	mtx_lock(&p->p_mtx);
}

} // namespace kernel
