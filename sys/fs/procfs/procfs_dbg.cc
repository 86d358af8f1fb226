// The debugger's files of a process directory: the register sets of its
// first thread, its memory, and the stop-event requests and last close of
// the mem file.

#include "fs/procfs/procfs.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/ptrace.h"
#include "sys/proc_trap.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "machine/reg.h"

namespace kernel {

namespace {

// One register set: read into a copy, moved from the transfer's offset
// inside it, written back whole for a write to a stopped process. Every
// transfer starts again at the beginning of the set.
template <typename Regs, int (*Fill)(thread *, Regs *), int (*Set)(thread *, const Regs *)>
int
procfs_rwregs(thread *td, proc *p, uio *uio)
{
	if (uio == nullptr)
		return EINVAL;
	mtx_lock(&p->p_mtx);
	if (p_candebug(td, p) != 0) {
		mtx_unlock(&p->p_mtx);
		return EPERM;
	}
	thread *td2 = p->p_threads.first();
	Regs r{};
	int error = td2 != nullptr ? Fill(td2, &r) : ESRCH;
	if (error == 0) {
		mtx_unlock(&p->p_mtx);
		error = uiomove_frombuf(&r, int(sizeof(r)), uio);
		mtx_lock(&p->p_mtx);
	}
	if (error == 0 && uio->uio_rw == UIO_WRITE) {
		if (!P_SHOULDSTOP(p))
			error = EBUSY;
		else
			error = Set(td2, &r);
	}
	mtx_unlock(&p->p_mtx);
	uio->uio_offset = 0;
	return error;
}

void
procfs_fill_status(proc *p, procfs_stop_status *ps)
{
	ps->state = p->p_step == 0;
	ps->flags = 0;
	ps->events = p->p_stops;
	ps->why = p->p_step ? p->p_stype : 0;
	ps->val = p->p_step ? p->p_xstat : 0;
}

} // namespace

int
procfs_doprocregs(thread *td, proc *p, pfs_tree_node *, sbuf *, uio *uio)
{
	return procfs_rwregs<reg, fill_regs, set_regs>(td, p, uio);
}

int
procfs_doprocfpregs(thread *td, proc *p, pfs_tree_node *, sbuf *, uio *uio)
{
	return procfs_rwregs<fpreg, fill_fpregs, set_fpregs>(td, p, uio);
}

int
procfs_doprocdbregs(thread *td, proc *p, pfs_tree_node *, sbuf *, uio *uio)
{
	return procfs_rwregs<dbreg, fill_dbregs, set_dbregs>(td, p, uio);
}

int
procfs_doprocmem(thread *td, proc *p, pfs_tree_node *, sbuf *, uio *uio)
{
	if (uio == nullptr || uio->uio_resid == 0)
		return 0;
	mtx_lock(&p->p_mtx);
	int error = p_candebug(td, p);
	mtx_unlock(&p->p_mtx);
	if (error != 0)
		return error;
	return proc_rwmem(p, uio);
}

int
procfs_ioctl(thread *td, proc *p, pfs_tree_node *, u_long cmd, void *data)
{
	if (p == nullptr)
		return EINVAL;
	int error = 0;
	mtx_lock(&p->p_mtx);
	switch (cmd) {
	case PROCFS_STOP_SET:
	case PROCFS_STOP_SET_OLD:
		p->p_stops |= *static_cast<uint32_t *>(data);
		break;
	case PROCFS_STOP_CLEAR:
	case PROCFS_STOP_CLEAR_OLD:
		p->p_stops &= ~*static_cast<uint32_t *>(data);
		break;
	case PROCFS_SET_FLAGS:
	case PROCFS_SET_FLAGS_OLD: {
		int flags = *static_cast<int *>(data) & 0xff;
		if ((flags & PF_ISUGID_OK) && (error = suser(td)) != 0)
			break;
		p->p_pfsflags = u_char(flags);
		break;
	}
	case PROCFS_GET_FLAGS:
		*static_cast<int *>(data) = p->p_pfsflags;
		break;
	case PROCFS_WAIT:
		while (p->p_step == 0) {
			error = msleep(&p->p_stype, &p->p_mtx, PWAIT | PCATCH, "pioctl", 0);
			if (error != 0)
				break;
		}
		procfs_fill_status(p, static_cast<procfs_stop_status *>(data));
		break;
	case PROCFS_STATUS:
		procfs_fill_status(p, static_cast<procfs_stop_status *>(data));
		break;
	case PROCFS_CONTINUE:
	case PROCFS_CONTINUE_OLD: {
		if (p->p_step == 0)
			break;
		int sig = *static_cast<int *>(data);
		if (sig < 0 || sig > 128) {
			error = EINVAL;
			break;
		}
		if (sig != 0)
			psignal(p, sig);
		p->p_step = 0;
		wakeup(&p->p_step);
		break;
	}
	default:
		error = ENOTTY;
		break;
	}
	mtx_unlock(&p->p_mtx);
	return error;
}

// Called with p locked (or null when the process is gone).
int
procfs_close(thread *, proc *p, pfs_tree_node *)
{
	if (p != nullptr && !(p->p_pfsflags & PF_LINGER)) {
		p->p_pfsflags = 0;
		p->p_stops = 0;
		p->p_step = 0;
		wakeup(&p->p_step);
	}
	return 0;
}

} // namespace kernel
