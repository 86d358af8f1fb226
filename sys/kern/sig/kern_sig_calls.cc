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

int
sigaction_common(thread *td, sigaction_args *uap, int kflags)
{
	sigaction_u act, oact;
	if (uap->act != nullptr) {
		if (int error = copyin(uap->act, &act, sizeof(act)))
			return error;
	}
	int error = kern_sigaction(td, uap->sig, uap->act != nullptr ? &act : nullptr,
	    uap->oact != nullptr ? &oact : nullptr, kflags);
	if (error == 0 && uap->oact != nullptr)
		error = copyout(&oact, uap->oact, sizeof(oact));
	return error;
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
	if (uap->signum <= 0 || uap->signum >= SIGNO_NPROPS)
		return EINVAL;
	sigaction_u nsa, osa;
	if (uap->nsa != nullptr) {
		osigaction_u sa;
		if (int error = copyin(uap->nsa, &sa, sizeof(sa)))
			return error;
		nsa.sa_handler_addr = sa.sa_handler_addr;
		nsa.sa_flags = sa.sa_flags;
		OSIG2SIG(sa.sa_mask, nsa.sa_mask);
	}
	int error = kern_sigaction(td, uap->signum, uap->nsa != nullptr ? &nsa : nullptr,
	    uap->osa != nullptr ? &osa : nullptr, KSA_OSIGSET);
	if (error == 0 && uap->osa != nullptr) {
		osigaction_u sa = {osa.sa_handler_addr, SIG2OSIG(osa.sa_mask), osa.sa_flags};
		error = copyout(&sa, uap->osa, sizeof(sa));
	}
	return error;
}

int
osigvec(thread *td, osigvec_args *uap)
{
	if (uap->signum <= 0 || uap->signum >= SIGNO_NPROPS)
		return EINVAL;
	sigaction_u nsa, osa;
	if (uap->nsv != nullptr) {
		sigvec_u vec;
		if (int error = copyin(uap->nsv, &vec, sizeof(vec)))
			return error;
		nsa.sa_handler_addr = vec.sv_handler;
		OSIG2SIG(vec.sv_mask, nsa.sa_mask);
		nsa.sa_flags = vec.sv_flags ^ SV_INTERRUPT;
	}
	int error = kern_sigaction(td, uap->signum, uap->nsv != nullptr ? &nsa : nullptr,
	    uap->osv != nullptr ? &osa : nullptr, KSA_OSIGSET);
	if (error == 0 && uap->osv != nullptr) {
		sigvec_u vec = {osa.sa_handler_addr, SIG2OSIG(osa.sa_mask),
		    (osa.sa_flags & ~SIGACT_NOCLDWAIT) ^ SV_INTERRUPT};
		error = copyout(&vec, uap->osv, sizeof(vec));
	}
	return error;
}

int
sigprocmask(thread *td, sigprocmask_args *uap)
{
	sigset_t set, oset;
	if (uap->set != nullptr) {
		if (int error = copyin(uap->set, &set, sizeof(set)))
			return error;
	}
	int error = kern_sigprocmask(td, uap->how, uap->set != nullptr ? &set : nullptr,
	    uap->oset != nullptr ? &oset : nullptr, 0);
	if (error == 0 && uap->oset != nullptr)
		error = copyout(&oset, uap->oset, sizeof(oset));
	return error;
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

int
osigblock(thread *td, osigblock_args *uap)
{
	proc *p = td->td_proc;
	sigset_t set;
	OSIG2SIG(uap->mask, set);
	SIG_CANTMASK(set);
	mtx_lock(&p->p_mtx);
	td->td_retval[0] = register_t(SIG2OSIG(td->td_sigmask));
	SIGSETOR(td->td_sigmask, set);
	mtx_unlock(&p->p_mtx);
	return 0;
}

int
osigsetmask(thread *td, osigsetmask_args *uap)
{
	proc *p = td->td_proc;
	sigset_t set;
	OSIG2SIG(uap->mask, set);
	SIG_CANTMASK(set);
	mtx_lock(&p->p_mtx);
	td->td_retval[0] = register_t(SIG2OSIG(td->td_sigmask));
	SIGSETOLD(td->td_sigmask, set.__bits[0]);
	signotify(td);
	mtx_unlock(&p->p_mtx);
	return 0;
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
	stack_t ss, oss;
	if (uap->ss != nullptr) {
		if (int error = copyin(uap->ss, &ss, sizeof(ss)))
			return error;
	}
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	int error = kern_sigaltstack(td, uap->ss != nullptr ? &ss : nullptr,
	    uap->oss != nullptr ? &oss : nullptr);
	mtx_unlock(&p->p_mtx);
	if (error == 0 && uap->oss != nullptr)
		error = copyout(&oss, uap->oss, sizeof(oss));
	return error;
}

int
osigstack(thread *td, osigstack_args *uap)
{
	sigstack_u nss, oss;
	if (uap->nss != nullptr) {
		if (int error = copyin(uap->nss, &nss, sizeof(nss)))
			return error;
	}
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	oss.ss_sp = uintptr_t(td->td_sigstk.ss_sp);
	oss.ss_onstack = sigonstack(user_sp(td));
	if (uap->nss != nullptr) {
		td->td_sigstk.ss_sp = reinterpret_cast<char *>(nss.ss_sp);
		td->td_sigstk.ss_size = 0;
		td->td_sigstk.ss_flags |= nss.ss_onstack & SIGSTK_ONSTACK;
		td->td_pflags |= TDP_ALTSTACK;
	}
	mtx_unlock(&p->p_mtx);
	if (uap->oss != nullptr)
		return copyout(&oss, uap->oss, sizeof(oss));
	return 0;
}

} // namespace kernel
