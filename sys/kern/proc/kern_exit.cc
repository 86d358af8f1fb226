// Exit and wait: a process is torn down to a zombie that keeps its pid,
// status and usage until its parent collects it. Process 0 never waits,
// so its children (kernel processes) are reaped once their thread is off
// the processor.

#include "sys/acct.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/event.h"
#include "sys/filedesc.h"
#include "sys/ktrace.h"
#include "sys/kuackmem.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/shm.h"
#include "sys/signalvar.h"
#include "sys/ucred.h"
#include "sys/vfs_giant.h"
#include "sys/vnode.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/sx.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "machine/atomic.h"
#include "vm/pmap.h"
#include "vm/uma.h"
#include "vm/vm_extern.h"
#include "vm/vm_map.h"

namespace kernel {

// Set by the lock daemon's support: releases what it keeps for a process.
void (*nlminfo_release_p)(proc *p);
// The real-time executive's exit hook, called with the exit status word.
void (*rtl_do_exit_handler)(int rv);

MALLOC_DEFINE(M_ZOMBIE, "zombie", "zombie proc status");

// Signals exit sends on its own (not named after the C library's macros).
enum : int { EXIT_SIGKILL = 9, EXIT_SIGCHLD = 20 };

proc *initproc;

// Caller holds proctree_lock exclusive.
void
proc_reparent(proc *child, proc *parent)
{
	if (child->p_pptr == parent)
		return;
	if (child->p_pptr != nullptr)
		list_head<proc, &proc::p_sibling>::remove(child);
	parent->p_children.insert_head(child);
	child->p_pptr = parent;
}

// Where orphans go: init once it exists, process 0 before.
static proc *
orphanage()
{
	return initproc != nullptr ? initproc : &proc0;
}

// Drops the last user mappings of the process's address space; the
// record itself goes when the zombie is reaped.
static void
exit_vmspace(proc *p)
{
	vmspace *vm = p->p_vmspace;
	if (vm == nullptr)
		return;
	atomic_add_int(reinterpret_cast<volatile u_int *>(&vm->vmspace_exiting), 1);
	if (atomic_fetchadd_int(reinterpret_cast<volatile u_int *>(&vm->vmspace_refs),
	    u_int(-1)) == 1) {
		if (vm->vmspace_shm_state != nullptr)
			shmexit(vm);
		pmap_remove_pages(vmspace_pmap(vm), vm_map_min(&vm->vm_map),
		    vm_map_max(&vm->vm_map));
		(void)vm_map_remove(&vm->vm_map, vm_map_min(&vm->vm_map),
		    vm_map_max(&vm->vm_map));
	}
}

void
exit1(thread *td, int rv)
{
	proc *p = td->td_proc;
	while (mtx_owned(&Giant))
		mtx_unlock(&Giant);
	if (p == initproc) {
		printf("init died (signal %d, exit %d)\n", rv & 0x7f, rv >> 8);
		panic("Going nowhere without my init!");
	}
	if (p == &proc0)
		panic("Going nowhere without my init!");
	mtx_lock(&p->p_mtx);
	if (p->p_flag & P_HADTHREADS) {
		do {
			(void)thread_suspend_check(0);
		} while (thread_single(SINGLE_EXIT) != 0);
	}
	p->p_flag |= P_WEXIT;
	while (p->p_lock > 0)
		(void)msleep(&p->p_lock, &p->p_mtx, PWAIT, "exithold", 0);
	mtx_unlock(&p->p_mtx);
	// What the process held elsewhere (semaphore undo records and the
	// like) is released by those who registered for its exit.
	EVENTHANDLER_INVOKE(process_exit, p);

	auto *ru = static_cast<rusage *>(malloc(sizeof(rusage), M_ZOMBIE, M_WAITOK | M_ZERO));

	mtx_lock(&p->p_mtx);
	// A vfork parent waiting for this child goes on.
	bool ppwait = p->p_flag & P_PPWAIT;
	p->p_flag &= ~(P_TRACED | P_PPWAIT);
	SIGEMPTYSET(p->p_siglist);
	SIGEMPTYSET(td->td_siglist);
	// The real timer must not fire into a process that is going away.
	p->p_realtimer.it_interval = {0, 0};
	mtx_unlock(&p->p_mtx);
	callout_drain(&p->p_itcallout);
	if (ppwait && p->p_pptr != nullptr)
		wakeup(p->p_pptr);
	// No object may signal a process that is going away.
	funsetownlst(&p->p_sigiolst);
	if (nlminfo_release_p != nullptr)
		nlminfo_release_p(p);
	if (p->p_fd != nullptr)
		fdfree(td);
	if (rtl_do_exit_handler != nullptr)
		rtl_do_exit_handler(rv);
	kuackmem_detach(p);
	exit_vmspace(p);

	sx_xlock(&proctree_lock);
	pgrp *pg = p->p_pgrp;
	if (pg != nullptr && pg->pg_session != nullptr && pg->pg_session->s_leader == p) {
		mtx_lock(&pg->pg_session->s_mtx);
		pg->pg_session->s_leader = nullptr;
		mtx_unlock(&pg->pg_session->s_mtx);
	}
	// The groups of p's children may lose their link to the session.
	if (pg != nullptr)
		fixjobc(p, pg, 0);
	sx_xunlock(&proctree_lock);
	(void)acct_process(td);
	ktrprocexit(td);
	if (vnode *textvp = p->p_textvp) {
		p->p_textvp = nullptr;
		int vfslocked = VFS_LOCK_GIANT(textvp->v_mount);
		vrele(textvp);
		VFS_UNLOCK_GIANT(vfslocked);
	}

	sx_xlock(&allproc_lock);
	allproc.remove(p);
	list_head<proc, &proc::p_hash>::remove(p);
	zombproc.insert_head(p);
	sx_xunlock(&allproc_lock);

	sx_xlock(&proctree_lock);
	proc *reaper = orphanage();
	if (p->p_children.first() != nullptr && reaper != &proc0)
		wakeup(reaper);
	while (proc *q = p->p_children.first()) {
		mtx_lock(&q->p_mtx);
		proc_reparent(q, reaper);
		q->p_sigparent = EXIT_SIGCHLD;
		if (q->p_flag & P_TRACED) {
			q->p_flag &= ~(P_TRACED | P_STOPPED_TRACE);
			psignal(q, EXIT_SIGKILL);
		}
		mtx_unlock(&q->p_mtx);
	}

	mtx_lock(&p->p_mtx);
	p->p_xstat = u_short(rv);
	p->p_xthread = td;
	p->p_stats->p_ru[RU_NVCSW]++;
	bcopy(p->p_stats->p_ru, ru, sizeof(*ru));
	p->p_ru = ru;
	if (p->p_klist != nullptr) {
		knote(p->p_klist, long(NOTE_EXIT), 1);
		knlist_clear(p->p_klist, 1);
	}
	mtx_unlock(&p->p_mtx);

	// Notify the parent; one that asked for no zombies hands p to init.
	proc *pp = p->p_pptr;
	bool kernel_child = pp == &proc0;
	if (!kernel_child) {
		mtx_lock(&pp->p_mtx);
		bool nozombie = (pp->p_sigacts_flag & PS_NOCLDWAIT) || (pp->p_sigacts != nullptr &&
		    (pp->p_sigacts->ps_flag & (int(PS_NOCLDWAIT) | PS_CLDSIGIGN)));
		if (nozombie && reaper != &proc0) {
			mtx_unlock(&pp->p_mtx);
			proc_reparent(p, reaper);
			p->p_sigparent = EXIT_SIGCHLD;
			if (pp->p_children.first() == nullptr)
				wakeup(pp);
			pp = reaper;
			mtx_lock(&pp->p_mtx);
		}
		if (pp == initproc)
			psignal(pp, EXIT_SIGCHLD);
		else if (p->p_sigparent != 0)
			psignal(pp, p->p_sigparent);
		pp->p_flag |= P_STATCHILD;
		mtx_unlock(&pp->p_mtx);
	}
	sx_xunlock(&proctree_lock);
	if (kernel_child)
		nprocs--;

	wakeup(pp);
	cpu_exit(td);
	mtx_lock(&p->p_mtx);
	mtx_lock_spin(&sched_lock);
	p->p_state = PRS_ZOMBIE;
	sched_exit(pp, td);
	thread_exit();
}

int
sys_exit(thread *td, sys_exit_args *uap)
{
	exit1(td, uap->rval << 8);
}

// What wait does for a zombie: unlink it everywhere and give the record,
// with its thread, credential, limits and address space, back.
void
proc_reap(proc *p)
{
	sx_xlock(&proctree_lock);
	sx_xlock(&allproc_lock);
	zombproc.remove(p);
	sx_xunlock(&allproc_lock);
	if (p->p_pptr != nullptr)
		list_head<proc, &proc::p_sibling>::remove(p);
	p->p_pptr = nullptr;
	leavepgrp(p);
	sx_xunlock(&proctree_lock);
	p->p_xstat = 0;
	if (p->p_ru != nullptr) {
		free(p->p_ru, M_ZOMBIE);
		p->p_ru = nullptr;
	}
	pargs_drop(p->p_args);
	p->p_args = nullptr;
	if (p->p_sigacts != nullptr) {
		sigacts_free(p->p_sigacts);
		p->p_sigacts = nullptr;
	}
	thread *td = p->p_threads.first();
	if (td != nullptr) {
		cpu_thread_clean(td);
		if (td->td_ucred != nullptr) {
			crfree(td->td_ucred);
			td->td_ucred = nullptr;
		}
	}
	if (p->p_ucred != nullptr) {
		if (p->p_ucred->cr_ruidinfo != nullptr)
			(void)chgproccnt(p->p_ucred->cr_ruidinfo, -1, 0);
		crfree(p->p_ucred);
		p->p_ucred = nullptr;
	}
	if (p->p_limit != nullptr) {
		lim_free(p->p_limit);
		p->p_limit = nullptr;
	}
	vm_waitproc(p);
	proc_knlist_free(p);
	p->p_state = PRS_NEW;
	uma_zfree(proc_zone, p);
}

// Adds a reaped child's usage to its parent's children's usage.
static void
ruadd_children(proc *q, proc *p)
{
	auto *ru = static_cast<const uint32_t *>(p->p_ru);
	mtx_lock(&q->p_mtx);
	if (ru != nullptr)
		for (int i = 4; i < 18; i++)	// past the two time values
			q->p_stats->p_cru[i] += ru[i];
	q->p_crux.rux_uticks += p->p_rux.rux_uticks;
	q->p_crux.rux_sticks += p->p_rux.rux_sticks;
	q->p_crux.rux_iticks += p->p_rux.rux_iticks;
	bintime_add(&q->p_crux.rux_runtime, &p->p_rux.rux_runtime);
	mtx_unlock(&q->p_mtx);
}

static void
exit_usage(proc *p, rusage *out)
{
	if (p->p_ru != nullptr)
		bcopy(p->p_ru, out, sizeof(*out));
	else
		bzero(out, sizeof(*out));
	timeval ut, st;
	calcru(p, &ut, &st);
	out->ru_utime = {int32_t(ut.tv_sec), int32_t(ut.tv_usec)};
	out->ru_stime = {int32_t(st.tv_sec), int32_t(st.tv_usec)};
}

int
kern_wait(thread *td, pid_t pid, int *status, int options, rusage *rusage)
{
	proc *q = td->td_proc;
	if (pid == 0)
		pid = -q->p_pgrp->pg_id;
	if (options & ~(WAIT_NOHANG | WAIT_UNTRACED | WAIT_CONTINUED | WAIT_LINUXCLONE))
		return EINVAL;
	for (;;) {
		mtx_lock(&q->p_mtx);
		q->p_flag &= ~P_STATCHILD;
		mtx_unlock(&q->p_mtx);
		int nfound = 0;
		sx_xlock(&proctree_lock);
		for (proc *p = q->p_children.first(); p != nullptr;
		    p = list_head<proc, &proc::p_sibling>::next(p)) {
			mtx_lock(&p->p_mtx);
			if (pid != -1 && p->p_pid != pid && p->p_pgrp->pg_id != -pid) {
				mtx_unlock(&p->p_mtx);
				continue;
			}
			if (p_canwait(td, p) != 0) {
				mtx_unlock(&p->p_mtx);
				continue;
			}
			if ((p->p_sigparent != EXIT_SIGCHLD) != ((options & WAIT_LINUXCLONE) != 0)) {
				mtx_unlock(&p->p_mtx);
				continue;
			}
			nfound++;
			if (p->p_state == PRS_ZOMBIE) {
				td->td_retval[0] = p->p_pid;
				if (status != nullptr)
					*status = p->p_xstat;
				if (rusage != nullptr)
					exit_usage(p, rusage);
				mtx_unlock(&p->p_mtx);
				// A debugger that adopted p hands it back to its
				// real parent, which collects it later.
				if (p->p_oppid != 0) {
					if (proc *t = pfind(p->p_oppid)) {
						p->p_oppid = 0;
						proc_reparent(p, t);
						psignal(t, EXIT_SIGCHLD);
						mtx_unlock(&t->p_mtx);
						wakeup(t);
						sx_xunlock(&proctree_lock);
						return 0;
					}
				}
				sx_xunlock(&proctree_lock);
				ruadd_children(q, p);
				proc_reap(p);
				sx_xlock(&allproc_lock);
				nprocs--;
				sx_xunlock(&allproc_lock);
				return 0;
			}
			if ((p->p_flag & (P_STOPPED_SIG | P_STOPPED_TRACE)) &&
			    p->p_suspcount == p->p_numthreads &&
			    !(p->p_flag & P_WAITED) &&
			    ((p->p_flag & P_TRACED) || (options & WAIT_UNTRACED))) {
				p->p_flag |= P_WAITED;
				sx_xunlock(&proctree_lock);
				td->td_retval[0] = p->p_pid;
				if (status != nullptr)
					*status = (p->p_xstat << 8) | 0x7f;
				mtx_unlock(&p->p_mtx);
				return 0;
			}
			if ((options & WAIT_CONTINUED) && (p->p_flag & P_CONTINUED)) {
				sx_xunlock(&proctree_lock);
				td->td_retval[0] = p->p_pid;
				p->p_flag &= ~P_CONTINUED;
				mtx_unlock(&p->p_mtx);
				if (status != nullptr)
					*status = 19;	// SIGCONT
				return 0;
			}
			mtx_unlock(&p->p_mtx);
		}
		if (nfound == 0) {
			sx_xunlock(&proctree_lock);
			return ECHILD;
		}
		if (options & WAIT_NOHANG) {
			sx_xunlock(&proctree_lock);
			td->td_retval[0] = 0;
			return 0;
		}
		mtx_lock(&q->p_mtx);
		sx_xunlock(&proctree_lock);
		if (q->p_flag & P_STATCHILD) {
			q->p_flag &= ~P_STATCHILD;
			mtx_unlock(&q->p_mtx);
			continue;
		}
		int error = msleep(q, &q->p_mtx, PWAIT | PCATCH, "wait", 0);
		mtx_unlock(&q->p_mtx);
		if (error != 0)
			return error;
	}
}

int
wait4(thread *td, wait4_args *uap)
{
	int status = 0;
	rusage ru;
	int error = kern_wait(td, uap->pid, &status, uap->options,
	    uap->rusage != nullptr ? &ru : nullptr);
	if (error != 0)
		return error;
	if (uap->status != nullptr && copyout(&status, uap->status, sizeof(status)) != 0)
		return EFAULT;
	if (uap->rusage != nullptr && copyout(&ru, uap->rusage, sizeof(ru)) != 0)
		return EFAULT;
	return 0;
}

int
owait(thread *td, owait_args *)
{
	int status = 0;
	int error = kern_wait(td, -1, &status, 0, nullptr);
	if (error == 0)
		td->td_retval[1] = status;
	return error;
}

} // namespace kernel
