// The ptrace system call: finding the target, deciding whether the caller
// may control it, and carrying out the request on a held, stopped target.

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/ptrace.h"
#include "sys/sx.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "machine/reg.h"
#include "vm/vm_extern.h"

namespace kernel {

// Carries a debugger's request from user space to the target and back. ptrace copies fixed-size
// records in and out, and kern_ptrace does the work in three steps: find and lock the target,
// check permission and state, then act while p_lock holds the process. Requests that let the
// target run only note a signal; one common block after the switch delivers it and resumes the
// threads. Locks are taken in the order proctree_lock, process mutex, sched_lock. A positive
// fips_level turns the whole call off with EPERM.
int fips_level;

namespace {

// Limits the console message in ptrace_check_controlled to one per boot.
bool stopped_trace_warned;

// The process and thread a pid or thread ID names, the process locked.
proc *
ptrace_find_target(pid_t pid, thread **tdp)
{
	*tdp = nullptr;
	// Numbers below PID_MAX_TRACE are process IDs; the rest are taken as thread IDs and searched
	// for in every process. Only a thread ID fills in *tdp, so for a plain pid kern_ptrace picks
	// the thread itself.
	if (pid < PID_MAX_TRACE)
		return pfind(pid);
	sx_slock(&allproc_lock);
	for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p)) {
		mtx_lock(&p->p_mtx);
		mtx_lock_spin(&sched_lock);
		for (thread *td = p->p_threads.first(); td != nullptr; td = p->p_threads.next(td)) {
			if (td->td_tid == pid) {
				mtx_unlock_spin(&sched_lock);
				sx_sunlock(&allproc_lock);
				*tdp = td;
				return p;
			}
		}
		mtx_unlock_spin(&sched_lock);
		mtx_unlock(&p->p_mtx);
	}
	sx_sunlock(&allproc_lock);
	return nullptr;
}

// A one-word or block transfer with the target's lock dropped.
int
ptrace_transfer(thread *td, proc *p, uio *uio)
{
	// proc_rwmem may have to fault in the target's pages, which can sleep, so the mutex cannot
	// stay held. The caller's p_lock count keeps the process in existence meanwhile.
	mtx_unlock(&p->p_mtx);
	int error = proc_rwmem(p, uio);
	mtx_lock(&p->p_mtx);
	(void)td;
	return error;
}

// The rules every request but attach and trace-me obeys: traced, by the
// caller, and stopped with every thread suspended.
int
ptrace_check_controlled(thread *td, proc *p)
{
	if (!(p->p_flag & P_TRACED))
		return EPERM;
	if (p->p_pptr != td->td_proc)
		return EBUSY;
	// Resuming the target clears P_WAITED, so after a continue further requests get EBUSY until
	// the target has stopped and the flag is set again.
	if (!P_SHOULDSTOP(p) || p->p_suspcount != p->p_numthreads || !(p->p_flag & P_WAITED))
		return EBUSY;
	if (!(p->p_flag & P_STOPPED_TRACE) && !stopped_trace_warned) {
		stopped_trace_warned = true;
		printf("P_STOPPED_TRACE not set.\n");
	}
	return 0;
}

} // namespace

