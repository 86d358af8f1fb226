// The router's multiplexed system call (159): platform actions for the
// routing daemons, the watchdog-pat mark on a process tree, FIPS error
// reports and the FIPS level, and the verified-execution check of an open
// file. fips_error is the one reaction to a FIPS error.

#include "sys/vlrnsys.h"

#include "sys/errno.h"
#include "sys/file.h"
#include "sys/fs_syscalls.h"
#include "sys/imgact.h"
#include "sys/lockmgr.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/ptrace.h"
#include "sys/signalvar.h"
#include "sys/sx.h"
#include "sys/syslog.h"
#include "sys/uaccess.h"
#include "sys/veriexec.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

// Dispatches on the command in vlrnsys and answers with an errno; the level commands also put the
// level in td_retval[0]. A report goes from fips_report to fips_error, which logs it and then
// panics, ends the calling process or, with no process, returns. This hook may be null, and the
// disconnect command then succeeds without doing anything.
void (*vlrn_pfe_disconnect_all)(int);

namespace {

constexpr int FIPS_LEVEL_MAX = 2;
constexpr int FIPS_ERR_NOPANIC = 9;

int
veriexec_enforcing()
{
	return (veriexec_state & VERIEXEC_ENFORCE) != 0;
}

// Clears the watchdog-pat mark of p and of every marked child, through
// marked children only.
void
clear_wdogpat(proc *p)
{
	// The caller may already hold p's lock; it is then left held, and otherwise taken just for the
	// flag.
	bool held = mtx_owned(&p->p_mtx);
	if (!held)
		mtx_lock(&p->p_mtx);
	p->p_rflag &= ~PR_WDOGPAT;
	if (!held)
		mtx_unlock(&p->p_mtx);
	sx_slock(&proctree_lock);
	for (proc *c = p->p_children.first(); c != nullptr; c = c->p_children.next(c)) {
		mtx_lock(&c->p_mtx);
		bool marked = (c->p_rflag & PR_WDOGPAT) != 0;
		// Dropped before the recursive call, which takes the child's lock itself.
		mtx_unlock(&c->p_mtx);
		if (marked)
			clear_wdogpat(c);
	}
	sx_sunlock(&proctree_lock);
}

int
fips_report(thread *td, user_ptr<const fips_error_report> uaddr)
{
	char text[256];
	fips_error_report r;
	int error = copyin(uaddr, &r, sizeof(r));
	if (error != 0) {
		snprintf(text, sizeof(text), "botched call: error=%d", error);
		return fips_error(td, -1, text);
	}
	text[0] = '\0';
	if (r.fe_len >= 1) {
		// One byte stays free for the terminator: a length of 300 copies 255 bytes and puts the
		// NUL at text[255]. A failed copy empties the text, so the fallback below reports the
		// error number instead.
		size_t n = r.fe_len < 255 ? size_t(r.fe_len) : 255;
		error = copyin(user_ptr<const void>::from_addr(uintptr_t(r.fe_msg)), text, n);
		text[error == 0 ? n : 0] = '\0';
	}
	if (text[0] == '\0')
		snprintf(text, sizeof(text), "unknown error=%d", error);
	return fips_error(td, r.fe_code, text);
}

int
fips_raise(thread *td, int level)
{
	// The real uid counts here, and even root is refused while verified execution is not enforced.
	if (td->td_ucred->cr_ruid != 0 || !veriexec_enforcing())
		return EPERM;
	// The level can only rise. At level 1 a request for 2 is taken, while 0 or 3 changes nothing
	// and still succeeds, returning 1.
	if (level > fips_level && level <= FIPS_LEVEL_MAX)
		fips_level = level;
	td->td_retval[0] = fips_level;
	return 0;
}

int
veriexec_check_fd(thread *td, int fd)
{
	file *fp;
	int error = getvnode(td->td_proc->p_fd, fd, &fp);
	if (error != 0)
		return error;
	if (fp->f_type != DTYPE_VNODE) {
		fdrop(fp, td);
		return EINVAL;
	}
	vnode *vp = fp->f_vnode;
	vattr va{};
	exec_image request{};
	request.proc = td->td_proc;
	request.vp = vp;
	request.attr = &va;
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	// Attributes are read and checked under one hold of the vnode lock; request.attr already
	// points at va, which this call fills.
	error = VOP_GETATTR(vp, &va, td->td_ucred, td);
	if (error == 0)
		error = check_veriexec(&request, 1, td);
	VOP_UNLOCK(vp, 0, td);
	fdrop(fp, td);
	return error;
}

} // namespace

int
fips_error(thread *td, int code, const char *message)
{
	char prefix[64] = "";
	proc *p = td != nullptr ? td->td_proc : nullptr;
	if (p != nullptr)
		snprintf(prefix, sizeof(prefix), "pid %d (%s), uid %d, ", p->p_pid, p->p_comm,
		    td->td_ucred != nullptr ? int(td->td_ucred->cr_uid) : -1);
	kern_log(LOG_ERR, "%sFIPS error %d: %s", prefix, code, message);
	// A panic needs securelevel and fips_level both above 0 and a code other than 9; a report with
	// code 9 still ends the calling process below.
	if (securelevel > 0 && fips_level > 0 && code != FIPS_ERR_NOPANIC)
		panic("%sFIPS error %d: %s", prefix, code, message);
	if (p == nullptr)
		return 1;
	// sigexit is entered with the process lock held and does not return.
	mtx_lock(&p->p_mtx);
	sigexit(td, SIGNO_ABRT);
}

int
vlrnsys(thread *td, vlrnsys_args *uap)
{
	proc *p = td->td_proc;
	switch (uap->cmd) {
	case VLRN_PFE_DISCONNECT:
		if (vlrn_pfe_disconnect_all != nullptr)
			vlrn_pfe_disconnect_all(0);
		return 0;
	case VLRN_SCB_RESTART:
		// This chassis has no system control board to reset.
		return 0;
	case VLRN_OSTREL_NMI:
		kern_log(LOG_WARNING, "OSTREL NMI initiated by routing engine: process %d\n",
		    p->p_pid);
		return 0;	// no board NMI line on this machine
	case VLRN_WDOGPAT_SET:
		mtx_lock(&p->p_mtx);
		p->p_rflag |= PR_WDOGPAT;
		mtx_unlock(&p->p_mtx);
		return 0;
	case VLRN_WDOGPAT_CLEAR:
		clear_wdogpat(p);
		return 0;
	case VLRN_FIPS_ERROR:
		return fips_report(td, user_ptr<const fips_error_report>::from_addr(uap->arg));
	case VLRN_FIPS_SET_LEVEL:
		return fips_raise(td, int(uap->arg));
	case VLRN_FIPS_GET_LEVEL:
		td->td_retval[0] = fips_level;
		return 0;
	case VLRN_VERIEXEC_CHECK_FD:
		return veriexec_check_fd(td, int(uap->arg));
	default:
		kern_log(LOG_ERR, "Illegal Velorin syscall: process %p command %lu!\n",
		    static_cast<void *>(p), u_long(uap->cmd));
		return ENOENT;
	}
}

} // namespace kernel
