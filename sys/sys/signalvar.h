#pragma once
// Signal dispositions, posting and delivery: the per-process action table
// (sigacts), the signal properties and the kernel's signal entry points.
//
// Locking: p_mtx guards the masks, the pending sets and the alternate
// stack fields of the process and its threads; ps_mtx ("sigacts", taken
// inside p_mtx) the action table; sched_lock the thread flags.

#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/time.h"
#include "sys/user_ptr.h"

namespace kernel {

// One per process, shared by processes made with a shared signal table.
struct sigacts {
	uintptr_t ps_sigact[SIGNO_MAX];	// handlers, index sig - 1
	sigset_t ps_catchmask[SIGNO_MAX];	// blocked while sig's handler runs
	sigset_t ps_sigonstack;	// handlers run on the alternate stack
	sigset_t ps_sigintr;	// interrupt system calls instead of restarting
	sigset_t ps_sigreset;	// reset to default once taken
	sigset_t ps_signodefer;	// not blocked while their own handler runs
	sigset_t ps_siginfo;	// handlers want the siginfo form
	sigset_t ps_sigignore;	// currently ignored
	sigset_t ps_sigcatch;	// currently caught
	sigset_t ps_quilmar4;	// handlers get the 4.x context layout
	sigset_t ps_osigset;	// handlers get the one-word signal set
	sigset_t ps_usertramp;	// kept, never consulted
	int ps_flag;
	int ps_refcnt;
	mtx ps_mtx;		// "sigacts"
};

// ps_flag (PS_NOCLDWAIT is in proc.h: kernel processes carry it too).
enum : int { PS_NOCLDSTOP = 0x2, PS_CLDSIGIGN = 0x4 };

// Signal properties (sigproptbl), for signals 1..31.
enum : int {
	SIGPROP_KILL = 0x1, SIGPROP_CORE = 0x2, SIGPROP_STOP = 0x4,
	SIGPROP_TTYSTOP = 0x8, SIGPROP_IGNORE = 0x10, SIGPROP_CONT = 0x20,
	SIGPROP_PROC = 0x80,
};
extern const int sigproptbl[SIGNO_NPROPS];
// The properties of sig; 0 for a signal above 31.
int sigprop(int sig);

// What delivery does with a signal.
enum : int { SIGDISP_DFL = 0, SIGDISP_CATCH = 2, SIGDISP_HOLD = 3 };

// Posting targets.
enum : int { SIGTARGET_PROCESS = 0, SIGTARGET_THREAD = 1 };

// Kernel flags of kern_sigaction.
enum : int { KSA_OSIGSET = 0x1, KSA_QUILMAR4 = 0x2 };

// The action table helpers. sigacts_copy copies everything before the
// reference count, under src's mutex.
sigacts *sigacts_alloc();
void sigacts_free(sigacts *ps);
sigacts *sigacts_hold(sigacts *ps);
void sigacts_copy(sigacts *dest, sigacts *src);
int sigacts_shared(sigacts *ps);

void siginit(proc *p);
// Gives process 0 its action table (a start-up registration).
void sig_proc0_init(void *);
void execsigs(proc *p);

[[nodiscard]] int kern_sigaction(thread *td, int sig, const sigaction_u *act,
    sigaction_u *oact, int flags);
[[nodiscard]] int kern_sigprocmask(thread *td, int how, const sigset_t *set,
    sigset_t *oset, int old);
[[nodiscard]] int kern_sigsuspend(thread *td, sigset_t mask);
[[nodiscard]] int kern_sigtimedwait(thread *td, sigset_t waitset, siginfo_u *info,
    const timespec *timeout);
[[nodiscard]] int kern_sigaltstack(thread *td, const stack_t *ss, stack_t *oss);
int sigonstack(size_t sp);
// Moves what td may take from the process pending set to its own and asks
// for the signal check on the way to user mode. Caller holds p_mtx.
void signotify(thread *td);
// Drops sig from p's pending set and every thread's. Caller holds p_mtx.
void sigqueue_delete_proc(proc *p, int sig);
// The union of p's pending set and every thread's. Caller holds p_mtx.
void sigpending_all(proc *p, sigset_t *out);
inline bool
sig_is_pending(proc *p, int sig)
{
	sigset_t s;
	sigpending_all(p, &s);
	return SIGISMEMBER(s, sig);
}
// Whether one of the n signals at sigs is pending for td's process, not
// blocked by td and not ignored by the process: what ends an
// interruptible wait. Takes p_mtx.
bool sig_intr_pending(thread *td, const int *sigs, size_t n);
template <size_t N>
inline bool
sig_intr_pending(thread *td, const int (&sigs)[N])
{
	return sig_intr_pending(td, sigs, N);
}

// Posting. Callers hold p_mtx of the target.
void psignal(proc *p, int sig);
void tdsignal(thread *td, int sig, int target);
thread *sigtd(proc *p, int sig);
void gsignal(int pgid, int sig);
void pgsignal(pgrp *pg, int sig, int checkctty);
[[nodiscard]] int killpg1(thread *td, int sig, int pgid, int all);
void killproc(proc *p, const char *why);
void tdsigwakeup(thread *td, int sig, int action, int intrval);
void sig_suspend_threads(thread *td, proc *p, int sending);

// Delivery, on the way back to user mode; p_mtx and ps_mtx held.
int cursig(thread *td);
int issignal(thread *td);
void postsig(int sig);
// Delivers every signal the thread has pending and does not block, taking
// p_mtx and ps_mtx for the while; a process without signal actions has none.
void postsig_pending(thread *td);
// What taking sig's handler leaves behind: the handler's mask (and sig
// itself unless it defers none) blocked in td, and a handler that resets
// itself back to the default; ps_mtx held.
void sig_handler_taken(thread *td, sigacts *ps, int sig);
// Ends the process for sig; the caller holds p_mtx.
[[noreturn]] void sigexit(thread *td, int sig);

// The machine's frame builder; called with p_mtx and ps_mtx held, returns
// with both held again.
void sendsig(uintptr_t catcher, int sig, const sigset_t *mask, u_long code);

// The signal system calls.
struct sigaction_args { int sig; user_ptr<const sigaction_u> act; user_ptr<sigaction_u> oact; };
struct osigaction_args { int signum; user_ptr<const osigaction_u> nsa; user_ptr<osigaction_u> osa;
	};
struct osigvec_args { int signum; user_ptr<const sigvec_u> nsv; user_ptr<sigvec_u> osv; };
struct sigprocmask_args { int how; user_ptr<const sigset_t> set; user_ptr<sigset_t> oset; };
struct osigprocmask_args { int how; uint32_t mask; };
struct osigblock_args { uint32_t mask; };
struct osigsetmask_args { uint32_t mask; };
struct sigpending_args { user_ptr<sigset_t> set; };
struct osigpending_args { int dummy; };
struct sigsuspend_args { user_ptr<const sigset_t> sigmask; };
struct osigsuspend_args { uint32_t mask; };
struct sigwait_args { user_ptr<const sigset_t> set; user_ptr<int> sig; };
struct sigtimedwait_args { user_ptr<const sigset_t> set; user_ptr<siginfo_u> info;
	user_ptr<const timespec> timeout; };
struct sigwaitinfo_args { user_ptr<const sigset_t> set; user_ptr<siginfo_u> info; };
struct sigaltstack_args { user_ptr<const stack_t> ss; user_ptr<stack_t> oss; };
struct osigstack_args { user_ptr<const sigstack_u> nss; user_ptr<sigstack_u> oss; };
struct kill_args { int pid; int signum; };
struct okillpg_args { int pgid; int signum; };

[[nodiscard]] int sigaction(thread *td, sigaction_args *uap);
[[nodiscard]] int quilmar4_sigaction(thread *td, sigaction_args *uap);
[[nodiscard]] int osigaction(thread *td, osigaction_args *uap);
[[nodiscard]] int osigvec(thread *td, osigvec_args *uap);
[[nodiscard]] int sigprocmask(thread *td, sigprocmask_args *uap);
[[nodiscard]] int osigprocmask(thread *td, osigprocmask_args *uap);
[[nodiscard]] int osigblock(thread *td, osigblock_args *uap);
[[nodiscard]] int osigsetmask(thread *td, osigsetmask_args *uap);
[[nodiscard]] int sigpending(thread *td, sigpending_args *uap);
[[nodiscard]] int osigpending(thread *td, osigpending_args *uap);
[[nodiscard]] int sigsuspend(thread *td, sigsuspend_args *uap);
[[nodiscard]] int osigsuspend(thread *td, osigsuspend_args *uap);
[[nodiscard]] int sigwait(thread *td, sigwait_args *uap);
[[nodiscard]] int sigtimedwait(thread *td, sigtimedwait_args *uap);
[[nodiscard]] int sigwaitinfo(thread *td, sigwaitinfo_args *uap);
[[nodiscard]] int sigaltstack(thread *td, sigaltstack_args *uap);
[[nodiscard]] int osigstack(thread *td, osigstack_args *uap);
[[nodiscard]] int kill(thread *td, kill_args *uap);
[[nodiscard]] int okillpg(thread *td, okillpg_args *uap);

} // namespace kernel
