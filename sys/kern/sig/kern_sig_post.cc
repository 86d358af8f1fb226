// Posting signals: to a process (one of its threads takes it), to a thread,
// to a process group or to everyone, and the effects a signal has at
// posting time: continuing, stopping, killing and waking sleepers.

#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/sleepqueue.h"
#include "sys/sx.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

// Records a signal as pending and applies at once the part of its effect that cannot wait for the
// receiver, such as suspending or waking threads. psignal picks the receiving thread with sigtd,
// tdsignal is given one, and both pass it to do_tdsignal; kill, killpg1, pgsignal and killproc
// come in through psignal. The functions that walk a process list hold each p_mtx around the
// posting, and sched_lock is taken inside it for thread state. Only trapsignal can bypass the
// pending sets, by handing a caught trap straight to sendsig.
inline bool
td_on_sleepq(const thread *td)
{
	return td->td_wchan != nullptr;
}

// The stop signals leave every pending set when a continue is posted.
void
sigqueue_delete_stopmask_proc(proc *p)
{
	constexpr int stops[] = {SIGNO_STOP, SIGNO_TSTP, SIGNO_TTIN, SIGNO_TTOU};
	for (int s : stops) {
		SIGDELSET(p->p_siglist, s);
		for (thread *td = p->p_threads.first(); td != nullptr; td = p->p_threads.next(td))
			SIGDELSET(td->td_siglist, s);
	}
}

bool
orphaned(const proc *p)
{
	return p->p_pgrp != nullptr && p->p_pgrp->pg_jobc == 0;
}

