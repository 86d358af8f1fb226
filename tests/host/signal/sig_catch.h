#pragma once
// For tests that watch a signal being posted: the thread's process
// catches the signal while the thread blocks it, so a posting stays
// pending on the process (a signal ignored by default would be dropped,
// and an unblocked one would end interruptible sleeps). The destructor
// puts the default action and the mask back.

#include "sys/signalvar.h"

namespace kernel {

class sig_catch_blocked {
public:
	sig_catch_blocked(thread *td, int sig) : td_(td), sig_(sig)
	{
		proc *p = td->td_proc;
		if (p->p_sigacts == nullptr) {
			p->p_sigacts = sigacts_alloc();
			siginit(p);
		}
		sigaction_u act = {};
		act.sa_handler_addr = 0x1000;	// never run: the signal stays blocked
		act.sa_flags = SIGACT_RESTART;
		(void)kern_sigaction(td, sig, &act, nullptr, 0);
		sigset_t set;
		SIGEMPTYSET(set);
		SIGADDSET(set, sig);
		(void)kern_sigprocmask(td, SIGPROCMASK_BLOCK, &set, nullptr, 0);
	}
	~sig_catch_blocked()
	{
		proc *p = td_->td_proc;
		mtx_lock(&p->p_mtx);
		sigqueue_delete_proc(p, sig_);
		mtx_unlock(&p->p_mtx);
		sigaction_u act = {};
		act.sa_flags = SIGACT_RESTART;
		(void)kern_sigaction(td_, sig_, &act, nullptr, 0);
		sigset_t set;
		SIGEMPTYSET(set);
		SIGADDSET(set, sig_);
		(void)kern_sigprocmask(td_, SIGPROCMASK_UNBLOCK, &set, nullptr, 0);
	}
	sig_catch_blocked(const sig_catch_blocked &) = delete;
	sig_catch_blocked &operator=(const sig_catch_blocked &) = delete;

private:
	thread *td_;
	int sig_;
};

// Whether sig waits on p or on any of its threads.
inline bool
sig_pending(proc *p, int sig)
{
	mtx_lock(&p->p_mtx);
	bool pending = sig_is_pending(p, sig);
	mtx_unlock(&p->p_mtx);
	return pending;
}

// Nothing pending for p or its threads any more.
inline void
sig_clear_all(proc *p)
{
	mtx_lock(&p->p_mtx);
	SIGEMPTYSET(p->p_siglist);
	for (thread *td = p->p_threads.first(); td != nullptr; td = p->p_threads.next(td))
		SIGEMPTYSET(td->td_siglist);
	mtx_unlock(&p->p_mtx);
}

inline void
sig_clear(proc *p, int sig)
{
	mtx_lock(&p->p_mtx);
	sigqueue_delete_proc(p, sig);
	mtx_unlock(&p->p_mtx);
}

} // namespace kernel
