// The ctl file (debugger commands and signal names written as text) and the
// note files, which accept writes and always refuse them.

#include "fs/procfs/procfs.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/sbuf.h"
#include "sys/signalvar.h"
#include "sys/sx.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "machine/reg.h"

namespace kernel {

// Text written to ctl is trimmed and looked up first among the debugger commands, then among the
// signal names. Commands go to procfs_control, which checks the request and changes the trace
// state; detach, step and run end by resuming the suspended threads. A signal name resumes a
// process stopped under the caller with that signal, or else is posted normally. p_xstat carries
// the signal to go on with, 0 meaning none, and proctree_lock is taken before a process lock.
const namemap ctlnames[] = {
	{"attach", PROCFS_CTL_ATTACH},
	{"detach", PROCFS_CTL_DETACH},
	{"step", PROCFS_CTL_STEP},
	{"run", PROCFS_CTL_RUN},
	{"wait", PROCFS_CTL_WAIT},
	{nullptr, 0},
};

// Names are lower case without "sig", and abrt and iot share 6. The null entry ends the walk in
// findname, so additions go before it.
const namemap signames[] = {
	{"hup", 1}, {"int", 2}, {"quit", 3}, {"ill", 4}, {"trap", 5}, {"abrt", 6}, {"iot", 6},
	{"emt", 7}, {"fpe", 8}, {"kill", 9}, {"bus", 10}, {"segv", 11}, {"sys", 12},
	{"pipe", 13}, {"alrm", 14}, {"term", 15}, {"urg", 16}, {"stop", 17}, {"tstp", 18},
	{"cont", 19}, {"chld", 20}, {"ttin", 21}, {"ttou", 22}, {"io", 23}, {"xcpu", 24},
	{"xfsz", 25}, {"vtalrm", 26}, {"prof", 27}, {"winch", 28}, {"info", 29}, {"usr1", 30},
	{"usr2", 31},
	{nullptr, 0},
};

namespace {

constexpr int SIG_STOP = 17;
constexpr int SIG_TRAP = 5;

// Makes every suspended thread of p runnable (p locked).
void
procfs_resume(proc *p)
{
	mtx_lock_spin(&sched_lock);
	// Takes the head each time, relying on thread_unsuspend_one to remove it from the list.
	while (thread *td = p->p_suspended.first())
		thread_unsuspend_one(td);
	mtx_unlock_spin(&sched_lock);
}

} // namespace

const namemap *
findname(const namemap *table, const char *text, int len)
{
	// Lengths are compared first, so text needs no terminator and a prefix does not match: "ste"
	// with len 3 fails against "step". Empty text finds nothing.
	for (; table->nm_name != nullptr; table++)
		if (int(strlen(table->nm_name)) == len && bcmp(table->nm_name, text, size_t(len)) == 0)
			return table;
	return nullptr;
}

bool
procfs_stopped_under(thread *td, proc *p)
{
	// The answer holds only while p's mutex is held, as it is at the calls in procfs_control and
	// procfs_doprocctl.
	return P_SHOULDSTOP(p) && (p->p_flag & P_TRACED) && p->p_pptr == td->td_proc;
}

int
procfs_control(thread *td, proc *p, int op)
{
	if (op == PROCFS_CTL_ATTACH) {
		sx_xlock(&proctree_lock);
		mtx_lock(&p->p_mtx);
		int error = p_candebug(td, p);
		if (error == 0 && (p->p_flag & P_TRACED))
			error = EBUSY;
		if (error == 0 && p == td->td_proc)
			error = EINVAL;
		if (error == 0) {
			p->p_flag |= P_TRACED;
			p->p_xstat = 0;
			if (p->p_pptr != td->td_proc) {
				// Kept so that a detach can hand the process back. A process that is already the
				// caller's child is not moved.
				p->p_oppid = p->p_pptr != nullptr ? p->p_pptr->p_pid : 0;
				proc_reparent(p, td->td_proc);
			}
			psignal(p, SIG_STOP);
		}
		mtx_unlock(&p->p_mtx);
		sx_xunlock(&proctree_lock);
		return error;
	}

	mtx_lock(&p->p_mtx);
	if (op != PROCFS_CTL_DETACH) {
		if (int error = p_candebug(td, p)) {
			mtx_unlock(&p->p_mtx);
			return error;
		}
	}
	if ((op == PROCFS_CTL_STEP || op == PROCFS_CTL_RUN) && !procfs_stopped_under(td, p)) {
		mtx_unlock(&p->p_mtx);
		return EBUSY;
	}
	// By default the process goes on without a signal; writing a signal name to ctl is the way to
	// pass one.
	p->p_xstat = 0;
	switch (op) {
	case PROCFS_CTL_DETACH: {
		if (!(p->p_flag & P_TRACED)) {
			mtx_unlock(&p->p_mtx);
			return 0;
		}
		p->p_flag &= ~P_TRACED;
		// A trap still queued would reach a process that no longer has a tracer, and its default
		// action is to kill.
		sigqueue_delete_proc(p, SIG_TRAP);
		// The process lock is let go because proctree_lock comes first in the order and may sleep.
		mtx_unlock(&p->p_mtx);
		sx_xlock(&proctree_lock);
		pid_t oppid = p->p_oppid;
		if (oppid != 0 && (p->p_pptr == nullptr || oppid != p->p_pptr->p_pid)) {
			// pfind returns the process locked, and only the pointer is needed here. If the old
			// parent has exited, p stays with its present one.
			proc *pp = pfind(oppid);
			if (pp != nullptr) {
				mtx_unlock(&pp->p_mtx);
				mtx_lock(&p->p_mtx);
				proc_reparent(p, pp);
				mtx_unlock(&p->p_mtx);
			}
		}
		mtx_lock(&p->p_mtx);
		p->p_oppid = 0;
		p->p_flag &= ~P_WAITED;
		mtx_unlock(&p->p_mtx);
		sx_xunlock(&proctree_lock);
		wakeup(td->td_proc);
		break;
	}
	case PROCFS_CTL_STEP: {
		int error = ptrace_single_step(p->p_threads.first());
		mtx_unlock(&p->p_mtx);
		if (error != 0)
			return error;
		break;
	}
	case PROCFS_CTL_RUN:
		p->p_flag &= ~P_STOPPED_SIG;
		mtx_unlock(&p->p_mtx);
		break;
	case PROCFS_CTL_WAIT: {
		int error = 0;
		if (p->p_flag & P_TRACED) {
			while (error == 0 && procfs_stopped_under(td, p))
				error = msleep(p, &p->p_mtx, PWAIT | PCATCH, "procfsx", 0);
			if (error == 0 && !procfs_stopped_under(td, p))
				error = EBUSY;
		} else {
			while (error == 0 && P_SHOULDSTOP(p))
				error = msleep(p, &p->p_mtx, PWAIT | PCATCH, "procfs", 0);
		}
		mtx_unlock(&p->p_mtx);
		return error;
	}
	default:
		mtx_unlock(&p->p_mtx);
		return EINVAL;
	}
	mtx_lock(&p->p_mtx);
	procfs_resume(p);
	mtx_unlock(&p->p_mtx);
	return 0;
}

int
procfs_doprocctl(thread *td, proc *p, pfs_tree_node *, sbuf *sb, uio *uio)
{
	if (uio == nullptr || uio->uio_rw != UIO_WRITE || sb == nullptr)
		return EOPNOTSUPP;
	// A shell's echo sends "run" with a newline; trimmed, its length is 3 and it matches.
	// sbuf_finish must come before the text is read.
	sbuf_trim(sb);
	sbuf_finish(sb);
	const char *text = sbuf_data(sb);
	int len = sbuf_len(sb);
	if (const namemap *nm = findname(ctlnames, text, len)) {
		printf("procfs: got a %s command\n", text);
		return procfs_control(td, p, nm->nm_val);
	}
	const namemap *nm = findname(signames, text, len);
	if (nm == nullptr)
		return EOPNOTSUPP;
	printf("procfs: got a sig%s\n", text);
	mtx_lock(&p->p_mtx);
	if (procfs_stopped_under(td, p)) {
		// Handed over directly in place of the signal that stopped the process, since a posted one
		// would stop it for its tracer again.
		p->p_xstat = u_short(nm->nm_val);
		p->p_flag &= ~P_STOPPED_SIG;
		procfs_resume(p);
	} else {
		psignal(p, nm->nm_val);
	}
	mtx_unlock(&p->p_mtx);
	return 0;
}

int
procfs_doprocnote(thread *, proc *, pfs_tree_node *, sbuf *sb, uio *)
{
	// The written text is finished off but not looked at; note and notepg both end in the same
	// error.
	if (sb != nullptr) {
		sbuf_trim(sb);
		sbuf_finish(sb);
	}
	return EOPNOTSUPP;
}

} // namespace kernel
