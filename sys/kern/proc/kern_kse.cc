// Upcall threading: the upcall records, their registration by kse_create,
// and the calls through which a user scheduler parks, wakes, interrupts
// and switches its kernel threads.
//
// Upcall lists and flags change under sched_lock (with the process mutex
// for linking); user memory is never touched with sched_lock held.

#include "sys/kse.h"

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/sleepqueue.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"
#include "machine/sigframe.h"
#include "machine/ucontext.h"
#include "vm/uma.h"

namespace kernel {

namespace {

// Tracks the contexts in which a user-level thread scheduler runs, one kse_upcall each, tied to a
// thread group and an owner thread. kse_create() links an upcall and either gives it to the caller
// or starts a new thread from the caller's spare. The owner then parks in kse_release(), is woken
// by kse_wakeup(), loads a user thread with kse_switchin() and leaves through kse_exit(). A thread
// with TDP_SA is multiplexed over many user threads; one without it is bound to a single thread
// mailbox. Removed upcalls wait on zombie_upcalls until kse_GC() frees them, because they are
// removed under a spin lock.
uma_zone *upcall_zone;
// Every live upcall, and the dead ones waiting for kse_GC.
tailq_head<kse_upcall, &kse_upcall::ku_link> all_upcalls;
tailq_head<kse_upcall, &kse_upcall::ku_link> zombie_upcalls;

// Byte offsets into the 32-bit mailboxes in user memory, TM_ for a thread's and KM_ for an
// upcall's. They must agree with the layout user code was built with.
constexpr uint32_t TM_CONTEXT_MC = 16;	// machine context inside a thread mailbox
constexpr uint32_t TM_LWP = 792;
constexpr uint32_t KM_LWP = 64;
constexpr uint32_t KM_CURTHREAD = 4;
constexpr uint32_t KM_FLAGS = 28;

// A failed store is not reported to the caller but turned into SIGSEGV for the process. Call it
// without p_mtx or sched_lock: the access may fault and the failure path takes p_mtx.
void
store_word(uint32_t uaddr, uint32_t value, thread *td)
{
	if (suword(user_ptr<void>::from_addr(uaddr), long(value)) != 0) {
		mtx_lock(&td->td_proc->p_mtx);
		psignal(td->td_proc, SIGNO_SEGV);
		mtx_unlock(&td->td_proc->p_mtx);
	}
}

// The upcall of a process whose mailbox is mbx, or null (sched_lock held).
kse_upcall *
upcall_by_mailbox(proc *p, uint32_t mbx)
{
	for (kse_upcall *ku = all_upcalls.first(); ku != nullptr; ku = all_upcalls.next(ku))
		if (ku->ku_proc == p && ku->ku_mailbox == mbx)
			return ku;
	return nullptr;
}

// Upcalls are appended when linked, so this is the group's oldest. sched_lock is held.
kse_upcall *
first_upcall_of(ksegrp *kg)
{
	for (kse_upcall *ku = all_upcalls.first(); ku != nullptr; ku = all_upcalls.next(ku))
		if (ku->ku_ksegrp == kg)
			return ku;
	return nullptr;
}

// kse_exit() compares the result with kg_numupcalls, so both must be read under the same hold of
// sched_lock.
int
exiting_upcalls_of(ksegrp *kg)
{
	int n = 0;
	for (kse_upcall *ku = all_upcalls.first(); ku != nullptr; ku = all_upcalls.next(ku))
		if (ku->ku_ksegrp == kg && (ku->ku_flags & KUF_EXITING))
			n++;
	return n;
}

// A thread may give its upcall away when it blocks.
bool
can_unbind(thread *td)
{
	// kse_switchin() sets the flag when it starts a user thread. While it is set the caller is not
	// the user scheduler, so kse_exit(), kse_release() and kse_switchin() refuse it.
	return (td->td_pflags & TDP_CAN_UNBIND) && td->td_upcall != nullptr;
}

kse_upcall *
upcall_of(thread *td)
{
	return static_cast<kse_upcall *>(td->td_upcall);
}

int
timeout_ticks(user_ptr<const void> utimeout, int *ticks)
{
	*ticks = 0;
	// No timeout leaves ticks at 0, which msleep() takes as no limit.
	if (utimeout == nullptr)
		return 0;
	timespec ts;
	if (int error = copyin(utimeout, &ts, sizeof(ts)))
		return error;
	if (ts.tv_nsec < 0 || ts.tv_nsec >= 1000000000)
		return EINVAL;
	// Nanoseconds are cut to microseconds, so 999 ns becomes 0; the floor of one tick below keeps
	// such a wait finite.
	timeval tv = {ts.tv_sec, ts.tv_nsec / 1000};
	*ticks = tvtohz(&tv);
	if (*ticks < 1)
		*ticks = 1;	// 0 would mean no limit
	return 0;
}

} // namespace

void
kseinit()
{
	all_upcalls.init();
	zombie_upcalls.init();
	// The alignment is passed as a mask, so 16 - 1 asks for 16-byte alignment.
	upcall_zone = uma_zcreate("UPCALL", sizeof(kse_upcall), nullptr, nullptr, nullptr, nullptr,
	    16 - 1, 0);
}

// May sleep, so it is called before p_mtx and sched_lock are taken. The zeroed record starts with
// no owner and no flags.
kse_upcall *
upcall_alloc()
{
	return static_cast<kse_upcall *>(uma_zalloc(upcall_zone, M_WAITOK | M_ZERO));
}

void
upcall_free(kse_upcall *ku)
{
	uma_zfree(upcall_zone, ku);
}

// The caller holds p_mtx and sched_lock. kg_numupcalls must equal the group's entries on the list,
// as the limits and the deadlock test count with it.
void
upcall_link(kse_upcall *ku, ksegrp *kg)
{
	all_upcalls.insert_tail(ku);
	ku->ku_ksegrp = kg;
	ku->ku_proc = kg->kg_proc;
	kg->kg_numupcalls++;
}

void
upcall_unlink(kse_upcall *ku)
{
	// Both lists thread through ku_link, so the upcall must leave this one before it is stashed.
	// It is not freed here because sched_lock is held.
	all_upcalls.remove(ku);
	ku->ku_ksegrp->kg_numupcalls--;
	upcall_stash(ku);
}

// Breaks the tie in both directions, and does nothing for a thread without an upcall. The caller
// holds sched_lock.
void
upcall_remove(thread *td)
{
	kse_upcall *ku = upcall_of(td);
	if (ku == nullptr)
		return;
	ku->ku_owner = nullptr;
	upcall_unlink(ku);
	td->td_upcall = nullptr;
}

void
upcall_stash(kse_upcall *ku)
{
	// This lock nests inside sched_lock, which kse_exit() holds on the way here.
	mtx_lock_spin(&kse_zombie_lock);
	zombie_upcalls.insert_head(ku);
	mtx_unlock_spin(&kse_zombie_lock);
}

// Releases stashed upcalls; the list is detached under its lock first.
void
kse_GC()
{
	// Looked at without the lock to keep the common case cheap; an upcall missed now is freed by a
	// later call.
	if (zombie_upcalls.empty())
		return;
	tailq_head<kse_upcall, &kse_upcall::ku_link> dead;
	dead.init();
	mtx_lock_spin(&kse_zombie_lock);
	// The whole list moves in one step, so the zone is not entered with a spin lock held.
	dead.concat(zombie_upcalls);
	mtx_unlock_spin(&kse_zombie_lock);
	while (kse_upcall *ku = dead.first()) {
		dead.remove(ku);
		upcall_free(ku);
	}
}

void
thread_alloc_spare(thread *td)
{
	// One spare per thread is enough. It is made ahead of need because thread_schedule_upcall()
	// runs under sched_lock, where nothing can be allocated.
	if (td->td_standin != nullptr)
		return;
	thread *spare = thread_alloc();
	spare->td_flags = 0;
	spare->td_pflags = 0;
	spare->td_inhibitors = 0;
	spare->td_wchan = nullptr;
	spare->td_mailbox = 0;
	spare->td_upcall = nullptr;
	spare->td_intrval = 0;
	spare->td_xsig = 0;
	SIGEMPTYSET(spare->td_siglist);
	spare->td_sigstk = {};
	spare->td_proc = td->td_proc;
	// The spare holds its own credential reference, apart from that of td.
	spare->td_ucred = td->td_ucred != nullptr ? crhold(td->td_ucred) : nullptr;
	td->td_standin = spare;
}

// p_mtx and sched_lock held.
thread *
thread_schedule_upcall(thread *td, kse_upcall *ku)
{
	// Uses up the spare, so thread_alloc_spare() must run again before the next upcall from td.
	// The new thread is marked runnable but not queued: kse_create() does that once the mailboxes
	// are written.
	thread *td2 = td->td_standin;
	if (td2 == nullptr)
		panic("no reserve thread when scheduling an upcall");
	td->td_standin = nullptr;
	td2->td_base_pri = td->td_base_pri;
	td2->td_priority = td->td_priority;
	thread_link(td2, ku->ku_ksegrp);
	cpu_set_upcall(td2, td);
	ku->ku_owner = td2;
	td2->td_upcall = ku;
	td2->td_flags = 0;
	// Starts as a multiplexed thread; kse_create() clears TDP_SA again for a bound one.
	td2->td_pflags = TDP_SA | TDP_UPCALLING;
	td2->td_state = TDS_CAN_RUN;
	td2->td_inhibitors = 0;
	// The new thread blocks all signals except SIGKILL and SIGSTOP, which SIG_CANTMASK takes back
	// out.
	SIGFILLSET(td2->td_sigmask);
	SIG_CANTMASK(td2->td_sigmask);
	sched_fork_thread(td, td2);
	return td2;
}

int
kse_create(thread *td, kse_create_args *uap)
{
	proc *p = td->td_proc;
	kse_mailbox mbx;
	if (int error = copyin(uap->mbx, &mbx, sizeof(mbx)))
		return error;
	// The number of upcalls a group may have; a nonzero virtual_cpu replaces the real processor
	// count.
	int ncpus = virtual_cpu != 0 ? virtual_cpu : mp_ncpus;
	bool sa = true;
	// A bound upcall serves one user thread for good, so that thread's mailbox must be named now
	// and the group is limited to one upcall.
	if (mbx.km_flags & KMF_BOUND) {
		if (mbx.km_curthread == 0)
			return EINVAL;
		ncpus = 1;
		sa = false;
	}
	// Only the low five bits name the processor: 33 means processor 1, which a machine with one
	// processor refuses.
	if ((mbx.km_flags & KMF_CPU_REQUEST) && int(mbx.km_cpu & 0x1f) >= mp_ncpus)
		return EPERM;

	mtx_lock(&p->p_mtx);
	// A process that already has threads of another kind cannot change over to upcalls.
	if ((p->p_flag & P_HADTHREADS) && !(p->p_flag & P_SA)) {
		mtx_unlock(&p->p_mtx);
		return EINVAL;
	}
	// An early refusal only. The locks are dropped before the upcall is linked, so the limit is
	// tested again there.
	if (!uap->new_group && td->td_ksegrp->kg_numupcalls >= ncpus) {
		mtx_unlock(&p->p_mtx);
		return EPROCLIM;
	}
	// Read and set under one hold of p_mtx, so only one thread can be the first.
	bool first = !(p->p_flag & P_SA);
	if (first)
		p->p_flag |= P_SA | P_HADTHREADS;
	mtx_unlock(&p->p_mtx);
	// Only the first call may bind an upcall in the caller's own group; later ones must ask for a
	// new group.
	if (!sa && !first && !uap->new_group)
		return EINVAL;

	ksegrp *kg = td->td_ksegrp;
	ksegrp *newkg = nullptr;
	if (uap->new_group) {
		newkg = ksegrp_alloc();
		bzero(&newkg->kg_estcpu, offsetof(ksegrp, kg_upquantum) +
		    sizeof(newkg->kg_upquantum) - offsetof(ksegrp, kg_estcpu));
		newkg->kg_pri_class = kg->kg_pri_class;
		newkg->kg_user_pri = kg->kg_user_pri;
		newkg->kg_base_user_pri = kg->kg_base_user_pri;
		mtx_lock(&p->p_mtx);
		// The limit is tested and the group linked under one hold of p_mtx, so two callers cannot
		// both take the last place.
		if (p->p_numksegrps >= max_groups_per_proc) {
			mtx_unlock(&p->p_mtx);
			ksegrp_free(newkg);
			return EPROCLIM;
		}
		mtx_lock_spin(&sched_lock);
		ksegrp_link(newkg, p);
		sched_fork_ksegrp(td, newkg);
		sched_set_concurrency(newkg, 1);
		mtx_unlock_spin(&sched_lock);
		mtx_unlock(&p->p_mtx);
		kg = newkg;
	} else if (!first && ((td->td_pflags & TDP_SA) != 0) != sa) {
		return EINVAL;
	}
	// The first upcall of a group sets how many of its threads may run at once, replacing the 1
	// given to a new group.
	if (kg->kg_numupcalls == 0) {
		mtx_lock_spin(&sched_lock);
		sched_set_concurrency(kg, ncpus);
		mtx_unlock_spin(&sched_lock);
	}

	// Everything that may sleep is allocated here, before the locks are taken; a refusal below
	// returns the upcall, while the spare stays with td.
	kse_upcall *newku = upcall_alloc();
	newku->ku_mailbox = uint32_t(uap->mbx.addr());
	newku->ku_func = mbx.km_func;
	newku->ku_stack = mbx.km_stack;
	thread_alloc_spare(td);

	mtx_lock(&p->p_mtx);
	mtx_lock_spin(&sched_lock);
	if (kg->kg_numupcalls >= ncpus) {
		mtx_unlock_spin(&sched_lock);
		mtx_unlock(&p->p_mtx);
		upcall_free(newku);
		return EPROCLIM;
	}
	// Signals already pending for the thread move to the process before the thread's set is
	// cleared, so none is dropped.
	if (first && sa) {
		// The user scheduler takes the signals from here on.
		SIGSETOR(p->p_siglist, td->td_siglist);
		SIGEMPTYSET(td->td_siglist);
		SIGFILLSET(td->td_sigmask);
		SIG_CANTMASK(td->td_sigmask);
	}
	upcall_link(newku, kg);
	if (mbx.km_quantum != 0) {
		// Milliseconds to clock ticks, since tick is in microseconds. With a tick of 10000, 25
		// gives 2, and 5 gives 0, which is raised to 1.
		int q = int(mbx.km_quantum) * 1000 / tick;
		kg->kg_upquantum = q > 1 ? q : 1;
	}
	thread *newtd = nullptr;
	thread *owner;
	// A thread can own only one upcall. A caller without one adopts the new upcall, unless it
	// asked for a new group; otherwise a new thread is made.
	if (newkg != nullptr || td->td_upcall != nullptr) {
		newtd = thread_schedule_upcall(td, newku);
		owner = newtd;
	} else {
		newku->ku_owner = td;
		td->td_upcall = newku;
		owner = td;
	}
	if (sa) {
		owner->td_pflags |= TDP_SA;
	} else {
		owner->td_pflags &= ~TDP_SA;
		owner->td_mailbox = mbx.km_curthread;
	}
	if (mbx.km_flags & KMF_CPU_REQUEST)
		owner->td_flags |= 0x800000;	// recorded only: one processor
	mtx_unlock_spin(&sched_lock);
	mtx_unlock(&p->p_mtx);

	// User memory is written after the locks are dropped but before the new thread is queued, so
	// it finds its ID in place when it first runs.
	store_word(uint32_t(uap->mbx.addr()) + KM_LWP, uint32_t(owner->td_tid), td);
	// Zero and all ones stand for no current thread and are not used as addresses.
	if (mbx.km_curthread != 0 && mbx.km_curthread != 0xffffffffu)
		store_word(mbx.km_curthread + TM_LWP, uint32_t(owner->td_tid), td);
	if (newtd != nullptr) {
		// A bound thread starts directly in the user function on the given stack, with the mailbox
		// address as its argument.
		if (!sa)
			cpu_set_upcall_kse(newtd, reinterpret_cast<void (*)(void *)>(mbx.km_func),
			    reinterpret_cast<void *>(uap->mbx.addr()), &mbx.km_stack);
		mtx_lock_spin(&sched_lock);
		setrunqueue(newtd, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
	}
	return 0;
}

int
kse_exit(thread *td, kse_exit_args *)
{
	proc *p = td->td_proc;
	kse_upcall *ku = upcall_of(td);
	if (ku == nullptr || can_unbind(td))
		return EINVAL;
	ksegrp *kg = td->td_ksegrp;
	mtx_lock(&p->p_mtx);
	mtx_lock_spin(&sched_lock);
	// The last upcall that is not exiting must stay while the group has other threads, or nobody
	// would schedule them. With 3 upcalls, 2 of them exiting, and 4 threads, the caller gets
	// EDEADLK.
	if (exiting_upcalls_of(kg) == kg->kg_numupcalls - 1 && kg->kg_numthreads > 1) {
		mtx_unlock_spin(&sched_lock);
		mtx_unlock(&p->p_mtx);
		return EDEADLK;
	}
	// Set before the locks are dropped for the user stores, so that another thread leaving
	// meanwhile counts this upcall as gone.
	ku->ku_flags |= KUF_EXITING;
	uint32_t mailbox = ku->ku_mailbox;
	uint32_t mflags = ku->ku_mflags;
	mtx_unlock_spin(&sched_lock);
	mtx_unlock(&p->p_mtx);
	store_word(mailbox + KM_FLAGS, mflags | KMF_DONE, td);
	if (!(td->td_pflags & TDP_SA) && td->td_mailbox != 0)
		store_word(uint32_t(td->td_mailbox) + TM_LWP, 0, td);
	mtx_lock(&p->p_mtx);
	mtx_lock_spin(&sched_lock);
	upcall_remove(td);
	// With other threads left, this one ends in thread_exit() and does not return. The last thread
	// goes on as the only thread of an ordinary process.
	if (p->p_numthreads > 1) {
		thread_stopped(p);
		thread_exit();
	}
	thread_unthread(td);
	mtx_unlock_spin(&sched_lock);
	mtx_unlock(&p->p_mtx);
	return 0;
}

int
kse_release(thread *td, kse_release_args *uap)
{
	proc *p = td->td_proc;
	kse_upcall *ku = upcall_of(td);
	if (ku == nullptr || can_unbind(td))
		return EINVAL;
	int ticks;
	if (int error = timeout_ticks(uap->timeout, &ticks))
		return error;
	// A multiplexed thread is marked for an upcall on its way out. For a bound one the mailbox
	// flags are read afresh, as user code may change them between calls.
	if (td->td_pflags & TDP_SA) {
		td->td_pflags |= TDP_UPCALLING;
	} else {
		int32_t flags;
		if (fueword32(user_ptr<void>::from_addr(ku->ku_mailbox + KM_FLAGS), &flags) == -1) {
			mtx_lock(&p->p_mtx);
			// sigexit() is entered with p_mtx held and does not return, so flags is not used
			// unset.
			sigexit(td, SIGNO_SEGV);
		}
		ku->ku_mflags = uint32_t(flags);
	}
	ksegrp *kg = td->td_ksegrp;
	mtx_lock(&p->p_mtx);
	if (ku->ku_mflags & KMF_WAITSIGEVENT) {
		// A signal event or wakeup that came before the sleep left its flag, and the sleep is
		// skipped. msleep() gives up p_mtx only as it goes to sleep, so one arriving in between is
		// not missed.
		if (!(p->p_flag & P_SIGEVENT) && !(ku->ku_flags & KUF_DOUPCALL)) {
			ku->ku_kflags |= TDK_KSERELSIG;
			(void)msleep(&p->p_siglist, &p->p_mtx, PPAUSE | PCATCH, "ksesigwait", ticks);
			ku->ku_kflags &= ~(TDK_KSERELSIG | TDK_WAKEUP);
		}
		p->p_flag &= ~P_SIGEVENT;
		// The set is copied so that the mutex can be dropped for the store to user memory.
		sigset_t pending = p->p_siglist;
		mtx_unlock(&p->p_mtx);
		(void)copyout(&pending, user_ptr<void>::from_addr(ku->ku_mailbox + 12),
		    sizeof(pending));
		mtx_lock(&p->p_mtx);
	} else if (!(ku->ku_flags & KUF_DOUPCALL) &&
	    ((ku->ku_mflags & KMF_NOCOMPLETED) || kg->kg_completed == 0)) {
		// Tells kse_wakeup() and thread_continued() that somebody sleeps on kg_completed.
		kg->kg_upsleeps++;
		ku->ku_kflags |= TDK_KSEREL;
		(void)msleep(&kg->kg_completed, &p->p_mtx, PPAUSE | PCATCH, "kserel", ticks);
		ku->ku_kflags &= ~(TDK_KSEREL | TDK_WAKEUP);
		kg->kg_upsleeps--;
	}
	mtx_lock_spin(&sched_lock);
	// This return to the user scheduler is the upcall that was owed.
	ku->ku_flags &= ~KUF_DOUPCALL;
	mtx_unlock_spin(&sched_lock);
	mtx_unlock(&p->p_mtx);
	// The result of the sleep is ignored: a wakeup, a timeout and a signal all return 0, and the
	// user scheduler looks for itself.
	return 0;
}

// With a mailbox, wakes that one upcall. Without, wakes the sleepers of the caller's group, or
// leaves a note on its first upcall when none sleeps.
int
kse_wakeup(thread *td, kse_wakeup_args *uap)
{
	proc *p = td->td_proc;
	if (!(p->p_flag & P_SA))
		return EINVAL;
	mtx_lock(&p->p_mtx);
	mtx_lock_spin(&sched_lock);
	kse_upcall *ku;
	if (uap->mbx != nullptr) {
		ku = upcall_by_mailbox(p, uint32_t(uap->mbx.addr()));
	} else {
		ksegrp *kg = td->td_ksegrp;
		if (kg->kg_upsleeps != 0) {
			mtx_unlock_spin(&sched_lock);
			wakeup(&kg->kg_completed);
			mtx_unlock(&p->p_mtx);
			return 0;
		}
		ku = first_upcall_of(kg);
	}
	if (ku == nullptr) {
		mtx_unlock_spin(&sched_lock);
		mtx_unlock(&p->p_mtx);
		return ESRCH;
	}
	// An upcall gets its owner in the same locked section that links it and loses it just before
	// it is unlinked, so a linked one without an owner means broken state.
	if (ku->ku_owner == nullptr)
		panic("%s: no owner", "kse_wakeup");
	void *chan = nullptr;
	// TDK_WAKEUP marks a sleeper already woken. If the owner is not asleep, KUF_DOUPCALL is kept
	// instead, and its next kse_release() returns without sleeping.
	if ((ku->ku_kflags & (TDK_KSEREL | TDK_KSERELSIG)) && !(ku->ku_kflags & TDK_WAKEUP)) {
		ku->ku_kflags |= TDK_WAKEUP;
		// The channel must be the one kse_release() sleeps on for the flag it set.
		chan = (ku->ku_kflags & TDK_KSERELSIG) ? static_cast<void *>(&p->p_siglist) :
							static_cast<void *>(&ku->ku_ksegrp->kg_completed);
	} else {
		ku->ku_flags |= KUF_DOUPCALL;
	}
	mtx_unlock_spin(&sched_lock);
	if (chan != nullptr)
		wakeup(chan);
	mtx_unlock(&p->p_mtx);
	return 0;
}

// A traced process resumed by its debugger: every upcall of a multiplexed
// group is due, so the user scheduler sees the threads again (p_mtx held).
void
thread_continued(proc *p)
{
	if ((p->p_flag & (P_SA | P_TRACED)) != (P_SA | P_TRACED))
		return;
	for (ksegrp *kg = p->p_ksegrps.first(); kg != nullptr; kg = p->p_ksegrps.next(kg)) {
		// The first thread stands for its group; bound groups, which have no scheduler to call,
		// are passed over.
		thread *first = kg->kg_threads.first();
		if (first == nullptr || !(first->td_pflags & TDP_SA))
			continue;
		mtx_lock_spin(&sched_lock);
		for (kse_upcall *ku = all_upcalls.first(); ku != nullptr; ku = all_upcalls.next(ku))
			if (ku->ku_ksegrp == kg)
				ku->ku_flags |= KUF_DOUPCALL;
		mtx_unlock_spin(&sched_lock);
		if (kg->kg_upsleeps != 0)
			wakeup(&kg->kg_completed);
	}
}

namespace {

// The thread of p running the thread mailbox tmbx (p_mtx held).
thread *
thread_by_mailbox(proc *p, uint32_t tmbx)
{
	for (thread *t = p->p_threads.first(); t != nullptr; t = p->p_threads.next(t))
		if (t->td_mailbox == tmbx)
			return t;
	return nullptr;
}

} // namespace

int
kse_thr_interrupt(thread *td, kse_thr_interrupt_args *uap)
{
	proc *p = td->td_proc;
	if (!(p->p_flag & P_SA))
		return EINVAL;
	auto tmbx = uint32_t(uap->thread_mailbox.addr());
	switch (uap->cmd) {
	case KSE_INTR_INTERRUPT:
	case KSE_INTR_RESTART: {
		mtx_lock(&p->p_mtx);
		thread *t = thread_by_mailbox(p, tmbx);
		if (t == nullptr) {
			mtx_unlock(&p->p_mtx);
			return ESRCH;
		}
		mtx_lock_spin(&sched_lock);
		t->td_flags |= TDF_INTERRUPT | TDF_ASTPENDING;
		if (can_unbind(t))
			upcall_of(t)->ku_flags |= KUF_DOUPCALL;
		// EINTR ends the interrupted system call with an error, while ERESTART has it started
		// again.
		t->td_intrval = uap->cmd == KSE_INTR_INTERRUPT ? EINTR : ERESTART;
		// Only a sleep that accepts signals is cut short; a thread in another sleep or running
		// meets the flags later.
		bool sleeping = TD_IS_SLEEPING(t) && (t->td_flags & TDF_SINTR);
		mtx_unlock_spin(&sched_lock);
		if (sleeping)
			sleepq_abort(t, t->td_intrval);
		mtx_unlock(&p->p_mtx);
		return 0;
	}
	case KSE_INTR_SENDSIG: {
		if (uap->data < 0 || uap->data > SIGNO_MAX)
			return EINVAL;
		mtx_lock(&p->p_mtx);
		thread *t = thread_by_mailbox(p, tmbx);
		if (t == nullptr) {
			mtx_unlock(&p->p_mtx);
			return ESRCH;
		}
		// Signal 0 sends nothing and only reports whether the thread exists.
		if (uap->data > 0) {
			mtx_lock_spin(&sched_lock);
			t->td_flags &= ~TDF_INTERRUPT;
			mtx_unlock_spin(&sched_lock);
			tdsignal(t, int(uap->data), SIGTARGET_THREAD);
		}
		mtx_unlock(&p->p_mtx);
		return 0;
	}
	case KSE_INTR_SIGEXIT:
		if (uap->data < 1 || uap->data > SIGNO_MAX)
			return EINVAL;
		mtx_lock(&p->p_mtx);
		// Does not return, so control never runs on into the next case.
		sigexit(td, int(uap->data));
	case KSE_INTR_DBSUSPEND: {
		kse_upcall *ku = upcall_of(td);
		// Only a bound thread whose mailbox names a current thread may ask; the value must be
		// neither 0 nor -1.
		if (ku == nullptr || (td->td_pflags & TDP_SA))
			return EINVAL;
		int32_t cur;
		if (fueword32(user_ptr<void>::from_addr(ku->ku_mailbox + KM_CURTHREAD),
		    &cur) == -1 ||
		    cur == 0 || cur == -1)
			return EINVAL;
		// Nothing traces processes yet, so no debugger asks to stop here.
		return 0;
	}
	default:
		// Executing from a thread mailbox is not provided.
		return EINVAL;
	}
}

int
kse_switchin(thread *td, kse_switchin_args *uap)
{
	kse_upcall *ku = upcall_of(td);
	if (ku == nullptr || can_unbind(td))
		return EINVAL;
	auto tmbx = uint32_t(uap->thread_mailbox.addr());
	// The mailbox is too large for the kernel stack, so it is copied to allocated memory. Copying
	// it whole first means a bad address leaves the registers untouched.
	kse_thr_mailbox *tm = static_cast<kse_thr_mailbox *>(
	    malloc(sizeof(kse_thr_mailbox), M_TEMP, M_WAITOK));
	int error = copyin(uap->thread_mailbox, tm, sizeof(*tm));
	if (error == 0 && (uap->flags & 0x1) &&
	    suword(user_ptr<void>::from_addr(ku->ku_mailbox + KM_CURTHREAD), long(tmbx)) != 0)
		error = EINVAL;
	// The offset is in bytes and tm_context is indexed in words, hence the division by 4.
	if (error == 0)
		error = set_mcontext(td, reinterpret_cast<mcontext_t *>(&tm->tm_context[TM_CONTEXT_MC / 4]));
	free(tm, M_TEMP);
	if (error != 0)
		return error;
	(void)suword(user_ptr<void>::from_addr(tmbx + TM_LWP), td->td_tid);
	// From here on the thread counts as the user thread of this mailbox: kse_thr_interrupt() can
	// find it, and it may give up its upcall when it blocks.
	if (uap->flags & 0x1) {
		td->td_mailbox = tmbx;
		td->td_pflags |= TDP_CAN_UNBIND;
	}
	// Keeps the system call return from writing its result over the registers just loaded.
	return EJUSTRETURN;
}

} // namespace kernel
