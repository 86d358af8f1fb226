// getcontext, setcontext and swapcontext: the thread's machine context and
// signal mask to and from a user context.

#include "sys/ucontext.h"

#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "machine/sigframe.h"

namespace kernel {

namespace {

// The saved context resumes as a call that returned 0.
int
save_context(thread *td, user_ptr<ucontext_t> uout)
{
	ucontext_t uc;
	bzero(&uc, sizeof(uc));
	(void)get_mcontext(td, &uc.uc_mcontext, GET_MC_CLEAR_RET);
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	uc.uc_sigmask = td->td_sigmask;
	mtx_unlock(&p->p_mtx);
	return copyout(&uc, uout, UC_COPY_SIZE);
}

int
load_context(thread *td, user_ptr<const ucontext_t> uin)
{
	ucontext_t uc;
	if (int error = copyin(uin, &uc, UC_COPY_SIZE))
		return error;
	if (int error = set_mcontext(td, &uc.uc_mcontext))
		return error;
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	td->td_sigmask = uc.uc_sigmask;
	SIG_CANTMASK(td->td_sigmask);
	signotify(td);
	mtx_unlock(&p->p_mtx);
	// The loaded registers go back to user mode as they are.
	return EJUSTRETURN;
}

} // namespace

int
getcontext(thread *td, getcontext_args *uap)
{
	if (uap->ucp == nullptr)
		return EINVAL;
	return save_context(td, uap->ucp);
}

int
setcontext(thread *td, setcontext_args *uap)
{
	if (uap->ucp == nullptr)
		return EINVAL;
	return load_context(td, uap->ucp);
}

int
swapcontext(thread *td, swapcontext_args *uap)
{
	if (uap->oucp == nullptr || uap->ucp == nullptr)
		return EINVAL;
	if (int error = save_context(td, uap->oucp))
		return error;
	return load_context(td, uap->ucp);
}

} // namespace kernel