// The body of tdsignal; td may be null for a process without threads
// (the signal then waits on the process).
void
do_tdsignal(proc *p, thread *td, int sig, int target)
{
	if (!SIG_VALID(sig))
		panic("do_tdsignal(): invalid signal");
	if (p->p_flag & P_WEXIT)
		return;
	int prop = sigprop(sig);
	// A process-directed signal that td masks goes to p_siglist, where another thread can still
	// pick it up; one aimed at the thread stays with it even when masked.
	bool to_thread = td != nullptr &&
	    (target == SIGTARGET_THREAD || !SIGISMEMBER(td->td_sigmask, sig));
	sigset_t *siglist = to_thread ? &td->td_siglist : &p->p_siglist;

	sigacts *ps = p->p_sigacts;
	int action = SIGDISP_DFL;
	// Becomes the result of the sleep this signal breaks off: ERESTART, or EINTR for signals in
	// ps_sigintr.
	int intrval = ERESTART;
	if (ps != nullptr) {
		mtx_lock(&ps->ps_mtx);
		if (SIGISMEMBER(ps->ps_sigignore, sig)) {
			mtx_unlock(&ps->ps_mtx);
			return;
		}
		if (SIGISMEMBER(ps->ps_sigcatch, sig))
			action = SIGDISP_CATCH;
		if (SIGISMEMBER(ps->ps_sigintr, sig))
			intrval = EINTR;
		mtx_unlock(&ps->ps_mtx);
	} else if ((prop & SIGPROP_IGNORE) && sig != SIGNO_CONT) {
		// Without an action table every action is the default: a
		// kernel process ignores what is ignored by default.
		return;
	}
	// Tested after the catch so that it wins: a masked signal is held even if it has a handler.
	if (td != nullptr && SIGISMEMBER(td->td_sigmask, sig))
		action = SIGDISP_HOLD;

	// Stops and continues cancel each other's pending bits, so the latest posting counts. This
	// comes before the return for held signals, so masking one does not prevent the cancelling.
	if (prop & SIGPROP_CONT)
		sigqueue_delete_stopmask_proc(p);
	else if (prop & SIGPROP_STOP) {
		// A terminal stop of an orphaned group would never be
		// continued by job control: it is dropped.
		if ((prop & SIGPROP_TTYSTOP) && orphaned(p) && action == SIGDISP_DFL)
			return;
		sigqueue_delete_proc(p, SIGNO_CONT);
		p->p_flag &= ~P_CONTINUED;
	}
	SIGADDSET(*siglist, sig);
	if (td != nullptr)
		signotify(td);

	// A held signal waits, but a continue still continues.
	if (action == SIGDISP_HOLD &&
	    !((prop & SIGPROP_CONT) && (p->p_flag & P_STOPPED_SIG)))
		return;
	if (sig == SIGNO_KILL) {
		p->p_stops = 0;
		p->p_step = 0;
		wakeup(&p->p_step);
	}

	if (P_SHOULDSTOP(p)) {
		// A traced process that is already stopped only gets the pending bit; nothing posted here
		// restarts it, a kill included.
		if (p->p_flag & P_TRACED)
			return;
		if (sig == SIGNO_KILL) {
			p->p_flag &= ~P_STOPPED_SIG;
			goto runfast;
		}
		if (prop & SIGPROP_CONT) {
			p->p_flag &= ~P_STOPPED_SIG;
			p->p_flag |= P_CONTINUED;
			// Continuing is all a default continue does, so its bit is used up. A caught one still
			// needs its thread woken for the handler, and a held one stays pending while the
			// threads resume.
			if (action == SIGDISP_DFL)
				SIGDELSET(*siglist, sig);
			if (action == SIGDISP_CATCH)
				goto runfast;
			mtx_lock_spin(&sched_lock);
			thread_unsuspend(p);
			mtx_unlock_spin(&sched_lock);
			return;
		}
		if (prop & SIGPROP_STOP) {
			// Already stopped: the stop is taken.
			p->p_flag |= P_STOPPED_SIG;
			SIGDELSET(*siglist, sig);
			return;
		}
		// Stays stopped; an interruptible sleep ends so that the
		// signal is seen once the process continues.
		if (td != nullptr) {
			mtx_lock_spin(&sched_lock);
			if (td_on_sleepq(td) && (td->td_flags & TDF_SINTR))
				sleepq_abort(td, intrval);
			mtx_unlock_spin(&sched_lock);
		}
		return;
	}
	if (p->p_state == PRS_NORMAL) {
		// The outcome is left to the thread itself, or to its tracer, so it is only woken to look
		// at its pending signals.
		if ((p->p_flag & P_TRACED) || action == SIGDISP_CATCH) {
			if (td != nullptr) {
				mtx_lock_spin(&sched_lock);
				tdsigwakeup(td, sig, action, intrval);
				mtx_unlock_spin(&sched_lock);
			}
			return;
		}
		if (prop & SIGPROP_STOP) {
			// A vfork child stops only once its parent has it back.
			if (p->p_flag & P_PPWAIT)
				return;
			p->p_flag |= P_STOPPED_SIG;
			p->p_xstat = u_short(sig);
			mtx_lock_spin(&sched_lock);
			sig_suspend_threads(td, p, 1);
			thread_stopped(p);
			// With every thread suspended the stop is complete and the signal is spent. With 2 of
			// 3 suspended the bit stays, so that the running thread still finds it.
			if (p->p_numthreads == p->p_suspcount)
				sigqueue_delete_proc(p, sig);
			mtx_unlock_spin(&sched_lock);
			return;
		}
		goto runfast;
	}
	// A process not yet in the normal state loses the signal: the bit set above is taken back.
	SIGDELSET(*siglist, sig);
	return;

runfast:
	mtx_lock_spin(&sched_lock);
	if (td != nullptr)
		tdsigwakeup(td, sig, action, intrval);
	thread_unsuspend(p);
	mtx_unlock_spin(&sched_lock);
}

} // namespace

// The current thread is preferred, as it needs no wakeup. If all threads mask the signal the first
// is returned, and its mask makes do_tdsignal queue on the process; without threads the result is
// null.
thread *
sigtd(proc *p, int sig)
{
	thread *cur = curthread;
	if (cur != nullptr && cur->td_proc == p && !SIGISMEMBER(cur->td_sigmask, sig))
		return cur;
	for (thread *td = p->p_threads.first(); td != nullptr; td = p->p_threads.next(td))
		if (!SIGISMEMBER(td->td_sigmask, sig))
			return td;
	return p->p_threads.first();
}

void
psignal(proc *p, int sig)
{
	if (!SIG_VALID(sig))
		panic("psignal(): invalid signal");
	// Posting to a zombie quietly does nothing, so kill reports success for one it found with
	// zpfind and may signal.
	if (p->p_state == PRS_ZOMBIE)
		return;
	do_tdsignal(p, sigtd(p, sig), sig, SIGTARGET_PROCESS);
}

void
tdsignal(thread *td, int sig, int target)
{
	do_tdsignal(td->td_proc, td, sig, target);
}

