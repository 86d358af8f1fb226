// Fork, as far as kernel processes need it: a new process from the zone
// with its own pid, its parent's group and priorities, born stopped when
// asked. Address spaces, descriptors, credentials and signal actions join
// as their subsystems arrive.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/ucred.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/frame.h"
#include "vm/uma.h"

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

int
fork1(thread *td, int flags, int pages, proc **procp)
{
	if (!(flags & RFPROC))
		return EINVAL;
	proc *p1 = td->td_proc;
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
	if (nprocs >= maxproc) {
		sx_sunlock(&proctree_lock);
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
	p2->p_sigparent = 20;	// SIGCHLD
	pstats_fork(p1->p_stats, p2->p_stats);
	mtx_unlock(&p1->p_mtx);
	mtx_unlock(&p2->p_mtx);
	p2->p_peers = nullptr;
	p2->p_leader = p2;

	sx_xlock(&proctree_lock);
	pgrp *pg = p1->p_pgrp;
	mtx_lock(&pg->pg_mtx);
	mtx_lock(&p2->p_mtx);
	mtx_lock(&p1->p_mtx);
	p2->p_flag |= p1->p_flag & P_SUGID;
	if ((p1->p_flag & P_CONTROLT) && pg->pg_session->s_ttyvp != nullptr)
		p2->p_flag |= P_CONTROLT;
	pgrp_insert_after(p1, p2);
	mtx_unlock(&pg->pg_mtx);
	p2->p_children.init();
	p2->p_rflag |= p1->p_rflag & 0x4;	// watchdog pats are inherited
	p1->p_lock++;
	mtx_unlock(&p1->p_mtx);
	p2->p_pptr = p1;
	p1->p_children.insert_head(p2);
	sx_xunlock(&proctree_lock);
	p2->p_acflag = 0x1;	// forked, not executed
	mtx_unlock(&p2->p_mtx);

	cpu_fork(td, p2, td2, flags);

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
	if (single)
		thread_single_end();
	mtx_unlock(&p1->p_mtx);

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
	callout(arg, frame);
	// A kernel process must end through kthread_exit(); one that returns
	// from its body is ended here instead of running off its stack.
	if (td->td_proc->p_flag & P_KTHREAD) {
		printf("Kernel thread \"%s\" (pid %d) exited prematurely.\n",
		    td->td_proc->p_comm, td->td_proc->p_pid);
		kthread_exit(0);
	}
}

// A forked user process's first return; user mode comes with the process
// life cycle, so nothing is done here yet.
void
fork_return(void *, trapframe *)
{
}

} // namespace kernel
