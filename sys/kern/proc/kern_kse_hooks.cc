// Upcall threading on the kernel's own paths: kernel entry reads which
// user thread the kernel thread carries, the switch gives the upcall to a
// spare thread when that thread blocks, the statistics clock counts its
// ticks, and the return to user mode hands finished user contexts back
// to the user scheduler and starts upcalls.
//
// User memory is never touched with sched_lock held; the completed list
// is pushed and taken with retries around the user-memory writes.

#include "sys/kse.h"

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uaccess.h"
#include "machine/reg.h"
#include "machine/sigframe.h"
#include "machine/ucontext.h"

namespace kernel {

namespace {

constexpr uint32_t KM_CURTHREAD = offsetof(kse_mailbox, km_curthread);
constexpr uint32_t KM_COMPLETED = offsetof(kse_mailbox, km_completed);
constexpr uint32_t KM_FLAGS = offsetof(kse_mailbox, km_flags);
constexpr uint32_t KM_TIMEOFDAY = offsetof(kse_mailbox, km_timeofday);
constexpr uint32_t KM_LWP = offsetof(kse_mailbox, km_lwp);
constexpr uint32_t TM_MCONTEXT = 16;
constexpr uint32_t TM_FLAGS = offsetof(kse_thr_mailbox, tm_flags);
constexpr uint32_t TM_NEXT = offsetof(kse_thr_mailbox, tm_next);
constexpr uint32_t TM_UTICKS = offsetof(kse_thr_mailbox, tm_uticks);
constexpr uint32_t TM_STICKS = offsetof(kse_thr_mailbox, tm_sticks);
constexpr uint32_t TM_SYNCSIG = offsetof(kse_thr_mailbox, tm_syncsig);
constexpr uint32_t TM_DFLAGS = offsetof(kse_thr_mailbox, tm_dflags);
constexpr uint32_t TM_LWP = offsetof(kse_thr_mailbox, tm_lwp);
static_assert(TM_MCONTEXT + sizeof(mcontext_t) <= TM_FLAGS);

kse_upcall *
upcall_of(thread *td)
{
	return static_cast<kse_upcall *>(td->td_upcall);
}

user_ptr<void>
uptr(uint32_t uaddr)
{
	return user_ptr<void>::from_addr(uaddr);
}

void
post_segv(proc *p)
{
	mtx_lock(&p->p_mtx);
	psignal(p, SIGNO_SEGV);
	mtx_unlock(&p->p_mtx);
}

// The return to user mode could not set up what the user scheduler reads.
// Upcall threads mask every signal, so a posted SIGSEGV would wait there
// for good while the process runs on in a half-made state: unless the
// thread can take it, the process ends as killed by it.
void
segv_on_return(thread *td)
{
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	sigacts *ps = p->p_sigacts;
	if (ps == nullptr || SIGISMEMBER(td->td_sigmask, SIGNO_SEGV) ||
	    SIGISMEMBER(ps->ps_sigignore, SIGNO_SEGV) ||
	    ps->ps_sigact[SIGNO_SEGV - 1] == SIGACT_DFL)
		sigexit(td, SIGNO_SEGV);
	psignal(p, SIGNO_SEGV);
	mtx_unlock(&p->p_mtx);
}

// Adds n to the user word at uaddr; false when user memory refused.
bool
add_user_word(uint32_t uaddr, u_int n)
{
	int32_t v;
	if (fueword32(uptr(uaddr), &v) == -1)
		return false;
	return suword32(uptr(uaddr), int32_t(uint32_t(v) + n)) == 0;
}

int
store_timeofday(kse_upcall *ku)
{
	timespec ts;
	nanotime(&ts);
	int32_t tod[2] = {int32_t(ts.tv_sec), int32_t(ts.tv_nsec)};
	return copyout(tod, uptr(ku->ku_mailbox + KM_TIMEOFDAY), sizeof(tod));
}

// Upcalls of all groups, a group without any counting one (sched_lock).
int
upcalls_of(proc *p)
{
	int n = 0;
	for (ksegrp *kg = p->p_ksegrps.first(); kg != nullptr; kg = p->p_ksegrps.next(kg))
		n += kg->kg_numupcalls == 0 ? 1 : kg->kg_numupcalls;
	return n;
}

// A thread above the process's thread limit waits, while the upcalls
// leave room, for the threads to drain.
void
wait_for_thread_limit(proc *p)
{
	max_threads_hits++;
	mtx_lock(&p->p_mtx);
	p->p_maxthrwaits++;
	for (;;) {
		mtx_lock_spin(&sched_lock);
		bool wait = p->p_numthreads > max_threads_per_proc &&
		    upcalls_of(p) < max_threads_per_proc;
		mtx_unlock_spin(&sched_lock);
		if (!wait)
			break;
		if (msleep(&p->p_numthreads, &p->p_mtx, PPAUSE | PCATCH, "maxthreads",
		        hz / 10 > 0 ? hz / 10 : 1) != EWOULDBLOCK)
			break;
	}
	p->p_maxthrwaits--;
	mtx_unlock(&p->p_mtx);
}

} // namespace

void
thread_user_enter(thread *td)
{
	proc *p = td->td_proc;
	if (P_SHOULDSTOP(p)) {
		mtx_lock(&p->p_mtx);
		(void)thread_suspend_check(0);
		mtx_unlock(&p->p_mtx);
	}
	kse_upcall *ku = upcall_of(td);
	if (!(td->td_pflags & TDP_SA) || ku == nullptr)
		return;
	thread_alloc_spare(td);
	int32_t mflags = 0;
	int32_t cur = 0;
	if (fueword32(uptr(ku->ku_mailbox + KM_FLAGS), &mflags) == -1 ||
	    fueword32(uptr(ku->ku_mailbox + KM_CURTHREAD), &cur) == -1) {
		post_segv(p);
		td->td_mailbox = 0;
		return;
	}
	ku->ku_mflags = uint32_t(mflags);
	int32_t tflags = 0;
	if (cur == 0 || cur == -1 || (uint32_t(mflags) & KMF_NOUPCALL)) {
		td->td_mailbox = 0;
	} else if (fueword32(uptr(uint32_t(cur) + TM_FLAGS), &tflags) == -1) {
		post_segv(p);
		td->td_mailbox = 0;
	} else if (uint32_t(tflags) & TMF_NOUPCALL) {
		td->td_mailbox = 0;
	} else {
		td->td_mailbox = uint32_t(cur);
		td->td_pflags |= TDP_CAN_UNBIND;
		int32_t dflags;
		if ((p->p_flag & P_TRACED) &&
		    fueword32(uptr(uint32_t(cur) + TM_DFLAGS), &dflags) == 0 &&
		    (uint32_t(dflags) & TMDF_SUSPEND)) {
			mtx_lock_spin(&sched_lock);
			ku->ku_flags |= KUF_DOUPCALL;
			mtx_unlock_spin(&sched_lock);
		}
	}
}

// sched_lock held. The blocking thread keeps its user thread; a fresh
// thread takes the upcall to user mode so the user scheduler can run
// another one.
thread *
thread_switchout(thread *td, int flags, thread *nextthread)
{
	proc *p = td->td_proc;
	kse_upcall *ku = upcall_of(td);
	if (!(td->td_pflags & TDP_CAN_UNBIND) || ku == nullptr || td->td_standin == nullptr)
		return nextthread;
	if (!TD_IS_SLEEPING(td) && !(TD_IS_SUSPENDED(td) && !P_SHOULDSTOP(p)))
		return nextthread;
	ku->ku_owner = nullptr;
	td->td_upcall = nullptr;
	td->td_pflags &= ~TDP_CAN_UNBIND;
	thread *td2 = thread_schedule_upcall(td, ku);
	if ((flags & SW_INVOL) || nextthread != nullptr) {
		setrunqueue(td2, SRQ_YIELDING);
		return nextthread;
	}
	return td2;
}

// sched_lock held.
void
thread_statclock(int user)
{
	thread *td = curthread;
	if (!(td->td_pflags & TDP_SA))
		return;
	if (user) {
		td->td_flags |= TDF_ASTPENDING;
		td->td_uuticks++;
	} else if (td->td_mailbox != 0) {
		td->td_usticks++;
	}
}

int
thread_update_usr_ticks(thread *td)
{
	if (td->td_mailbox == 0)
		return -1;
	u_int uticks = td->td_uuticks;
	u_int sticks = td->td_usticks;
	td->td_uuticks = 0;
	td->td_usticks = 0;
	if ((uticks != 0 && !add_user_word(td->td_mailbox + TM_UTICKS, uticks)) ||
	    (sticks != 0 && !add_user_word(td->td_mailbox + TM_STICKS, sticks))) {
		post_segv(td->td_proc);
		return -2;
	}
	return 0;
}

int
thread_export_context(thread *td, int will_exit)
{
	proc *p = td->td_proc;
	ksegrp *kg = td->td_ksegrp;
	uint32_t tmbx = td->td_mailbox;
	if (td->td_flags & TDF_NEEDSIGCHK)
		postsig_pending(td);
	if (will_exit) {
		mtx_lock(&p->p_mtx);
		SIGFILLSET(td->td_sigmask);
		mtx_unlock(&p->p_mtx);
	}
	mcontext_t mc;
	(void)get_mcontext(td, &mc, 0);
	bool ok = copyout(&mc, uptr(tmbx + TM_MCONTEXT), sizeof(mc)) == 0 &&
	    suword32(uptr(tmbx + TM_LWP), 0) == 0;
	while (ok) {
		mtx_lock(&p->p_mtx);
		uint32_t head = kg->kg_completed;
		mtx_unlock(&p->p_mtx);
		if (suword32(uptr(tmbx + TM_NEXT), int32_t(head)) != 0) {
			ok = false;
			break;
		}
		mtx_lock(&p->p_mtx);
		if (kg->kg_completed == head) {
			kg->kg_completed = tmbx;
			mtx_unlock(&p->p_mtx);
			break;
		}
		mtx_unlock(&p->p_mtx);
	}
	if (!ok) {
		mtx_lock(&p->p_mtx);
		sigexit(td, SIGNO_ILL);
	}
	td->td_mailbox = 0;
	return 0;
}

int
thread_link_mboxes(ksegrp *kg, kse_upcall *ku)
{
	proc *p = kg->kg_proc;
	for (;;) {
		mtx_lock(&p->p_mtx);
		uint32_t head = kg->kg_completed;
		mtx_unlock(&p->p_mtx);
		if (suword32(uptr(ku->ku_mailbox + KM_COMPLETED), int32_t(head)) != 0) {
			post_segv(p);
			return EFAULT;
		}
		mtx_lock(&p->p_mtx);
		if (kg->kg_completed == head) {
			kg->kg_completed = 0;
			mtx_unlock(&p->p_mtx);
			return 0;
		}
		mtx_unlock(&p->p_mtx);
	}
}

// From signal delivery, with the process lock and the "sigacts" mutex
// held: the user scheduler finds the signal in the thread mailbox.
void
thread_signal_add(thread *td, int sig)
{
	proc *p = td->td_proc;
	sigacts *ps = p->p_sigacts;
	SIGADDSET(td->td_sigmask, sig);
	siginfo_u si;
	cpu_thread_siginfo(sig, 0, &si);
	mtx_unlock(&ps->ps_mtx);
	mtx_unlock(&p->p_mtx);
	int error = copyout(&si, uptr(td->td_mailbox + TM_SYNCSIG), sizeof(si));
	mtx_lock(&p->p_mtx);
	if (error != 0)
		sigexit(td, SIGNO_SEGV);
	mtx_lock(&ps->ps_mtx);
}

int
thread_userret(thread *td, trapframe *)
{
	proc *p = td->td_proc;
	ksegrp *kg = td->td_ksegrp;
	if (!(td->td_pflags & TDP_SA))
		return 0;
	kse_upcall *ku = upcall_of(td);
	// Without a mailbox the user scheduler itself is running, in its
	// critical region.
	bool uts_crit = td->td_mailbox == 0;
	if (!uts_crit)
		(void)thread_update_usr_ticks(td);
	int error = 0;
	if ((td->td_pflags & TDP_CAN_UNBIND) && ku != nullptr) {
		td->td_pflags &= ~TDP_CAN_UNBIND;
		if (!(td->td_flags & TDF_NEEDSIGCHK) && kg->kg_completed == 0 &&
		    !(ku->ku_flags & KUF_DOUPCALL) && kg->kg_upquantum != 0 &&
		    ticks < kg->kg_nextupcall) {
			// Within its quantum the user thread just goes on.
			error = store_timeofday(ku);
			td->td_mailbox = 0;
			ku->ku_mflags = 0;
			if (error != 0)
				segv_on_return(td);
			return error;
		}
		(void)thread_export_context(td, 0);
		td->td_pflags |= TDP_UPCALLING;
	} else if (td->td_mailbox != 0 && ku == nullptr) {
		// Its upcall went to another thread when it blocked: the user
		// context goes back to the user scheduler and this thread ends.
		(void)thread_export_context(td, 1);
		mtx_lock(&p->p_mtx);
		if (kg->kg_upsleeps != 0)
			wakeup(&kg->kg_completed);
		mtx_lock_spin(&sched_lock);
		thread_stopped(p);
		thread_exit();
	}
	if (ku == nullptr)
		return 0;

	if (p->p_numthreads > max_threads_per_proc)
		wait_for_thread_limit(p);

	if (td->td_pflags & TDP_UPCALLING) {
		uts_crit = false;
		kg->kg_nextupcall = ticks + kg->kg_upquantum;
		mtx_lock_spin(&sched_lock);
		td->td_pflags &= ~TDP_UPCALLING;
		ku->ku_flags &= ~KUF_DOUPCALL;
		mtx_unlock_spin(&sched_lock);
		if (!(ku->ku_mflags & KMF_NOUPCALL)) {
			cpu_set_upcall_kse(td, reinterpret_cast<void (*)(void *)>(ku->ku_func),
			    reinterpret_cast<void *>(ku->ku_mailbox), &ku->ku_stack);
			if (p->p_flag & P_TRACED)
				(void)ptrace_clear_single_step(td);
			if (suword32(uptr(ku->ku_mailbox + KM_LWP), td->td_tid) != 0 ||
			    suword32(uptr(ku->ku_mailbox + KM_CURTHREAD), 0) != 0)
				error = EFAULT;
		}
		if (error == 0 && !(ku->ku_mflags & KMF_NOCOMPLETED))
			error = thread_link_mboxes(kg, ku);
	}
	if (error == 0 && !uts_crit)
		error = store_timeofday(ku);
	if (error != 0)
		segv_on_return(td);
	else
		thread_alloc_spare(td);
	ku->ku_mflags = 0;
	td->td_mailbox = 0;
	td->td_usticks = 0;
	return error;
}

} // namespace kernel
