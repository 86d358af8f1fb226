// The signal system calls: copying user records in and out around the
// kernel entry points, and the older one-word interfaces.

#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "machine/frame.h"

namespace kernel {

namespace {

// The shape of the calls that take an optional new record and hand back
// the previous one when asked: copy the user record in and convert it
// (to_k), run fn on kernel records (null where the user passed none),
// and on success convert the previous one back (to_u) and copy it out.
template <typename K, typename U, typename Fn, typename ToK, typename ToU>
int
exchange(user_ptr<const U> in, user_ptr<U> out, Fn fn, ToK to_k, ToU to_u)
{
	K nk, ok;
	if (in != nullptr) {
		U u;
		if (int error = copyin(in, &u, sizeof(u)))
			return error;
		to_k(u, nk);
	}
	int error = fn(in != nullptr ? &nk : nullptr, out != nullptr ? &ok : nullptr);
	if (error == 0 && out != nullptr) {
		U u = to_u(ok);
		error = copyout(&u, out, sizeof(u));
	}
	return error;
}

// The same where the user record is the kernel's own.
template <typename T, typename Fn>
int
exchange(user_ptr<const T> in, user_ptr<T> out, Fn fn)
{
	return exchange<T>(
	    in, out, fn, [](const T &u, T &k) { k = u; }, [](const T &k) { return k; });
}

int
sigaction_common(thread *td, sigaction_args *uap, int kflags)
{
	return exchange(uap->act, uap->oact, [&](sigaction_u *act, sigaction_u *oact) {
		return kern_sigaction(td, uap->sig, act, oact, kflags);
	});
}

// The older sigaction forms: their own user record, the one-word mask.
template <typename U, typename ToK, typename ToU>
int
old_sigaction(thread *td, int signum, user_ptr<const U> in, user_ptr<U> out, ToK to_k, ToU to_u)
{
	if (signum <= 0 || signum >= SIGNO_NPROPS)
		return EINVAL;
	return exchange<sigaction_u>(
	    in, out,
	    [&](sigaction_u *nsa, sigaction_u *osa) {
		    return kern_sigaction(td, signum, nsa, osa, KSA_OSIGSET);
	    },
	    to_k, to_u);
}

size_t
user_sp(thread *td)
{
	return td->td_frame != nullptr ? size_t(td->td_frame->tf_esp) : 0;
}

} // namespace

int
sigaction(thread *td, sigaction_args *uap)
{
	return sigaction_common(td, uap, 0);
}

int
quilmar4_sigaction(thread *td, sigaction_args *uap)
{
	return sigaction_common(td, uap, KSA_QUILMAR4);
}

int
osigaction(thread *td, osigaction_args *uap)
{
	return old_sigaction(td, uap->signum, uap->nsa, uap->osa,
	    [](const osigaction_u &sa, sigaction_u &k) {
		    k.sa_handler_addr = sa.sa_handler_addr;
		    k.sa_flags = sa.sa_flags;
		    OSIG2SIG(sa.sa_mask, k.sa_mask);
	    },
	    [](const sigaction_u &k) {
		    return osigaction_u{k.sa_handler_addr, SIG2OSIG(k.sa_mask), k.sa_flags};
	    });
}

int
osigvec(thread *td, osigvec_args *uap)
{
	return old_sigaction(td, uap->signum, uap->nsv, uap->osv,
	    [](const sigvec_u &vec, sigaction_u &k) {
		    k.sa_handler_addr = vec.sv_handler;
		    OSIG2SIG(vec.sv_mask, k.sa_mask);
		    k.sa_flags = vec.sv_flags ^ SV_INTERRUPT;
	    },
	    [](const sigaction_u &k) {
		    return sigvec_u{k.sa_handler_addr, SIG2OSIG(k.sa_mask),
			(k.sa_flags & ~SIGACT_NOCLDWAIT) ^ SV_INTERRUPT};
	    });
}

int
sigprocmask(thread *td, sigprocmask_args *uap)
{
	return exchange(uap->set, uap->oset, [&](sigset_t *set, sigset_t *oset) {
		return kern_sigprocmask(td, uap->how, set, oset, 0);
	});
}

int
osigprocmask(thread *td, osigprocmask_args *uap)
{
	sigset_t set, oset;
	OSIG2SIG(uap->mask, set);
	int error = kern_sigprocmask(td, uap->how, &set, &oset, 1);
	td->td_retval[0] = register_t(SIG2OSIG(oset));
	return error;
}

// The old-style mask calls: the old mask is returned; the new one adds
// to it (block) or replaces its first word (setmask).
static int
old_mask_change(thread *td, uint32_t mask, bool replace)
{
	proc *p = td->td_proc;
	sigset_t set;
	OSIG2SIG(mask, set);
	SIG_CANTMASK(set);
	mtx_lock(&p->p_mtx);
	td->td_retval[0] = register_t(SIG2OSIG(td->td_sigmask));
	if (replace) {
		SIGSETOLD(td->td_sigmask, set.__bits[0]);
		signotify(td);
	} else {
		SIGSETOR(td->td_sigmask, set);
	}
	mtx_unlock(&p->p_mtx);
	return 0;
}

int
osigblock(thread *td, osigblock_args *uap)
{
	return old_mask_change(td, uap->mask, false);
}

int
osigsetmask(thread *td, osigsetmask_args *uap)
{
	return old_mask_change(td, uap->mask, true);
}

static sigset_t
pending_for(thread *td)
{
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	sigset_t set = p->p_siglist;
	SIGSETOR(set, td->td_siglist);
	mtx_unlock(&p->p_mtx);
	return set;
}

int
sigpending(thread *td, sigpending_args *uap)
{
	sigset_t set = pending_for(td);
	return copyout(&set, uap->set, sizeof(set));
}

int
osigpending(thread *td, osigpending_args *)
{
	td->td_retval[0] = register_t(SIG2OSIG(pending_for(td)));
	return 0;
}

int
sigsuspend(thread *td, sigsuspend_args *uap)
{
	sigset_t mask;
	if (int error = copyin(uap->sigmask, &mask, sizeof(mask)))
		return error;
	return kern_sigsuspend(td, mask);
}

int
osigsuspend(thread *td, osigsuspend_args *uap)
{
	proc *p = td->td_proc;
	sigset_t mask;
	OSIG2SIG(uap->mask, mask);
	SIG_CANTMASK(mask);
	mtx_lock(&p->p_mtx);
	td->td_oldsigmask = td->td_sigmask;
	td->td_pflags |= TDP_OLDMASK;
	SIGSETOLD(td->td_sigmask, mask.__bits[0]);
	signotify(td);
	while (msleep(p->p_sigacts, &p->p_mtx, PPAUSE | PCATCH, "opause", 0) == 0)
		;
	mtx_unlock(&p->p_mtx);
	return EINTR;
}

// Puts a taken signal back when its number cannot reach the caller.
static void
sigwait_repost(thread *td, int sig)
{
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	tdsignal(td, sig, SIGTARGET_THREAD);
	mtx_unlock(&p->p_mtx);
}

// Errors are the call's result value, not a failure (but a restart
// stays a restart).
int
sigwait(thread *td, sigwait_args *uap)
{
	sigset_t set;
	int error = copyin(uap->set, &set, sizeof(set));
	if (error == 0) {
		siginfo_u info;
		error = kern_sigtimedwait(td, set, &info, nullptr);
		if (error == ERESTART)
			return error;
		if (error == 0) {
			error = copyout(&info.si_signo, uap->sig, sizeof(info.si_signo));
			if (error != 0)
				sigwait_repost(td, info.si_signo);
		}
	}
	td->td_retval[0] = error;
	return 0;
}

static int
sigtimedwait_common(thread *td, user_ptr<const sigset_t> uset, user_ptr<siginfo_u> uinfo,
    user_ptr<const timespec> uts)
{
	timespec ts;
	if (uts != nullptr) {
		if (int error = copyin(uts, &ts, sizeof(ts)))
			return error;
	}
	sigset_t set;
	if (int error = copyin(uset, &set, sizeof(set)))
		return error;
	siginfo_u info;
	if (int error = kern_sigtimedwait(td, set, &info, uts != nullptr ? &ts : nullptr))
		return error;
	if (uinfo != nullptr) {
		if (int error = copyout(&info, uinfo, sizeof(info))) {
			sigwait_repost(td, info.si_signo);
			return error;
		}
	}
	td->td_retval[0] = info.si_signo;
	return 0;
}

int
sigtimedwait(thread *td, sigtimedwait_args *uap)
{
	return sigtimedwait_common(td, uap->set, uap->info, uap->timeout);
}

int
sigwaitinfo(thread *td, sigwaitinfo_args *uap)
{
	return sigtimedwait_common(td, uap->set, uap->info, nullptr);
}

int
sigaltstack(thread *td, sigaltstack_args *uap)
{
	return exchange(uap->ss, uap->oss, [&](stack_t *ss, stack_t *oss) {
		proc *p = td->td_proc;
		mtx_lock(&p->p_mtx);
		int error = kern_sigaltstack(td, ss, oss);
		mtx_unlock(&p->p_mtx);
		return error;
	});
}

int
osigstack(thread *td, osigstack_args *uap)
{
	return exchange(uap->nss, uap->oss, [&](sigstack_u *nss, sigstack_u *oss) {
		proc *p = td->td_proc;
		mtx_lock(&p->p_mtx);
		sigstack_u old;
		old.ss_sp = uintptr_t(td->td_sigstk.ss_sp);
		old.ss_onstack = sigonstack(user_sp(td));
		if (nss != nullptr) {
			td->td_sigstk.ss_sp = reinterpret_cast<char *>(nss->ss_sp);
			td->td_sigstk.ss_size = 0;
			td->td_sigstk.ss_flags |= nss->ss_onstack & SIGSTK_ONSTACK;
			td->td_pflags |= TDP_ALTSTACK;
		}
		mtx_unlock(&p->p_mtx);
		if (oss != nullptr)
			*oss = old;
		return 0;
	});
}

} // namespace kernel