int
kern_ptrace(thread *td, int req, pid_t pid, void *addr, int data)
{
	if (fips_level > 0)
		return EPERM;
	if (!ptrace_known_request(req))
		return EINVAL;
	// Decided before the target is looked up, because the tree lock has to be taken ahead of the
	// process mutex.
	bool proctree_locked = ptrace_needs_proctree(req);
	if (proctree_locked)
		sx_xlock(&proctree_lock);
	proc *curp = td->td_proc;
	proc *p;
	thread *td2 = nullptr;
	int error = 0;
	bool protected_detach = false;
	if (req == PT_TRACE_ME) {
		p = curp;
		mtx_lock(&p->p_mtx);
	} else {
		p = ptrace_find_target(pid, &td2);
		if (p == nullptr) {
			if (proctree_locked)
				sx_xunlock(&proctree_lock);
			return ESRCH;
		}
	}
	// Only for exits before p_lock is raised. Later failures set error and break, so that the
	// common tail gives the hold back.
	auto fail = [&](int e) {
		mtx_unlock(&p->p_mtx);
		if (proctree_locked)
			sx_xunlock(&proctree_lock);
		return e;
	};
	if (p->p_flag & P_WEXIT)
		return fail(ESRCH);
	if ((error = p_cansee(td, p)) != 0)
		return fail(error);
	if ((error = p_candebug(td, p)) != 0)
		return fail(error);
	if (p->p_textvp != nullptr && (p->p_textvp->v_vflag & VV_NOTRACE_EXEC)) {
		if (!(p->p_flag & P_TRACED))
			return fail(EPERM);
		// A traced process running a protected program is let go.
		req = PT_DETACH;
		// An address of 1 means to continue at the current pc, and data 0 means no signal. The
		// substituted detach still passes the checks below, so only the controlling tracer can
		// trigger it.
		addr = reinterpret_cast<void *>(1);
		data = 0;
		protected_detach = true;
		if (!proctree_locked) {
			// Detach changes the parent: take the tree lock in order.
			mtx_unlock(&p->p_mtx);
			sx_xlock(&proctree_lock);
			proctree_locked = true;
			mtx_lock(&p->p_mtx);
		}
	}
	if (p->p_flag & P_SYSTEM)
		return fail(EINVAL);
	if (td2 == nullptr) {
		// Prefer the thread that reported the stop, since it is the one that picks up the signal
		// in td_xsig.
		if ((p->p_flag & P_STOPPED_TRACE) && p->p_xthread != nullptr)
			td2 = p->p_xthread;
		else
			td2 = p->p_threads.first();
	}
	switch (req) {
	case PT_TRACE_ME:
		break;
	case PT_ATTACH:
		if (p == curp)
			return fail(EINVAL);
		if (p->p_flag & P_TRACED)
			return fail(EBUSY);
		// A traced caller may not attach to one of its ancestors, its own tracer among them: that
		// would close a loop of processes tracing each other. The walk ends at pid 1.
		if (curp->p_flag & P_TRACED) {
			for (proc *pp = curp->p_pptr; pp != nullptr; pp = pp->p_pptr) {
				if (pp == p)
					return fail(EINVAL);
				if (pp->p_pid <= 1)
					break;
			}
		}
		break;
	case PT_CLEARSTEP:
		// A thread may clear its own single-step without being traced or stopped.
		if (td2 == td)
			break;
		[[fallthrough]];
	default:
		if ((error = ptrace_check_controlled(td, p)) != 0)
			return fail(error);
		break;
	}

	// Hold the target so it cannot be freed while its lock is dropped, and
	// bring it back into memory if it was swapped out.
	p->p_lock++;
	faultin(p);
	td->td_retval[0] = 0;
	bool signal_step = false;
	int sig = 0;
	switch (req) {
	case PT_TRACE_ME:
		p->p_flag |= P_TRACED;
		// Remembered so that PT_DETACH can give the process back. The parent stays as it is here,
		// which makes it the tracer.
		p->p_oppid = p->p_pptr != nullptr ? p->p_pptr->p_pid : 0;
		break;
	case PT_ATTACH:
		p->p_flag |= P_TRACED;
		p->p_oppid = p->p_pptr != nullptr ? p->p_pptr->p_pid : 0;
		if (p->p_pptr != curp)
			proc_reparent(p, curp);
		sig = KTHREAD_SUSPEND_SIG;	// SIGSTOP
		signal_step = true;
		break;
	case PT_CONTINUE: case PT_STEP: case PT_DETACH:
	case PT_TO_SCE: case PT_TO_SCX: case PT_SYSCALL:
		// The cast also rejects negative values: -1 becomes 4294967295. Zero passes and means
		// resume without a signal.
		if (u_int(data) > 128) {
			error = EINVAL;
			break;
		}
		if (req == PT_TO_SCE)
			p->p_stops |= S_PT_SCE;
		else if (req == PT_TO_SCX)
			p->p_stops |= S_PT_SCX;
		else if (req == PT_SYSCALL)
			p->p_stops |= S_PT_SCE | S_PT_SCX;
		if (req == PT_STEP && (error = proc_sstep(td2)) != 0)
			break;
		if (addr != reinterpret_cast<void *>(1) &&
		    (error = ptrace_set_pc(td2, u_long(uintptr_t(addr)))) != 0)
			break;
		if (req == PT_DETACH) {
			p->p_stops &= ~(S_PT_SCE | S_PT_SCX);
			// If parent 100 had its child attached by debugger 200, p_oppid is 100 and the child
			// goes back to 100, or to initproc if 100 is gone. After PT_TRACE_ME the two normally
			// match and nothing moves.
			if (p->p_pptr == nullptr || p->p_oppid != p->p_pptr->p_pid) {
				proc *pp = nullptr;
				if (p->p_oppid != 0 && p->p_oppid != p->p_pid) {
					// pfind locks the old parent: drop the target's
					// lock to keep the order of the two.
					mtx_unlock(&p->p_mtx);
					pp = pfind(p->p_oppid);
					if (pp != nullptr)
						mtx_unlock(&pp->p_mtx);
					mtx_lock(&p->p_mtx);
				}
				if (pp == nullptr)
					pp = initproc;
				if (pp != nullptr) {
					proc_reparent(p, pp);
					if (pp == initproc)
						p->p_sigparent = 20;	// SIGCHLD
				}
			}
			p->p_flag &= ~(P_TRACED | P_WAITED);
			p->p_oppid = 0;
		}
		sig = data;
		signal_step = true;
		break;
	case PT_KILL:
		sig = 9;
		signal_step = true;
		break;
	case PT_READ_I: case PT_READ_D: case PT_WRITE_I: case PT_WRITE_D: {
		bool writing = req == PT_WRITE_I || req == PT_WRITE_D;
		int word = writing ? data : 0;
		iovec iov = {&word, sizeof(word)};
		uio uio = kernel_uio(&iov, off_t(uintptr_t(addr)), writing ? UIO_WRITE : UIO_READ, td);
		error = ptrace_transfer(td, p, &uio);
		// A partial word is of no use to the caller, so a short transfer becomes EINVAL; other
		// errors, such as EFAULT, pass through.
		if (uio.uio_resid != 0 && (error == 0 || error == ENOSPC || error == EPERM))
			error = EINVAL;
		if (error == 0 && !writing)
			td->td_retval[0] = word;
		break;
	}
	case PT_IO: {
		auto *piod = static_cast<ptrace_io_desc *>(addr);
		iovec iov = {reinterpret_cast<void *>(uintptr_t(piod->piod_addr)), piod->piod_len};
		uio uio{};
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = off_t(piod->piod_offs);
		uio.uio_resid = int(piod->piod_len);
		uio.uio_segflg = UIO_USERSPACE;
		uio.uio_td = td;
		switch (piod->piod_op) {
		case PIOD_READ_D: case PIOD_READ_I:
			uio.uio_rw = UIO_READ;
			break;
		case PIOD_WRITE_D: case PIOD_WRITE_I:
			uio.uio_rw = UIO_WRITE;
			break;
		default:
			error = EINVAL;
			break;
		}
		if (error != 0)
			break;
		// uio_resid is an int, so a length above INT_MAX would turn negative there; refuse it
		// before the transfer.
		if (int(piod->piod_len) < 0) {
			error = EINVAL;
			break;
		}
		error = ptrace_transfer(td, p, &uio);
		// Turns the requested length into the count moved: 100 asked with 40 left over gives 60.
		piod->piod_len -= uint32_t(uio.uio_resid);
		break;
	}
	case PT_LWPINFO: {
		// data is the size of the caller's record. A shorter one is accepted, and ptrace limits
		// what is copied out.
		if (data <= 0 || data > int(sizeof(ptrace_lwpinfo))) {
			error = EINVAL;
			break;
		}
		auto *pl = static_cast<ptrace_lwpinfo *>(addr);
		pl->pl_lwpid = td2->td_tid;
		pl->pl_event = (td2->td_flags & TDF_XSIG) ? PL_EVENT_SIGNAL : PL_EVENT_NONE;
		pl->pl_flags = 0;
		if (td2->td_pflags & TDP_SA) {
			pl->pl_flags = PL_FLAG_SA;
			if (td2->td_upcall != nullptr && !(td2->td_pflags & TDP_CAN_UNBIND))
				pl->pl_flags |= PL_FLAG_BOUND;
		}
		break;
	}
	case PT_GETNUMLWPS:
		td->td_retval[0] = p->p_numthreads;
		break;
	case PT_GETLWPLIST: {
		if (data <= 0) {
			error = EINVAL;
			break;
		}
		int num = data < p->p_numthreads ? data : p->p_numthreads;
		// M_NOWAIT because the process mutex is held and the allocation must not sleep. The IDs
		// are gathered here first, as copyout can fault and so runs with the mutex dropped.
		auto *buf = static_cast<int32_t *>(malloc(size_t(num) * sizeof(int32_t), M_TEMP,
		    M_NOWAIT));
		if (buf == nullptr) {
			error = ENOMEM;
			break;
		}
		int n = 0;
		mtx_lock_spin(&sched_lock);
		for (thread *t = p->p_threads.first(); t != nullptr && n < num;
		     t = p->p_threads.next(t))
			buf[n++] = t->td_tid;
		mtx_unlock_spin(&sched_lock);
		mtx_unlock(&p->p_mtx);
		error = copyout(buf, user_ptr<void>::from_raw(addr), size_t(n) * sizeof(int32_t));
		free(buf, M_TEMP);
		mtx_lock(&p->p_mtx);
		if (error == 0)
			td->td_retval[0] = n;
		break;
	}
	case PT_CLEARSTEP:
		error = ptrace_clear_single_step(td2);
		break;
	case PT_SETSTEP:
		error = proc_sstep(td2);
		break;
	case PT_SUSPEND:
		mtx_lock_spin(&sched_lock);
		// Only marks the thread. When the process is resumed, thread_suspend_check keeps it
		// stopped as long as the process is traced and the flag is set.
		td2->td_flags |= TDF_DBSUSPEND;
		mtx_unlock_spin(&sched_lock);
		break;
	case PT_RESUME:
		mtx_lock_spin(&sched_lock);
		td2->td_flags &= ~TDF_DBSUSPEND;
		mtx_unlock_spin(&sched_lock);
		break;
	case PT_GETREGS:
		error = proc_read_regs(td2, static_cast<reg *>(addr));
		break;
	case PT_SETREGS:
		error = proc_write_regs(td2, static_cast<const reg *>(addr));
		break;
	case PT_GETFPREGS:
		error = proc_read_fpregs(td2, static_cast<fpreg *>(addr));
		break;
	case PT_SETFPREGS:
		error = proc_write_fpregs(td2, static_cast<const fpreg *>(addr));
		break;
	case PT_GETDBREGS:
		error = proc_read_dbregs(td2, static_cast<dbreg *>(addr));
		break;
	case PT_SETDBREGS:
		error = proc_write_dbregs(td2, static_cast<const dbreg *>(addr));
		break;
	default:
		// Requests from PT_FIRSTMACH up belong to the machine-dependent code.
		error = req >= PT_FIRSTMACH ? cpu_ptrace(td2, req, addr, data) : EINVAL;
		break;
	}

	// Any error above skips this block, so a failed continue or step leaves the target stopped.
	if (error == 0 && signal_step) {
		if (proctree_locked) {
			sx_xunlock(&proctree_lock);
			// Keeps the tail from releasing the tree lock a second time.
			proctree_locked = false;
		}
		mtx_lock_spin(&sched_lock);
		td2->td_flags &= ~TDF_XSIG;
		mtx_unlock_spin(&sched_lock);
		td2->td_xsig = sig;
		p->p_xstat = u_short(sig);
		p->p_xthread = nullptr;
		if (P_SHOULDSTOP(p) & (P_STOPPED_SIG | P_STOPPED_TRACE)) {
			thread_continued(p);
			// The stopped thread takes the signal as the one to deliver.
			mtx_lock_spin(&sched_lock);
			if (req == PT_DETACH) {
				for (thread *t = p->p_threads.first(); t != nullptr;
				     t = p->p_threads.next(t))
					t->td_flags &= ~TDF_DBSUSPEND;
			}
			// Has to come before thread_unsuspend, which releases all the threads only once
			// P_SHOULDSTOP is clear.
			p->p_flag &= ~(P_STOPPED_TRACE | P_STOPPED_SIG | P_WAITED);
			thread_unsuspend(p);
			mtx_unlock_spin(&sched_lock);
		} else if (sig != 0) {
			// The target was not stopped, as when attaching to a running process, so the signal is
			// posted in the ordinary way.
			psignal(p, sig);
		}
	}

	// The last hold on an exiting process wakes whoever sleeps on p_lock.
	if (--p->p_lock == 0 && (p->p_flag & P_WEXIT))
		wakeup(&p->p_lock);
	mtx_unlock(&p->p_mtx);
	if (proctree_locked)
		sx_xunlock(&proctree_lock);
	// The forced detach reports EPERM even when it succeeds, because the request the caller made
	// was not carried out.
	return protected_detach ? EPERM : error;
}

