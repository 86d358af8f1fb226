// Fork, as far as kernel processes need it: a new process from the zone
// with its own pid, its parent's group and priorities, born stopped when
// asked. Address spaces, descriptors, credentials and signal actions join
// as their subsystems arrive.

#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/ktrace.h"
#include "sys/event.h"
#include "sys/filedesc.h"
#include "sys/kuackmem.h"
#include "sys/priv.h"
#include "vm/pmap.h"
#include "sys/proc_trap.h"
#include "sys/time.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/vnode.h"
#include "sys/resource.h"
#include "sys/signalvar.h"
#include "sys/ucred.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/frame.h"
#include "vm/uma.h"
#include "vm/vm_extern.h"

namespace kernel {

int randompid;
// No pid in [trypid, pidchecked) is known to be taken. Guarded by
// allproc_lock held exclusive.
static pid_t pidchecked;

static int
sysctl_kern_randompid(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	sx_xlock(&allproc_lock);
	int pid = randompid;
	int error = sysctl_handle_int(oidp, &pid, 0, req);
	if (error == 0 && req->newptr != nullptr) {
		if (pid < 0 || pid > PID_MAX - 100)
			pid = PID_MAX - 100;
		else if (pid < 2)
			pid = 0;
		else if (pid < 100)
			pid = 100;
		randompid = pid;
	}
	sx_xunlock(&allproc_lock);
	return error;
}
SYSCTL_PROC(_kern, OID_AUTO, randompid, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_kern_randompid, "I", "Random PID modulus");

// Does any ID a process stands for equal pid?
static inline bool
proc_uses_id(proc *p, pid_t pid)
{
	if (p->p_pid == pid)
		return true;
	pgrp *pg = p->p_pgrp;
	if (pg == nullptr)
		return false;
	return pg->pg_id == pid || (pg->pg_session != nullptr && pg->pg_session->s_sid == pid);
}

static inline void
lower_bound(pid_t id, pid_t trypid)
{
	if (id > trypid && id < pidchecked)
		pidchecked = id;
}

// The next free pid: not used as a process, group or session ID by a
// live or zombie process. RFHIGHPID takes one of at least 10 without
// moving lastpid. Caller holds allproc_lock exclusive.
pid_t
fork_findpid(int flags)
{
	pid_t trypid = lastpid + 1;
	if (flags & RFHIGHPID) {
		if (trypid < 10)
			trypid = 10;
	} else if (randompid != 0) {
		trypid += pid_t(arc4random() % u_int(randompid));
	}
retry:
	if (trypid >= PID_MAX) {
		trypid = trypid % PID_MAX;
		if (trypid < 100)
			trypid += 100;
		pidchecked = 0;
	}
	if (trypid >= pidchecked) {
		pidchecked = PID_MAX;
		tailq_head<proc, &proc::p_list> *lists[] = {&allproc, &zombproc};
		for (auto *list : lists) {
			for (proc *p = list->first(); p != nullptr; p = list->next(p)) {
				mtx_lock(&p->p_mtx);
				while (proc_uses_id(p, trypid)) {
					trypid++;
					if (trypid >= pidchecked) {
						mtx_unlock(&p->p_mtx);
						goto retry;
					}
				}
				lower_bound(p->p_pid, trypid);
				if (p->p_pgrp != nullptr) {
					lower_bound(p->p_pgrp->pg_id, trypid);
					if (p->p_pgrp->pg_session != nullptr)
						lower_bound(p->p_pgrp->pg_session->s_sid, trypid);
				}
				mtx_unlock(&p->p_mtx);
			}
		}
	}
	if (flags & RFHIGHPID)
		pidchecked = 0;
	else
		lastpid = trypid;
	return trypid;
}

// The child joins its parent's group just behind the parent.
static void
pgrp_insert_after(proc *p1, proc *p2)
{
	list_entry<proc> &l1 = p1->p_pglist, &l2 = p2->p_pglist;
	l2.le_next = l1.le_next;
	if (l2.le_next != nullptr)
		l2.le_next->p_pglist.le_prev = &l2.le_next;
	l1.le_next = p2;
	l2.le_prev = &l1.le_next;
}

// Changes what the calling process shares, without a new process.
static int
fork_self(thread *td, int flags)
{
	proc *p1 = td->td_proc;
	bool single = false;
	if ((p1->p_flag & P_HADTHREADS) && (flags & (RFCFDG | RFFDG))) {
		mtx_lock(&p1->p_mtx);
		int busy = thread_single(SINGLE_BOUNDARY);
		mtx_unlock(&p1->p_mtx);
		if (busy)
			return ERESTART;
		single = true;
	}
	vm_forkproc(td, nullptr, nullptr, flags);
	if (flags & RFCFDG) {
		filedesc *fdtmp = fdinit(p1->p_fd);
		fdfree(td);
		p1->p_fd = fdtmp;
	}
	if (flags & RFFDG)
		fdunshare(p1, td);
	if (single) {
		mtx_lock(&p1->p_mtx);
		thread_single_end();
		mtx_unlock(&p1->p_mtx);
	}
	return 0;
}

// The maxproc message at most once a second; every failure still pauses.
static void
fork_fail_report(uid_t uid)
{
	static time_t lastfail;
	static int curfail;
	time_t now = time_uptime;
	if (now != lastfail) {
		lastfail = now;
		curfail = 0;
	}
	if (curfail++ == 0)
		printf("maxproc limit exceeded by uid %i, please see tuning(7) and login.conf(5).\n",
		    int(uid));
}

int
fork1(thread *td, int flags, int pages, proc **procp)
{
	if ((flags & (RFFDG | RFCFDG)) == (RFFDG | RFCFDG))
		return EINVAL;
	proc *p1 = td->td_proc;
	if (!(flags & RFPROC)) {
		if (procp != nullptr)
			*procp = nullptr;
		return fork_self(td, flags);
	}
	bool single = false;
	if (p1->p_flag & P_HADTHREADS) {
		mtx_lock(&p1->p_mtx);
		int busy = thread_single(SINGLE_NO_EXIT);
		mtx_unlock(&p1->p_mtx);
		if (busy)
			return ERESTART;
		single = true;
	}
	// Kernel processes that exited leave their records here.
	thread_reap();
	auto *p2 = static_cast<proc *>(uma_zalloc(proc_zone, M_WAITOK));
	thread *td2 = p2->p_threads.first();
	ksegrp *kg2 = p2->p_ksegrps.first();

	sx_slock(&proctree_lock);
	sx_xlock(&allproc_lock);
	ucred *cred = td->td_ucred;
	uid_t uid = cred != nullptr ? cred->cr_ruid : 0;
	bool refused = (nprocs >= maxproc - 10 &&
	    (cred == nullptr || suser_cred(cred, SUSER_RUID) != 0)) || nprocs >= maxproc;
	uidinfo *ruip = cred != nullptr ? cred->cr_ruidinfo : nullptr;
	if (!refused && ruip != nullptr) {
		mtx_lock(&p1->p_mtx);
		refused = !chgproccnt(ruip, 1, uid == 0 ? 0 : lim_cur(p1, RLIMIT_NPROC));
		mtx_unlock(&p1->p_mtx);
	}
	if (refused) {
		sx_sunlock(&proctree_lock);
		fork_fail_report(uid);
		sx_xunlock(&allproc_lock);
		uma_zfree(proc_zone, p2);
		if (single) {
			mtx_lock(&p1->p_mtx);
			thread_single_end();
			mtx_unlock(&p1->p_mtx);
		}
		static int nowake;
		(void)tsleep(&nowake, PUSER, "fork", hz / 2);
		return EAGAIN;
	}
	nprocs++;
	pid_t pid = fork_findpid(flags);
	sx_sunlock(&proctree_lock);
	p2->p_state = PRS_NEW;
	p2->p_pid = pid;
	proc_hash_insert(p2);
	sx_xunlock(&allproc_lock);

	// The child's signal actions: the parent's record shared, or a copy.
	sigacts *newsigacts = nullptr;
	if (!(flags & RFSIGSHARE) || p1->p_sigacts == nullptr)
		newsigacts = sigacts_alloc();

	// Descriptors: a fresh table, a copy, or the parent's shared.
	filedesc *fd = nullptr;
	filedesc_to_leader *fdtol = nullptr;
	if (p1->p_fd != nullptr) {
		if (flags & RFCFDG) {
			fd = fdinit(p1->p_fd);
		} else if (flags & RFFDG) {
			fd = fdcopy(p1->p_fd);
		} else {
			fd = fdshare(p1->p_fd);
			auto *ptol = static_cast<filedesc_to_leader *>(p1->p_fdtol);
			if (ptol == nullptr) {
				ptol = filedesc_to_leader_alloc(nullptr, nullptr, p1->p_leader);
				p1->p_fdtol = ptol;
			}
			if (flags & RFTHREAD) {
				FILEDESC_LOCK_FAST(p1->p_fd);
				ptol->fdl_refcount++;
				FILEDESC_UNLOCK_FAST(p1->p_fd);
				fdtol = ptol;
			} else {
				fdtol = filedesc_to_leader_alloc(ptol, p1->p_fd, p2);
			}
		}
	}

	if (pages > 0 && pages != td2->td_kstack_pages) {
		int error = thread_altkstack_new(td2, pages);
		if (error)
			panic("fork1: alternate kernel stack: %d", error);
	}

	mtx_lock(&p2->p_mtx);
	mtx_lock(&p1->p_mtx);
	bzero(&p2->p_oppid, offsetof(proc, p_procscopegrp) + sizeof(p2->p_procscopegrp) -
	    offsetof(proc, p_oppid));
	bcopy(&p1->p_magic, &p2->p_magic, offsetof(proc, p_nice) + sizeof(p2->p_nice) -
	    offsetof(proc, p_magic));
	td2->td_flags = 0;
	td2->td_inhibitors = 0;
	td2->td_pflags = 0;
	td2->td_wchan = nullptr;
	td2->td_wmesg = nullptr;
	td2->td_intrval = 0;
	// The child's thread blocks what the parent's did; nothing is
	// pending for it and no real timer runs for the new process.
	td2->td_sigmask = td->td_sigmask;
	SIGEMPTYSET(td2->td_siglist);
	td2->td_sigstk = td->td_sigstk;
	p2->p_realtimer = {};
	bzero(&kg2->kg_estcpu, offsetof(ksegrp, kg_upquantum) + sizeof(kg2->kg_upquantum) -
	    offsetof(ksegrp, kg_estcpu));
	td2->td_base_pri = td->td_base_pri;
	td2->td_priority = td->td_priority;
	p2->p_ucred = p1->p_ucred != nullptr ? crhold(p1->p_ucred) : nullptr;
	td2->td_ucred = p2->p_ucred != nullptr ? crhold(p2->p_ucred) : nullptr;
	p2->p_limit = p1->p_limit != nullptr ? lim_hold(p1->p_limit) : nullptr;
	p2->p_rflag = p1->p_rflag & PR_WDOGPAT;
	kg2->kg_pri_class = td->td_ksegrp->kg_pri_class;
	kg2->kg_user_pri = td->td_ksegrp->kg_user_pri;
	kg2->kg_base_user_pri = td->td_ksegrp->kg_base_user_pri;
	p2->p_flag = 0;
	p2->p_rflag = 0;
	mtx_lock_spin(&sched_lock);
	p2->p_sflag = PS_INMEM;
	sched_fork(td, td2);
	mtx_unlock_spin(&sched_lock);
	pargs_hold(p2->p_args);
	p2->p_sigparent = (flags & RFLINUXTHPN) ? 30 : 20;	// SIGUSR1 or SIGCHLD
	p2->p_fd = fd;
	p2->p_fdtol = fdtol;
	pstats_fork(p1->p_stats, p2->p_stats);
	if (newsigacts == nullptr) {
		p2->p_sigacts = sigacts_hold(p1->p_sigacts);
	} else {
		if (p1->p_sigacts != nullptr)
			sigacts_copy(newsigacts, p1->p_sigacts);
		p2->p_sigacts = newsigacts;
	}
	mtx_unlock(&p1->p_mtx);
	mtx_unlock(&p2->p_mtx);
	// The child runs the parent's program file.
	p2->p_textvp = p1->p_textvp;
	if (p2->p_textvp != nullptr)
		vref(p2->p_textvp);
	p2->p_peers = nullptr;
	p2->p_leader = p2;
	p2->p_klist = nullptr;	// made on first use
	ktrace_fork(p1, p2);
	{
		// The child starts now, for its accounting record and listings.
		timeval now;
		microuptime(&now);
		p2->p_stats->p_start[0] = uint32_t(now.tv_sec);
		p2->p_stats->p_start[1] = uint32_t(now.tv_usec);
	}
	kuackmem_fork_init(p2);	// the acknowledgement region is never inherited

	sx_xlock(&proctree_lock);
	pgrp *pg = p1->p_pgrp;
	mtx_lock(&pg->pg_mtx);
	mtx_lock(&p2->p_mtx);
	mtx_lock(&p1->p_mtx);
	p2->p_flag |= p1->p_flag & P_SUGID;
	td2->td_pflags |= td->td_pflags & TDP_ALTSTACK;
	if ((p1->p_flag & P_CONTROLT) && pg->pg_session->s_ttyvp != nullptr)
		p2->p_flag |= P_CONTROLT;
	pgrp_insert_after(p1, p2);
	mtx_unlock(&pg->pg_mtx);
	p2->p_children.init();
	p2->p_rflag |= p1->p_rflag & 0x4;	// watchdog pats are inherited
	p1->p_lock++;
	mtx_unlock(&p1->p_mtx);
	if (flags & RFPPWAIT)
		p2->p_flag |= P_PPWAIT;
	proc *pptr = (flags & RFNOWAIT) && initproc != nullptr ? initproc : p1;
	p2->p_pptr = pptr;
	pptr->p_children.insert_head(p2);
	sx_xunlock(&proctree_lock);
	p2->p_acflag = 0x1;	// forked, not executed
	mtx_unlock(&p2->p_mtx);

	vm_forkproc(td, p2, td2, flags);
	// Before the child first runs: those who keep per-process state
	// decide what the child inherits.
	EVENTHANDLER_INVOKE(process_fork, p1, p2, flags);

	mtx_lock_spin(&sched_lock);
	p2->p_state = PRS_NORMAL;
	if (!(flags & RFSTOPPED)) {
		td2->td_state = TDS_CAN_RUN;
		setrunqueue(td2, SRQ_BORING);
	}
	mtx_unlock_spin(&sched_lock);

	mtx_lock(&p1->p_mtx);
	p1->p_lock--;
	if ((p1->p_flag & P_WEXIT) && p1->p_lock == 0)
		wakeup(&p1->p_lock);
	if (p1->p_klist != nullptr)
		knote(p1->p_klist, long(NOTE_FORK | u_int(p2->p_pid)), 1);
	mtx_unlock(&p1->p_mtx);

	// A vfork parent waits until the child has executed or exited.
	mtx_lock(&p2->p_mtx);
	while (p2->p_flag & P_PPWAIT)
		(void)msleep(p1, &p2->p_mtx, PWAIT, "ppwait", 0);
	mtx_unlock(&p2->p_mtx);
	if (single) {
		mtx_lock(&p1->p_mtx);
		thread_single_end();
		mtx_unlock(&p1->p_mtx);
	}

	if (procp != nullptr)
		*procp = p2;
	return 0;
}

// First C code of a new thread: it inherits sched_lock from the switch
// that started it.
void
fork_exit(void (*callout)(void *, trapframe *), void *arg, trapframe *frame)
{
	thread *td = curthread;
	td->td_oncpu = PCPU_GET(cpuid);
	sched_lock.mtx_lock = reinterpret_cast<uintptr_t>(td);
	thread *dead = PCPU_GET(deadthread);
	if (dead != nullptr) {
		PCPU_SET(deadthread, nullptr);
		thread_stash(dead);
	}
	mtx_unlock_spin(&sched_lock);
	// The machine fork copied the parent's page-table base: a process
	// with an address space of its own loads its tables before it runs.
	// Kernel processes keep the kernel's, which is process 0's.
	proc *p = td->td_proc;
	if (p->p_vmspace != nullptr && p->p_vmspace != &vmspace0)
		pmap_activate(td);
	callout(arg, frame);
	// A kernel process must end through kthread_exit(); one that returns
	// from its body is ended here instead of running off its stack.
	if (td->td_proc->p_flag & P_KTHREAD) {
		printf("Kernel thread \"%s\" (pid %d) exited prematurely.\n",
		    td->td_proc->p_comm, td->td_proc->p_pid);
		kthread_exit(0);
	}
}

// A forked user process's first return: the pending work on the way out
// to user mode, with the frame cpu_fork copied (eax 0, edx 1).
void
fork_return(void *, trapframe *frame)
{
	thread *td = curthread;
	userret(td, frame, 0);
	if ((td->td_proc->p_traceflag & KTRFAC_SYSRET) && !(td->td_pflags & TDP_INKTRACE))
		ktrsysret(2, 0, 0);
}

int
fork(thread *td, fork_args *)
{
	proc *p2;
	int error = fork1(td, RFFDG | RFPROC, 0, &p2);
	if (error == 0) {
		td->td_retval[0] = p2->p_pid;
		td->td_retval[1] = 0;
	}
	return error;
}

int
vfork(thread *td, vfork_args *)
{
	proc *p2;
	int error = fork1(td, RFFDG | RFPROC | RFPPWAIT | RFMEM, 0, &p2);
	if (error == 0) {
		td->td_retval[0] = p2->p_pid;
		td->td_retval[1] = 0;
	}
	return error;
}

int
rfork(thread *td, rfork_args *uap)
{
	// The kernel-only flags are refused from user space.
	if (uap->flags & (RFSTOPPED | RFHIGHPID | RFPPWAIT))
		return EINVAL;
	proc *p2;
	int error = fork1(td, uap->flags, 0, &p2);
	if (error == 0) {
		td->td_retval[0] = p2 != nullptr ? p2->p_pid : 0;
		td->td_retval[1] = 0;
	}
	return error;
}

} // namespace kernel