void
tdsigwakeup(thread *td, int sig, int action, int intrval)
{
	proc *p = td->td_proc;
	int prop = sigprop(sig);
	// A signal that kills by default must get the victim running.
	if (action == SIGDISP_DFL && (prop & SIGPROP_KILL)) {
		if (p->p_nice > 0)
			sched_nice(p, 0);
		if (td->td_priority > PUSER)
			sched_prio(td, PUSER);
	}
	// A thread that is running or in an uninterruptible sleep is left alone; the signal stays
	// pending.
	if (!td_on_sleepq(td) || !(td->td_flags & TDF_SINTR))
		return;
	// A default continue has done its work at posting.
	if ((prop & SIGPROP_CONT) && action == SIGDISP_DFL) {
		// The caller may have queued on either set, so both are cleared, and the sleep goes on
		// undisturbed.
		SIGDELSET(p->p_siglist, sig);
		SIGDELSET(td->td_siglist, sig);
		return;
	}
	if (td->td_priority > PUSER)
		sched_prio(td, PUSER);
	sleepq_abort(td, intrval);
}

// Interruptible sleepers are suspended where they are; the others get TDF_ASTPENDING to make them
// notice the stop themselves. With sending zero, td itself is not flagged.
void
sig_suspend_threads(thread *td, proc *p, int sending)
{
	for (thread *td2 = p->p_threads.first(); td2 != nullptr; td2 = p->p_threads.next(td2)) {
		if ((TD_IS_SLEEPING(td2) || TD_IS_SWAPPED(td2)) && (td2->td_flags & TDF_SINTR) &&
		    !TD_IS_SUSPENDED(td2))
			thread_suspend_one(td2);
		else if (td2 != td || sending)
			td2->td_flags |= TDF_ASTPENDING;
	}
}

// Entered and left with sched_lock held, but it is dropped in between, so callers must not rely on
// thread state read earlier. The current thread counts as stopped in its own process: 3 suspended
// plus itself completes a process of 4.
void
thread_stopped(proc *p)
{
	int n = p->p_suspcount;
	if (curthread != nullptr && p == curthread->td_proc)
		n++;
	if (!(p->p_flag & P_STOPPED_SIG) || n != p->p_numthreads)
		return;
	proc *parent = p->p_pptr;
	// The parent's p_mtx is a sleep mutex and cannot be taken under a spin lock.
	mtx_unlock_spin(&sched_lock);
	p->p_flag &= ~P_WAITED;
	if (parent != nullptr) {
		mtx_lock(&parent->p_mtx);
		parent->p_flag |= P_STATCHILD;
		wakeup(parent);
		sigacts *ps = parent->p_sigacts;
		// PS_NOCLDSTOP holds back only the signal; a waiting parent has been woken already.
		if (ps == nullptr || !(ps->ps_flag & PS_NOCLDSTOP))
			psignal(parent, SIGNO_CHLD);
		mtx_unlock(&parent->p_mtx);
	}
	mtx_lock_spin(&sched_lock);
}

void
trapsignal(thread *td, int sig, u_long code)
{
	proc *p = td->td_proc;
	p->p_rflag &= ~PR_RTL;
	mtx_lock(&p->p_mtx);
	sigacts *ps = p->p_sigacts;
	if (ps != nullptr)
		mtx_lock(&ps->ps_mtx);
	if (ps != nullptr && !(p->p_flag & P_TRACED) && SIGISMEMBER(ps->ps_sigcatch, sig) &&
	    !SIGISMEMBER(td->td_sigmask, sig)) {
		if (p->p_stats != nullptr)
			p->p_stats->p_ru[RU_NSIGNALS]++;
		// Signals count from 1 and the table from 0, so signal 11 uses slot 10.
		sendsig(ps->ps_sigact[sig - 1], sig, &td->td_sigmask, code);
		sig_handler_taken(td, ps, sig);
		mtx_unlock(&ps->ps_mtx);
	} else {
		if (ps != nullptr)
			mtx_unlock(&ps->ps_mtx);
		p->p_code = code;
		p->p_sig = sig;
		tdsignal(td, sig, SIGTARGET_THREAD);
	}
	mtx_unlock(&p->p_mtx);
}

