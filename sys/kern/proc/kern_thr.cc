// The one-to-one thread calls: creation from a user context or from start
// parameters, the thread's own id, exit, signals to single threads, and
// parking with thr_suspend / thr_wake.

#include "sys/thr.h"

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"
#include "sys/umtx.h"
#include "machine/sigframe.h"
#include "machine/sysarch.h"
#include "machine/ucontext.h"

namespace kernel {

// Creates, identifies, signals, parks and ends single threads for a user-level thread library.
// thr_create and thr_new only fetch their arguments; create_thread then builds the thread in
// private and, under p_mtx and sched_lock, links it into the process and queues it to run.
// thr_suspend and thr_wake meet on the TDF_THRWAKEUP flag, which remembers a wake that comes
// before the sleep. Lookups by id stay within the caller's process.
int thr_scope = 0;
int thr_concurrency = 0;

SYSCTL_DECL(_kern_threads);
SYSCTL_INT(_kern_threads, OID_AUTO, thr_scope, CTLFLAG_RW, &thr_scope, 0,
    "sys or proc scope scheduling");
SYSCTL_INT(_kern_threads, OID_AUTO, thr_concurrency, CTLFLAG_RW, &thr_concurrency, 0,
    "a concurrency value if not default");

namespace {

// Without a setting, 4 processors give a concurrency of 8.
int
default_concurrency()
{
	return thr_concurrency > 0 ? thr_concurrency : 2 * mp_ncpus;
}

// A group like the caller's, not yet linked.
ksegrp *
new_ksegrp_like(thread *td)
{
	ksegrp *kg = ksegrp_alloc();
	bzero(&kg->kg_estcpu, offsetof(ksegrp, kg_upquantum) + sizeof(kg->kg_upquantum) -
	    offsetof(ksegrp, kg_estcpu));
	kg->kg_pri_class = td->td_ksegrp->kg_pri_class;
	kg->kg_user_pri = td->td_ksegrp->kg_user_pri;
	kg->kg_base_user_pri = td->td_ksegrp->kg_base_user_pri;
	return kg;
}

// What a new thread does not inherit: cleared as fork clears the first
// thread of a child.
void
thread_clear_new(thread *td)
{
	// Records are reused from the zone without being zeroed again, so whatever is not reset here,
	// in the constructor or in thread_link survives from the previous thread.
	td->td_flags = 0;
	td->td_inhibitors = 0;
	td->td_pflags = 0;
	td->td_wchan = nullptr;
	td->td_wmesg = nullptr;
	td->td_intrval = 0;
	td->td_mailbox = 0;
	td->td_upcall = nullptr;
	td->td_sticks = 0;
	td->td_xsig = 0;
	SIGEMPTYSET(td->td_siglist);
	td->td_sigstk = {};
}

int
create_thread(thread *td, mcontext_t *ctx, uint32_t start, uint32_t arg, uint32_t stack_base,
    uint32_t stack_size, uint32_t tls_base, uint32_t child_tid, uint32_t parent_tid, int flags)
{
	proc *p = td->td_proc;
	if (p->p_numksegrps >= max_groups_per_proc || p->p_numthreads >= max_threads_per_proc)
		return EPROCLIM;
	bool scope_sys = (flags & THR_SYSTEM_SCOPE) != 0;
	// The tunable overrides the caller's flag: 1 forces process scope, 2 forces system scope, and
	// other values leave the choice to the flag.
	if (thr_scope == 1)
		scope_sys = false;
	else if (thr_scope == 2)
		scope_sys = true;

	thread *newtd = thread_alloc();
	// The constructor has already assigned the id. It is stored before the thread can run, so the
	// new thread cannot find its word still unset.
	if ((child_tid != 0 && suword(user_ptr<void>::from_addr(child_tid), newtd->td_tid) != 0) ||
	    (parent_tid != 0 && suword(user_ptr<void>::from_addr(parent_tid),
	    newtd->td_tid) != 0)) {
		thread_free(newtd);
		return EFAULT;
	}
	thread_clear_new(newtd);
	newtd->td_base_pri = td->td_base_pri;
	newtd->td_priority = td->td_priority;
	newtd->td_proc = p;
	newtd->td_ucred = td->td_ucred != nullptr ? crhold(td->td_ucred) : nullptr;
	cpu_set_upcall(newtd, td);
	int error = 0;
	if (ctx != nullptr) {
		error = set_mcontext(newtd, ctx);
	} else {
		stack_t stack = {};
		stack.ss_sp = reinterpret_cast<char *>(stack_base);
		stack.ss_size = stack_size;
		cpu_set_upcall_kse(newtd, reinterpret_cast<void (*)(void *)>(start),
		    reinterpret_cast<void *>(arg), &stack);
		error = cpu_set_user_tls(newtd, reinterpret_cast<void *>(tls_base));
	}
	if (error != 0) {
		// The thread is not linked yet, so undoing it means dropping the credential reference,
		// which the thread destructor does not do, and freeing the record.
		if (newtd->td_ucred != nullptr)
			crfree(newtd->td_ucred);
		newtd->td_ucred = nullptr;
		thread_free(newtd);
		return error;
	}

	mtx_lock(&p->p_mtx);
	// On the first extra thread the creator's group becomes the shared group for process-scope
	// threads.
	if (!(p->p_flag & P_HADTHREADS)) {
		p->p_procscopegrp = td->td_ksegrp;
		mtx_lock_spin(&sched_lock);
		sched_set_concurrency(td->td_ksegrp, default_concurrency());
		mtx_unlock_spin(&sched_lock);
	}
	ksegrp *newkg = nullptr;
	ksegrp *kg;
	if (scope_sys) {
		// The group allocation may sleep, so p_mtx is let go around it.
		mtx_unlock(&p->p_mtx);
		newkg = new_ksegrp_like(td);
		mtx_lock(&p->p_mtx);
		kg = newkg;
	} else if (p->p_procscopegrp == nullptr) {
		mtx_unlock(&p->p_mtx);
		ksegrp *made = new_ksegrp_like(td);
		mtx_lock(&p->p_mtx);
		// Another thread may have set the shared group while p_mtx was released, so it is tested
		// again. The loser frees its own group, and newkg stays null so that nothing is linked
		// twice.
		if (p->p_procscopegrp == nullptr) {
			newkg = made;
			p->p_procscopegrp = made;
		} else {
			ksegrp_free(made);
		}
		kg = p->p_procscopegrp;
	} else {
		kg = p->p_procscopegrp;
	}
	p->p_flag |= P_HADTHREADS;
	newtd->td_sigmask = td->td_sigmask;
	mtx_lock_spin(&sched_lock);
	// The group must be linked before the thread: ksegrp_link empties its thread list and sets
	// kg_proc, which thread_link reads.
	if (newkg != nullptr) {
		ksegrp_link(newkg, p);
		sched_fork_ksegrp(td, newkg);
		// A system-scope group serves this one thread, hence 1.
		sched_set_concurrency(newkg, scope_sys ? 1 : default_concurrency());
	}
	thread_link(newtd, kg);
	sched_fork_thread(td, newtd);
	// Set after thread_link, which marks the thread inactive.
	newtd->td_state = TDS_CAN_RUN;
	setrunqueue(newtd, SRQ_BORING);
	mtx_unlock_spin(&sched_lock);
	mtx_unlock(&p->p_mtx);
	return 0;
}

// The thread of id in p, or null (p_mtx held).
thread *
thread_find(proc *p, long id)
{
	for (thread *td = p->p_threads.first(); td != nullptr; td = p->p_threads.next(td))
		if (td->td_tid == id)
			return td;
	return nullptr;
}

} // namespace

int
thr_create(thread *td, thr_create_args *uap)
{
	ucontext_t ctx;
	if (int error = copyin(uap->ctx, &ctx, sizeof(ctx)))
		return error;
	return create_thread(td, &ctx.uc_mcontext, 0, 0, 0, 0, 0,
	    uint32_t(uap->id.addr()), 0, uap->flags);
}

int
thr_new(thread *td, thr_new_args *uap)
{
	// A longer record is accepted and its tail ignored. The cast keeps the comparison signed, so a
	// negative length is refused.
	if (uap->param_len < int(sizeof(thr_param)))
		return EINVAL;
	thr_param param;
	if (int error = copyin(uap->param, &param, sizeof(param)))
		return error;
	return create_thread(td, nullptr, param.start_func, param.arg, param.stack_base,
	    param.stack_size, param.tls_base, param.child_tid, param.parent_tid, param.flags);
}

int
thr_self(thread *td, thr_self_args *uap)
{
	long id = td->td_tid;
	return copyout(&id, uap->id, sizeof(id));
}

int
thr_exit(thread *td, thr_exit_args *uap)
{
	proc *p = td->td_proc;
	// The word lets a joiner wait with _umtx_op until the thread is gone.
	if (uap->state != nullptr) {
		(void)suword(uap->state, 1);
		(void)kern_umtx_wake(td, uap->state.raw(), INT32_MAX);
	}
	mtx_lock(&p->p_mtx);
	// thread_exit does not return; it releases p_mtx itself and switches away with sched_lock
	// held.
	if (p->p_numthreads > 1) {
		mtx_lock_spin(&sched_lock);
		thread_stopped(p);
		thread_exit();
	}
	// The last thread: the library calls exit.
	mtx_unlock(&p->p_mtx);
	return 0;
}

int
thr_kill(thread *td, thr_kill_args *uap)
{
	proc *p = td->td_proc;
	int error = 0;
	mtx_lock(&p->p_mtx);
	// An id of -1 means every thread of the process but the caller. If there is no other thread
	// the answer stays ESRCH, and signal 0 only tests for one.
	if (uap->id == -1) {
		if (uap->sig != 0 && !SIG_VALID(uap->sig)) {
			error = EINVAL;
		} else {
			error = ESRCH;
			for (thread *t = p->p_threads.first(); t != nullptr; t = p->p_threads.next(t)) {
				if (t == td)
					continue;
				error = 0;
				if (uap->sig != 0)
					tdsignal(t, uap->sig, SIGTARGET_THREAD);
			}
		}
	} else {
		thread *t = uap->id == td->td_tid ? td : thread_find(p, uap->id);
		if (t == nullptr)
			error = ESRCH;
		else if (uap->sig == 0)
			;
		else if (!SIG_VALID(uap->sig))
			error = EINVAL;
		else
			tdsignal(t, uap->sig, SIGTARGET_THREAD);
	}
	mtx_unlock(&p->p_mtx);
	return error;
}

int
thr_suspend(thread *td, thr_suspend_args *uap)
{
	int ticks = 0;
	if (uap->timeout != nullptr) {
		timespec ts;
		if (int error = copyin(uap->timeout, &ts, sizeof(ts)))
			return error;
		if (ts.tv_nsec < 0 || ts.tv_nsec > 1000000000)
			return EINVAL;
		if (ts.tv_sec == 0 && ts.tv_nsec == 0)
			return ETIMEDOUT;
		timeval tv = {ts.tv_sec, ts.tv_nsec / 1000};
		ticks = tvtohz(&tv);
		if (ticks < 1)
			ticks = 1;	// 0 would mean no limit
	}
	proc *p = td->td_proc;
	int error = 0;
	mtx_lock(&p->p_mtx);
	// The flag is tested under p_mtx, which msleep gives up only as the thread goes to sleep.
	// thr_wake sets it under the same mutex, so a wake cannot fall between test and sleep.
	if (!(td->td_flags & TDF_THRWAKEUP))
		error = msleep(td, &p->p_mtx, td->td_priority | PCATCH, "lthr", ticks);
	// A wake wins over a timeout or signal that ended the sleep at about the same time. The flag
	// holds one wake, so several sent before the thread looks count as one.
	if (td->td_flags & TDF_THRWAKEUP) {
		mtx_lock_spin(&sched_lock);
		td->td_flags &= ~TDF_THRWAKEUP;
		mtx_unlock_spin(&sched_lock);
		mtx_unlock(&p->p_mtx);
		return 0;
	}
	mtx_unlock(&p->p_mtx);
	if (error == EWOULDBLOCK)
		error = ETIMEDOUT;
	else if (error == ERESTART && uap->timeout != nullptr)
		error = EINTR;
	return error;
}

int
thr_wake(thread *td, thr_wake_args *uap)
{
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	thread *t = thread_find(p, uap->id);
	if (t == nullptr) {
		mtx_unlock(&p->p_mtx);
		return ESRCH;
	}
	mtx_lock_spin(&sched_lock);
	// p_mtx orders this against the sleeper's test, while sched_lock guards the update of the
	// shared flag word.
	t->td_flags |= TDF_THRWAKEUP;
	mtx_unlock_spin(&sched_lock);
	wakeup(t);
	mtx_unlock(&p->p_mtx);
	return 0;
}

} // namespace kernel
