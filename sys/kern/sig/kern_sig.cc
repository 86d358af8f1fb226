// Signal dispositions and masks: the action table and its sharing, the
// sigaction and mask changes, the alternate stack, and the resets of the
// first process and of exec.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/systm.h"
#include "machine/frame.h"

namespace kernel {

// Keeps each process's signal actions in a reference-counted sigacts table that processes may
// share, and each thread's blocked mask and alternate stack in the thread itself. kern_sigaction
// changes the table and derives the ignore and catch sets from each action, so that other code can
// test a bit instead of a handler. Locks are taken in the order p_mtx, ps_mtx, sched_lock. Mask
// changes that may unblock something end in signotify, which hands process-wide pending signals to
// the thread and requests a check before it returns to user mode. siginit and execsigs bring the
// derived sets back in line with default actions.
MALLOC_DECLARE(M_SUBPROC);

// Indexed directly by signal number, so entry 0 is a placeholder and the order of the rows must
// not change.
const int sigproptbl[SIGNO_NPROPS] = {
	0,
	SIGPROP_PROC | SIGPROP_KILL,			// SIGHUP
	SIGPROP_PROC | SIGPROP_KILL,			// SIGINT
	SIGPROP_PROC | SIGPROP_KILL | SIGPROP_CORE,	// SIGQUIT
	SIGPROP_KILL | SIGPROP_CORE,			// SIGILL
	SIGPROP_KILL | SIGPROP_CORE,			// SIGTRAP
	SIGPROP_KILL | SIGPROP_CORE,			// SIGABRT
	SIGPROP_PROC | SIGPROP_KILL | SIGPROP_CORE,	// SIGEMT
	SIGPROP_KILL | SIGPROP_CORE,			// SIGFPE
	SIGPROP_PROC | SIGPROP_KILL,			// SIGKILL
	SIGPROP_KILL | SIGPROP_CORE,			// SIGBUS
	SIGPROP_KILL | SIGPROP_CORE,			// SIGSEGV
	SIGPROP_KILL | SIGPROP_CORE,			// SIGSYS
	SIGPROP_PROC | SIGPROP_KILL,			// SIGPIPE
	SIGPROP_PROC | SIGPROP_KILL,			// SIGALRM
	SIGPROP_PROC | SIGPROP_KILL,			// SIGTERM
	SIGPROP_PROC | SIGPROP_IGNORE,			// SIGURG
	SIGPROP_PROC | SIGPROP_STOP,			// SIGSTOP
	SIGPROP_PROC | SIGPROP_STOP | SIGPROP_TTYSTOP,	// SIGTSTP
	SIGPROP_PROC | SIGPROP_IGNORE | SIGPROP_CONT,	// SIGCONT
	SIGPROP_PROC | SIGPROP_IGNORE,			// SIGCHLD
	SIGPROP_PROC | SIGPROP_STOP | SIGPROP_TTYSTOP,	// SIGTTIN
	SIGPROP_PROC | SIGPROP_STOP | SIGPROP_TTYSTOP,	// SIGTTOU
	SIGPROP_PROC | SIGPROP_IGNORE,			// SIGIO
	SIGPROP_KILL,					// SIGXCPU: no core
	SIGPROP_KILL,					// SIGXFSZ: no core
	SIGPROP_PROC | SIGPROP_KILL,			// SIGVTALRM
	SIGPROP_PROC | SIGPROP_KILL,			// SIGPROF
	SIGPROP_PROC | SIGPROP_IGNORE,			// SIGWINCH
	SIGPROP_PROC | SIGPROP_IGNORE,			// SIGINFO
	SIGPROP_PROC | SIGPROP_KILL,			// SIGUSR1
	SIGPROP_PROC | SIGPROP_KILL,			// SIGUSR2
};

int
sigprop(int sig)
{
	// Numbers outside the table have no properties, so callers may pass a higher signal number and
	// get 0, which reads as neither ignore, stop nor core.
	if (sig > 0 && sig < SIGNO_NPROPS)
		return sigproptbl[sig];
	return 0;
}

// Returns the lowest signal in the set, or 0 when it is empty. Signal n sits at bit n-1: bit 0 of
// word 1 gives ffs 1 plus 32, signal 33.
int
sig_ffs(const sigset_t *set)
{
	for (int i = 0; i < SIGSET_WORDS; i++)
		if (set->__bits[i] != 0)
			return __builtin_ffs(int(set->__bits[i])) + i * 32;
	return 0;
}

sigacts *
sigacts_alloc()
{
	// M_WAITOK may sleep, so no mutex may be held here. The caller owns the single reference set
	// below.
	auto *ps = static_cast<sigacts *>(malloc(sizeof(sigacts), M_SUBPROC, M_WAITOK | M_ZERO));
	ps->ps_refcnt = 1;
	mtx_init(&ps->ps_mtx, "sigacts", nullptr, MTX_DEF);
	return ps;
}

void
sigacts_free(sigacts *ps)
{
	mtx_lock(&ps->ps_mtx);
	// The count is sampled under the lock, so just one releaser sees it reach zero and frees the
	// table.
	int left = --ps->ps_refcnt;
	mtx_unlock(&ps->ps_mtx);
	if (left == 0) {
		mtx_destroy(&ps->ps_mtx);
		free(ps, M_SUBPROC);
	}
}

sigacts *
sigacts_hold(sigacts *ps)
{
	mtx_lock(&ps->ps_mtx);
	ps->ps_refcnt++;
	mtx_unlock(&ps->ps_mtx);
	return ps;
}

void
sigacts_copy(sigacts *dest, sigacts *src)
{
	mtx_lock(&src->ps_mtx);
	// Copying stops before ps_refcnt, so dest keeps its own count. Only src is locked, so dest
	// must not yet be visible to others.
	memcpy(dest, src, offsetof(sigacts, ps_refcnt));
	mtx_unlock(&src->ps_mtx);
}

int
sigacts_shared(sigacts *ps)
{
	mtx_lock(&ps->ps_mtx);
	int shared = ps->ps_refcnt > 1;
	mtx_unlock(&ps->ps_mtx);
	return shared;
}

// Clears sig from the process list and from every thread's list, because signotify may already
// have moved it to a thread.
void
sigqueue_delete_proc(proc *p, int sig)
{
	SIGDELSET(p->p_siglist, sig);
	for (thread *td = p->p_threads.first(); td != nullptr; td = p->p_threads.next(td))
		SIGDELSET(td->td_siglist, sig);
}

void
sigpending_all(proc *p, sigset_t *out)
{
	*out = p->p_siglist;
	for (thread *td = p->p_threads.first(); td != nullptr; td = p->p_threads.next(td))
		SIGSETOR(*out, td->td_siglist);
}

// Tells whether one of the n signals in sigs is pending, not blocked by td and not ignored. A
// signal queued on another thread of the process counts too, since sigpending_all merges all the
// lists. It takes p_mtx itself, so the caller must not hold it.
bool
sig_intr_pending(thread *td, const int *sigs, size_t n)
{
	proc *p = td->td_proc;
	if (p == nullptr)
		return false;
	mtx_guard g(&p->p_mtx);
	sigset_t pending;
	sigpending_all(p, &pending);
	for (size_t i = 0; i < n; i++) {
		int sig = sigs[i];
		if (!SIGISMEMBER(pending, sig) || SIGISMEMBER(td->td_sigmask, sig))
			continue;
		if (p->p_sigacts != nullptr && SIGISMEMBER(p->p_sigacts->ps_sigignore, sig))
			continue;
		return true;
	}
	return false;
}

// Sets or clears sig in set by cond.
static inline void
sigset_put(sigset_t &set, int sig, bool cond)
{
	if (cond)
		SIGADDSET(set, sig);
	else
		SIGDELSET(set, sig);
}

int
kern_sigaction(thread *td, int sig, const sigaction_u *act, sigaction_u *oact, int flags)
{
	if (!SIG_VALID(sig))
		return EINVAL;
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	sigacts *ps = p->p_sigacts;
	mtx_lock(&ps->ps_mtx);
	// The old action is read before anything changes, so act and oact may be used in one call.
	if (oact != nullptr) {
		oact->sa_handler_addr = ps->ps_sigact[sig - 1];
		oact->sa_mask = ps->ps_catchmask[sig - 1];
		oact->sa_flags = 0;
		if (SIGISMEMBER(ps->ps_sigonstack, sig))
			oact->sa_flags |= SIGACT_ONSTACK;
		// ps_sigintr holds the inverse of SIGACT_RESTART: a clear bit means that system calls
		// restart.
		if (!SIGISMEMBER(ps->ps_sigintr, sig))
			oact->sa_flags |= SIGACT_RESTART;
		if (SIGISMEMBER(ps->ps_sigreset, sig))
			oact->sa_flags |= SIGACT_RESETHAND;
		if (SIGISMEMBER(ps->ps_signodefer, sig))
			oact->sa_flags |= SIGACT_NODEFER;
		if (SIGISMEMBER(ps->ps_siginfo, sig))
			oact->sa_flags |= SIGACT_SIGINFO;
		if (sig == SIGNO_CHLD && (ps->ps_flag & PS_NOCLDSTOP))
			oact->sa_flags |= SIGACT_NOCLDSTOP;
		if (sig == SIGNO_CHLD && (ps->ps_flag & PS_NOCLDWAIT))
			oact->sa_flags |= SIGACT_NOCLDWAIT;
	}
	if (act != nullptr) {
		// SIGKILL and SIGSTOP accept only the default action. The test precedes every store, so a
		// refused call leaves the table untouched.
		if ((sig == SIGNO_KILL || sig == SIGNO_STOP) &&
		    act->sa_handler_addr != SIGACT_DFL) {
			mtx_unlock(&ps->ps_mtx);
			mtx_unlock(&p->p_mtx);
			return EINVAL;
		}
		ps->ps_catchmask[sig - 1] = act->sa_mask;
		// Strips the signals that may not be blocked, so that running a handler can never mask
		// them.
		SIG_CANTMASK(ps->ps_catchmask[sig - 1]);
		ps->ps_sigact[sig - 1] = act->sa_handler_addr;
		sigset_put(ps->ps_siginfo, sig, act->sa_flags & SIGACT_SIGINFO);
		sigset_put(ps->ps_sigintr, sig, !(act->sa_flags & SIGACT_RESTART));
		sigset_put(ps->ps_sigonstack, sig, act->sa_flags & SIGACT_ONSTACK);
		sigset_put(ps->ps_sigreset, sig, act->sa_flags & SIGACT_RESETHAND);
		sigset_put(ps->ps_signodefer, sig, act->sa_flags & SIGACT_NODEFER);
		if (sig == SIGNO_CHLD) {
			if (act->sa_flags & SIGACT_NOCLDSTOP)
				ps->ps_flag |= PS_NOCLDSTOP;
			else
				ps->ps_flag &= ~PS_NOCLDSTOP;
			// The first process must keep collecting its children.
			if ((act->sa_flags & SIGACT_NOCLDWAIT) && p->p_pid != 1)
				ps->ps_flag |= PS_NOCLDWAIT;
			else
				ps->ps_flag &= ~PS_NOCLDWAIT;
			if (ps->ps_sigact[sig - 1] == SIGACT_IGN)
				ps->ps_flag |= PS_CLDSIGIGN;
			else
				ps->ps_flag &= ~PS_CLDSIGIGN;
			// Wait reads the process's own copy of the flag.
			p->p_sigacts_flag = (p->p_sigacts_flag & ~PS_NOCLDWAIT) |
			    (ps->ps_flag & PS_NOCLDWAIT);
		}
		uintptr_t h = ps->ps_sigact[sig - 1];
		// An action that amounts to ignoring also throws away what is already pending. SIGCHLD set
		// to SIGACT_DFL comes here because its property is ignore: it enters ps_sigignore although
		// its stored action stays SIGACT_DFL.
		if (h == SIGACT_IGN || (h == SIGACT_DFL && (sigprop(sig) & SIGPROP_IGNORE))) {
			mtx_lock_spin(&sched_lock);
			sigqueue_delete_proc(p, sig);
			mtx_unlock_spin(&sched_lock);
			// SIGCONT's continuing is done at posting, so it is
			// never simply ignored.
			if (sig != SIGNO_CONT)
				SIGADDSET(ps->ps_sigignore, sig);
			SIGDELSET(ps->ps_sigcatch, sig);
		} else {
			// A signal is never in both ps_sigignore and ps_sigcatch; one with a default action
			// that does something is in neither.
			SIGDELSET(ps->ps_sigignore, sig);
			if (h == SIGACT_DFL)
				SIGDELSET(ps->ps_sigcatch, sig);
			else
				SIGADDSET(ps->ps_sigcatch, sig);
		}
		// These two sets select how a handler is called, so they are cleared when no handler is
		// installed.
		bool caught = h != SIGACT_DFL && h != SIGACT_IGN;
		sigset_put(ps->ps_quilmar4, sig, caught && (flags & KSA_QUILMAR4));
		sigset_put(ps->ps_osigset, sig, caught && (flags & KSA_OSIGSET));
	}
	mtx_unlock(&ps->ps_mtx);
	mtx_unlock(&p->p_mtx);
	return 0;
}

// Must be called with p_mtx held. With 2 and 15 pending on the process and 15 blocked, 2 moves to
// the thread and 15 stays behind for a thread that does not block it.
void
signotify(thread *td)
{
	proc *p = td->td_proc;
	// What the thread does not block moves from the process to it.
	sigset_t set = p->p_siglist;
	SIGSETNAND(set, td->td_sigmask);
	SIGSETNAND(p->p_siglist, set);
	SIGSETOR(td->td_siglist, set);
	sigset_t pending = td->td_siglist;
	SIGSETNAND(pending, td->td_sigmask);
	if (SIGNOTEMPTY(pending)) {
		// sched_lock guards td_flags. The flags make the thread look for signals on its way back
		// to user mode.
		mtx_lock_spin(&sched_lock);
		td->td_flags |= TDF_NEEDSIGCHK | TDF_ASTPENDING;
		mtx_unlock_spin(&sched_lock);
	}
}

int
kern_sigprocmask(thread *td, int how, const sigset_t *set, sigset_t *oset, int old)
{
	proc *p = td->td_proc;
	int error = 0;
	mtx_lock(&p->p_mtx);
	// Filled even when how turns out to be invalid; osigprocmask returns this value regardless of
	// the error.
	if (oset != nullptr)
		*oset = td->td_sigmask;
	if (set != nullptr) {
		// SIG_CANTMASK edits the set, so it works on a copy and leaves the caller's set alone.
		sigset_t s = *set;
		switch (how) {
		case SIGPROCMASK_BLOCK:
			// Blocking more signals cannot make one deliverable, so this case needs no signotify,
			// unlike the other two.
			SIG_CANTMASK(s);
			SIGSETOR(td->td_sigmask, s);
			break;
		case SIGPROCMASK_UNBLOCK:
			SIGSETNAND(td->td_sigmask, s);
			signotify(td);
			break;
		case SIGPROCMASK_SETMASK:
			SIG_CANTMASK(s);
			// The old interface carries one word, so only the first word of the mask is replaced
			// and higher signals keep their state.
			if (old)
				SIGSETOLD(td->td_sigmask, s.__bits[0]);
			else
				td->td_sigmask = s;
			signotify(td);
			break;
		default:
			error = EINVAL;
			break;
		}
	}
	mtx_unlock(&p->p_mtx);
	return error;
}

int
sigonstack(size_t sp)
{
	thread *td = curthread;
	if (!(td->td_pflags & TDP_ALTSTACK))
		return 0;
	// A stack set through the 4.3 interface has no size: its flag tells.
	if (td->td_sigstk.ss_size == 0)
		return (td->td_sigstk.ss_flags & SIGSTK_ONSTACK) != 0;
	// One unsigned comparison checks both ends. With base 0x1000 and size 0x2000, sp 0x1800 gives
	// 0x800 and is inside; sp 0xf00 wraps to a huge value and is outside.
	return sp - size_t(td->td_sigstk.ss_sp) < td->td_sigstk.ss_size;
}

// td must be the running thread, because sigonstack looks at curthread. Callers hold p_mtx.
int
kern_sigaltstack(thread *td, const stack_t *ss, stack_t *oss)
{
	int oonstack = sigonstack(td->td_frame != nullptr ? size_t(td->td_frame->tf_esp) : 0);
	if (oss != nullptr) {
		*oss = td->td_sigstk;
		oss->ss_flags = (td->td_pflags & TDP_ALTSTACK) ?
		    (oonstack ? SIGSTK_ONSTACK : 0) : SIGSTK_DISABLE;
	}
	if (ss != nullptr) {
		// The stack cannot be replaced or disabled while the thread is running on it.
		if (oonstack)
			return EPERM;
		if (ss->ss_flags & ~SIGSTK_DISABLE)
			return EINVAL;
		// Disabling clears only the flag; the old base and size stay in td_sigstk, and the size
		// given is not checked.
		if (!(ss->ss_flags & SIGSTK_DISABLE)) {
			if (ss->ss_size < MINSIGSTKSZ_NATIVE)
				return ENOMEM;
			td->td_sigstk = *ss;
			td->td_pflags |= TDP_ALTSTACK;
		} else
			td->td_pflags &= ~TDP_ALTSTACK;
	}
	return 0;
}

void
siginit(proc *p)
{
	sigacts *ps = p->p_sigacts;
	mtx_lock(&ps->ps_mtx);
	// Gives ps_sigignore the state kern_sigaction would derive for default actions, SIGCONT left
	// out as there.
	for (int sig = 1; sig <= 32; sig++)
		if ((sigprop(sig) & SIGPROP_IGNORE) && sig != SIGNO_CONT)
			SIGADDSET(ps->ps_sigignore, sig);
	mtx_unlock(&ps->ps_mtx);
}

// Handlers point into the program being replaced, so caught signals return to default, while
// ignored ones stay ignored except for the stored SIGCHLD action.
void
execsigs(proc *p)
{
	sigacts *ps = p->p_sigacts;
	thread *td = p->p_threads.first();
	mtx_lock(&ps->ps_mtx);
	// Each pass removes the bit it found, so the loop ends when sig_ffs returns 0.
	while (int sig = sig_ffs(&ps->ps_sigcatch)) {
		SIGDELSET(ps->ps_sigcatch, sig);
		if (sigprop(sig) & SIGPROP_IGNORE) {
			if (sig != SIGNO_CONT)
				SIGADDSET(ps->ps_sigignore, sig);
			// A pending signal whose default is to be ignored is dropped; others stay pending for
			// the new program.
			SIGDELSET(p->p_siglist, sig);
			if (td != nullptr)
				SIGDELSET(td->td_siglist, sig);
		}
		ps->ps_sigact[sig - 1] = SIGACT_DFL;
	}
	// The alternate stack lay in the old address space, so it must not survive.
	if (td != nullptr) {
		td->td_sigstk.ss_sp = nullptr;
		td->td_sigstk.ss_size = 0;
		td->td_sigstk.ss_flags = SIGSTK_DISABLE;
		td->td_pflags &= ~TDP_ALTSTACK;
	}
	ps->ps_flag &= ~(int(PS_NOCLDWAIT) | PS_CLDSIGIGN);
	// Keeps the process's own copy in step with ps_flag, as kern_sigaction does.
	p->p_sigacts_flag &= ~PS_NOCLDWAIT;
	// Only the stored action changes: SIGCHLD is ignored by default, so its ps_sigignore bit is
	// still right.
	if (ps->ps_sigact[SIGNO_CHLD - 1] == SIGACT_IGN)
		ps->ps_sigact[SIGNO_CHLD - 1] = SIGACT_DFL;
	mtx_unlock(&ps->ps_mtx);
}

// Process 0 and the kernel processes it forks start with every action
// at its default.
void
sig_proc0_init(void *)
{
	if (proc0.p_sigacts == nullptr) {
		proc0.p_sigacts = sigacts_alloc();
		siginit(&proc0);
	}
}
SYSINIT(sig_proc0, SI_SUB_INTRINSIC, SI_ORDER_ANY, sig_proc0_init, nullptr);

} // namespace kernel