// Whether a group or broadcast posting passes over p.
static bool
killpg_skips(const proc *p)
{
	return p->p_pid <= 1 || (p->p_flag & P_SYSTEM) || p->p_state == PRS_NEW;
}

// Returns 0 once at least one process was accepted, otherwise ESRCH, even if permission was the
// only obstacle. Signal 0 runs the same checks without posting. A broadcast passes over the
// caller's process; a group posting does not.
int
killpg1(thread *td, int sig, int pgid, int all)
{
	int nfound = 0;
	if (all) {
		sx_slock(&allproc_lock);
		for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p)) {
			mtx_lock(&p->p_mtx);
			if (!killpg_skips(p) && p != td->td_proc && p_cansignal(td, p, sig) == 0) {
				nfound++;
				if (sig != 0)
					psignal(p, sig);
			}
			mtx_unlock(&p->p_mtx);
		}
		sx_sunlock(&allproc_lock);
	} else {
		sx_slock(&proctree_lock);
		pgrp *pg;
		if (pgid == 0) {
			pg = td->td_proc->p_pgrp;
			if (pg != nullptr)
				mtx_lock(&pg->pg_mtx);
		} else
			pg = pgfind(pgid);
		// The group's own lock, held from here to the end of the walk, keeps the member list
		// steady.
		sx_sunlock(&proctree_lock);
		if (pg == nullptr)
			return ESRCH;
		for (proc *p = pg->pg_members.first(); p != nullptr; p = pg->pg_members.next(p)) {
			mtx_lock(&p->p_mtx);
			if (!killpg_skips(p) && p_cansignal(td, p, sig) == 0) {
				nfound++;
				if (sig != 0)
					psignal(p, sig);
			}
			mtx_unlock(&p->p_mtx);
		}
		mtx_unlock(&pg->pg_mtx);
	}
	return nfound != 0 ? 0 : ESRCH;
}

// The caller holds pg_mtx, as gsignal does. A nonzero checkctty limits the posting to processes
// with P_CONTROLT.
void
pgsignal(pgrp *pg, int sig, int checkctty)
{
	if (pg == nullptr)
		return;
	for (proc *p = pg->pg_members.first(); p != nullptr; p = pg->pg_members.next(p)) {
		mtx_lock(&p->p_mtx);
		if (checkctty == 0 || (p->p_flag & P_CONTROLT))
			psignal(p, sig);
		mtx_unlock(&p->p_mtx);
	}
}

void
gsignal(int pgid, int sig)
{
	// Zero means no group here, unlike in killpg1, where it means the caller's own.
	if (pgid == 0)
		return;
	sx_slock(&proctree_lock);
	pgrp *pg = pgfind(pgid);
	sx_sunlock(&proctree_lock);
	if (pg != nullptr) {
		pgsignal(pg, sig, 0);
		mtx_unlock(&pg->pg_mtx);
	}
}

void
killproc(proc *p, const char *why)
{
	kern_log(LOG_ERR, "pid %d (%s), uid %d, was killed: %s\n", p->p_pid, p->p_comm,
	    p->p_ucred != nullptr ? int(p->p_ucred->cr_uid) : -1, why);
	psignal(p, SIGNO_KILL);
}

int
kill(thread *td, kill_args *uap)
{
	// The unsigned comparison also rejects negative numbers, since -1 turns into the largest
	// u_int. Zero passes as a pure permission test.
	if (u_int(uap->signum) > u_int(SIGNO_MAX))
		return EINVAL;
	if (uap->pid > 0) {
		proc *p = pfind(uap->pid);
		if (p == nullptr)
			p = zpfind(uap->pid);
		if (p == nullptr)
			return ESRCH;
		int error = p_cansignal(td, p, uap->signum);
		if (error == 0 && uap->signum != 0)
			psignal(p, uap->signum);
		mtx_unlock(&p->p_mtx);
		return error;
	}
	switch (uap->pid) {
	case -1:
		return killpg1(td, uap->signum, 0, 1);
	case 0:
		return killpg1(td, uap->signum, 0, 0);
	default:
		// A pid of -42 addresses group 42.
		return killpg1(td, uap->signum, -uap->pid, 0);
	}
}

int
okillpg(thread *td, okillpg_args *uap)
{
	if (u_int(uap->signum) > u_int(SIGNO_MAX))
		return EINVAL;
	return killpg1(td, uap->signum, uap->pgid, 0);
}

} // namespace kernel
