// The system-call dispatcher: code and arguments from the user's frame and
// stack, the table entry of the process's ABI, the handler under Giant
// unless the entry is MP-safe, and the result back into the frame.

#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/clock.h"
#include "sys/proc_trap.h"
#include "sys/sysent.h"
#include "sys/time.h"
#include "sys/uaccess.h"
#include "sys/userret_work.h"
#include "machine/frame.h"

namespace kernel {


// The uptime second of the last watchdog pat, shared by every process.
int32_t syscall_dogpat_sec;

// Flagged processes pat the watchdog, except from inside a signal handler.
static bool
dogpat_wanted(const proc *p)
{
	return (p->p_rflag & PR_WDOGPAT) && p->p_sigdepth == 0 && dogreset != nullptr;
}

void
syscall_dogpat(proc *p, int32_t uptime_sec)
{
	if (dogpat_wanted(p) && uptime_sec != syscall_dogpat_sec) {
		dogreset(-1);
		syscall_dogpat_sec = uptime_sec;
	}
}

// The ABI's own decoding of the call, out of the common path so that code
// and params, whose addresses it takes, stay in registers there.
[[gnu::noinline]] static void
syscall_prep(sysentvec *sv, trapframe *frame, int *args, u_int *codep,
    user_ptr<char> *paramsp)
{
	u_int code = *codep;
	// The ABI's hook keeps the user's argument address in a bare pointer.
	caddr_t params = paramsp->raw();
	sv->sv_prepsyscall(frame, args, &code, &params);
	*codep = code;
	*paramsp = user_ptr<char>::from_raw(params);
}

// The steps after userret that tracing and stop events add; out of line,
// since almost no call has any.
[[gnu::noinline]] static void
syscall_leave_watched(thread *td, proc *p, u_int code, int error)
{
	if ((p->p_traceflag & KTRFAC_SYSRET) && !(td->td_pflags & TDP_INKTRACE))
		ktrsysret(code, error, td->td_retval[0]);
	if (p->p_stops & S_SCX) {
		mtx_lock(&p->p_mtx);
		stopevent(p, S_SCX, code);
		mtx_unlock(&p->p_mtx);
	}
	if ((p->p_flag & P_TRACED) && (p->p_stops & S_PT_SCX)) {
		mtx_lock(&p->p_mtx);
		ptracestop(td, SIGNO_TRAP);
		mtx_unlock(&p->p_mtx);
	}
}

// Every step is a test of a flag that is clear for almost every call; the
// work behind each one is kept off the straight path.
void
syscall(trapframe *frame)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	int args[SYS_MAXARGS];

	PCPU_PTR(cnt)->v_syscall++;
	u_int sticks = td->td_sticks;
	td->td_frame = frame;
	if (__predict_false(td->td_ucred != p->p_ucred))
		cred_update_thread(td);
	if (__predict_false(p->p_flag & P_SA))
		thread_user_enter(td);

	auto params = user_ptr<char>::from_addr(frame->tf_esp) + sizeof(int);
	u_int code = frame->tf_eax;
	int orig_tf_eflags = frame->tf_eflags;

	sysentvec *sv = p->p_sysent;
	if (__predict_false(sv->sv_prepsyscall != nullptr)) {
		syscall_prep(sv, frame, args, &code, &params);
	} else if (__predict_false(code == SYS_syscall)) {
		code = fuword(params);
		params += sizeof(int);
	} else if (__predict_false(code == SYS___syscall)) {
		code = fuword(params);
		params += sizeof(int64_t);
	}

	update_exec_reason(td, EXEC_REASON_SYSCALL, code);
	if (__predict_false(cpu_hog_checking_enable))
		update_exec_start_time();

	if (sv->sv_mask != 0)
		code &= sv->sv_mask;
	struct sysent *callp = __predict_false(code >= u_int(sv->sv_size)) ? &sv->sv_table[0] :
	    &sv->sv_table[code];
	int narg_word = callp->sy_narg;
	int narg = narg_word & SYF_ARGMASK;

	if (__predict_false(dogpat_wanted(p))) {
		timeval tv;
		microuptime(&tv);
		syscall_dogpat(p, tv.tv_sec);
	}

	int error = 0;
	// The argument area holds at most SYS_MAXARGS words; an entry that
	// claims more is refused rather than overrunning it.
	if (narg != 0) {
		if (__predict_false(narg > SYS_MAXARGS))
			error = EINVAL;
		else if (params != nullptr)
			error = copyin(params, args, narg * sizeof(int));
	}

	if (__predict_false(p->p_traceflag & KTRFAC_SYSCALL) && !(td->td_pflags & TDP_INKTRACE))
		ktrsyscall(code, narg, reinterpret_cast<register_t *>(args));

	bool giant = !(narg_word & SYF_MPSAFE);
	if (giant)
		mtx_lock(&Giant);

	if (__predict_true(error == 0)) {
		td->td_retval[0] = 0;
		td->td_retval[1] = frame->tf_edx;
		if (__predict_false(p->p_stops & S_SCE)) {
			mtx_lock(&p->p_mtx);
			stopevent(p, S_SCE, narg);
			mtx_unlock(&p->p_mtx);
		}
		if (__predict_false(p->p_flag & P_TRACED) && (p->p_stops & S_PT_SCE)) {
			mtx_lock(&p->p_mtx);
			ptracestop(td, SIGNO_TRAP);
			mtx_unlock(&p->p_mtx);
		}
		error = callp->sy_call(td, args);
	}

	if (__predict_true(error == 0)) {
		frame->tf_eax = td->td_retval[0];
		frame->tf_edx = td->td_retval[1];
		frame->tf_eflags &= ~PSL_C;
	} else if (error == ERESTART) {
		// Back over the calling instruction, so the call is made again.
		frame->tf_eip -= frame->tf_err;
	} else if (error != EJUSTRETURN) {
		if (sv->sv_errsize != 0)
			error = u_int(error) >= u_int(sv->sv_errsize) ? -1 : sv->sv_errtbl[error];
		frame->tf_eax = error;
		frame->tf_eflags |= PSL_C;
	}

	if (giant)
		mtx_unlock(&Giant);

	if (__predict_false(orig_tf_eflags & PSL_T) && !(orig_tf_eflags & PSL_VM)) {
		frame->tf_eflags &= ~PSL_T;
		trapsignal(td, SIGNO_TRAP, 0);
	}

	if (__predict_false(userret_pending(td)))
		userret(td, frame, sticks);

	if (__predict_false((p->p_traceflag & KTRFAC_SYSRET) || p->p_stops != 0))
		syscall_leave_watched(td, p, code, error);
}

} // namespace kernel