int
ptrace(thread *td, ptrace_args *uap)
{
	union {
		ptrace_io_desc piod;
		ptrace_lwpinfo pl;
		reg r;
		fpreg fpr;
		dbreg dbr;
	} r;
	// kern_ptrace gets the user's address or, for the requests with a
	// record, the kernel copy of it.
	void *addr = uap->addr.raw();
	int insize = ptrace_copyin_size(uap->req);
	int outsize = ptrace_copyout_size(uap->req, uap->data);
	if (uap->req == PT_LWPINFO && (uap->data <= 0 || uap->data > int(sizeof(r.pl))))
		outsize = 0;	// kern_ptrace refuses the size
	if (insize > 0 || outsize > 0 || uap->req == PT_LWPINFO) {
		// Zeroed so that fields kern_ptrace does not fill in reach the user as zeros.
		bzero(&r, sizeof(r));
		addr = &r;
	}
	if (insize > 0) {
		if (int error = copyin(uap->addr, &r, size_t(insize)))
			return error;
	}
	int error = kern_ptrace(td, uap->req, uap->pid, addr, uap->data);
	// Records go back only on success, so after a failed PT_IO the user's piod_len is unchanged.
	if (error == 0 && outsize > 0)
		error = copyout(&r, uap->addr, size_t(outsize));
	return error;
}

} // namespace kernel
