// The process table: the lists of live and zombie processes, the pid and
// group hashes through which they are found, and the zone of process
// records. Process 0 is set up here too.

#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/filedesc.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/ucred.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "vm/pmap.h"
#include "vm/uma.h"
#include "vm/vm_map.h"

namespace kernel {

MALLOC_DEFINE(M_PROC, "proc", "Proc structures");
MALLOC_DEFINE(M_PGRP, "pgrp", "process group header");
MALLOC_DEFINE(M_SESSION, "session", "session header");
MALLOC_DEFINE(M_SUBPROC, "subproc", "Proc sub-structures");

sx allproc_lock;
sx proctree_lock;
mtx ppeers_lock;
tailq_head<proc, &proc::p_list> allproc;
tailq_head<proc, &proc::p_list> zombproc;
list_head<proc, &proc::p_hash> *pidhashtbl;
u_long pidhash;
list_head<pgrp, &pgrp::pg_hash> *pgrphashtbl;
u_long pgrphash;
uma_zone *proc_zone;
int nprocs = 1;		// process 0
vmspace vmspace0;
int lastpid;

SYSCTL_INT(_kern, OID_AUTO, lastpid, CTLFLAG_RD, &lastpid, 0, "Last used PID");

static inline list_head<proc, &proc::p_hash> &
pidhashchain(pid_t pid)
{
	return pidhashtbl[u_long(pid) & pidhash];
}

static inline list_head<pgrp, &pgrp::pg_hash> &
pgrphashchain(pid_t pgid)
{
	return pgrphashtbl[u_long(pgid) & pgrphash];
}

static int
proc_ctor(void *, int, void *, int)
{
	return 0;
}

// A kernel process made with its own stack size gives the record's
// stack back to its thread before the record goes back to the zone.
static void
proc_dtor(void *mem, int, void *)
{
	auto *p = static_cast<proc *>(mem);
	thread *td = p->p_threads.first();
	if (td != nullptr && td->td_altkstack != 0)
		thread_altkstack_dispose(td);
}

// Built once per zone item: the record keeps its thread, its group and
// its statistics across reuse.
static int
proc_init(void *mem, int size, int)
{
	auto *p = static_cast<proc *>(mem);
	p->p_sched = reinterpret_cast<char *>(p) + size;
	thread *td = thread_alloc();
	ksegrp *kg = ksegrp_alloc();
	bzero(&p->p_mtx, sizeof(p->p_mtx));
	mtx_init(&p->p_mtx, "process lock", nullptr, MTX_DEF | MTX_DUPOK);
	callout_init(&p->p_itcallout, CALLOUT_MPSAFE);
	p->p_stats = pstats_alloc();
	proc_linkup(p, kg, td);
	sched_newproc(p, kg, td);
	return 0;
}

// Process records point into themselves from other records that outlive
// a process; they are never handed back.
static void
proc_fini(void *, int)
{
	panic("proc reclaimed");
}

void
procinit()
{
	sx_init(&allproc_lock, "allproc");
	sx_init(&proctree_lock, "proctree");
	mtx_init(&ppeers_lock, "p_peers", nullptr, MTX_DEF);
	mtx_init(&pargs_ref_lock, "struct pargs.ref", nullptr, MTX_DEF);
	allproc.init();
	zombproc.init();
	int elements = maxproc / 4 > 0 ? maxproc / 4 : 1;
	pidhashtbl = reinterpret_cast<list_head<proc, &proc::p_hash> *>(
	    hashinit(elements, M_PROC, &pidhash));
	pgrphashtbl = reinterpret_cast<list_head<pgrp, &pgrp::pg_hash> *>(
	    hashinit(elements, M_PROC, &pgrphash));
	proc_zone = uma_zcreate("PROC", sched_sizeof_proc(), proc_ctor, proc_dtor,
	    proc_init, proc_fini, UMA_ALIGN_PTR, UMA_ZONE_NOFREE);
}

proc *
pfind_core(pid_t pid, bool lock)
{
	sx_slock(&allproc_lock);
	proc *found = nullptr;
	for (proc *p = pidhashchain(pid).first(); p != nullptr; p = pidhashtbl->next(p)) {
		if (p->p_pid != pid)
			continue;
		// A process still being made is not there yet.
		if (p->p_state != PRS_NEW) {
			found = p;
			if (lock)
				mtx_lock(&p->p_mtx);
		}
		break;
	}
	sx_sunlock(&allproc_lock);
	return found;
}

proc *
pfind(pid_t pid)
{
	return pfind_core(pid, true);
}

// For callers that only ask whether the process is there.
bool
pid_exists(pid_t pid)
{
	return pfind_core(pid, false) != nullptr;
}

proc *
zpfind(pid_t pid)
{
	sx_slock(&allproc_lock);
	proc *p;
	for (p = zombproc.first(); p != nullptr; p = zombproc.next(p)) {
		if (p->p_pid == pid) {
			mtx_lock(&p->p_mtx);
			break;
		}
	}
	sx_sunlock(&allproc_lock);
	return p;
}

// Caller holds proctree_lock.
pgrp *
pgfind(pid_t pgid)
{
	for (pgrp *pg = pgrphashchain(pgid).first(); pg != nullptr; pg = pgrphashtbl->next(pg)) {
		if (pg->pg_id == pgid) {
			mtx_lock(&pg->pg_mtx);
			return pg;
		}
	}
	return nullptr;
}

// Links a new process into the table, invisible to lookups until its
// state leaves PRS_NEW. Caller holds allproc_lock exclusive.
void
proc_hash_insert(proc *p)
{
	allproc.insert_head(p);
	pidhashchain(p->p_pid).insert_head(p);
}

int
inferior(proc *p)
{
	for (; p != curthread->td_proc; p = p->p_pptr)
		if (p == nullptr || p->p_pid == 0)
			return 0;
	return 1;
}

// Process 0, "swapper": thread 0 runs it from the machine initialisation
// on; here the process table comes up and process 0 gets its identity,
// its group and session, its priority and its sleep queue.
void
proc0_init(void *)
{
	static pgrp pgrp0;
	static session session0;
	static pstats pstats0;
	proc *p = &proc0;
	ksegrp *kg = &ksegrp0;
	thread *td = &thread0;
	procinit();
	threadinit();
	sx_xlock(&allproc_lock);
	proc_hash_insert(p);
	sx_xunlock(&allproc_lock);
	p->p_pid = 0;
	p->p_flag = P_SYSTEM;
	p->p_sflag = PS_INMEM;
	p->p_state = PRS_NORMAL;
	p->p_magic = P_MAGIC;
	p->p_leader = p;
	p->p_stats = &pstats0;
	p->p_suspended.init();
	p->p_children.init();
	strlcpy(p->p_comm, "swapper", sizeof(p->p_comm));
	session0.s_leader = p;
	session0.s_count = 1;
	mtx_init(&session0.s_mtx, "session", nullptr, MTX_DEF);
	pgrp0.pg_session = &session0;
	pgrp0.pg_members.init();
	mtx_init(&pgrp0.pg_mtx, "process group", nullptr, MTX_DEF | MTX_DUPOK);
	pgrp0.pg_members.insert_head(p);
	p->p_pgrp = &pgrp0;
	pgrphashchain(0).insert_head(&pgrp0);
	p->p_sysent = &null_sysvec;
	uihashinit();
	proc0_cred_init(p, td);
	proc0_limits_init(p);
	// Process 0's address space: the kernel's own page tables and no user
	// mappings. Kernel processes share it; process 1 starts from a copy.
	pmap_pinit0(vmspace_pmap(&vmspace0));
	vm_map_zinit(&vmspace0.vm_map);
	_vm_map_init(&vmspace0.vm_map, p->p_sysent->sv_minuser, p->p_sysent->sv_maxuser);
	vmspace0.vm_map.pmap = vmspace_pmap(&vmspace0);
	vmspace0.vmspace_refs = 1;
	p->p_vmspace = &vmspace0;
	if (p->p_ucred != nullptr && p->p_ucred->cr_ruidinfo != nullptr)
		(void)chgproccnt(p->p_ucred->cr_ruidinfo, 1, 0);
	kg->kg_pri_class = PRI_TIMESHARE;
	kg->kg_user_pri = PUSER;
	kg->kg_base_user_pri = PUSER;
	td->td_priority = PVM;
	td->td_base_pri = PUSER;
	td->td_oncpu = 0;
	td->td_state = TDS_RUNNING;
	td->td_tid = thread_tid_alloc();
	callout_init(&td->td_slpcallout, CALLOUT_MPSAFE);
	schedinit();
	sleepinit();
}
SYSINIT(p0init, SI_SUB_INTRINSIC, SI_ORDER_FIRST, proc0_init, nullptr);

// Process 0's descriptor table, which kernel processes and init copy. Its
// own step, so that process tests without the file layer keep none.
static void
proc0_fd_init(void *)
{
	proc0.p_fd = fdinit(nullptr);
	proc0.p_fdtol = nullptr;
}
SYSINIT(p0fdinit, SI_SUB_INTRINSIC, SI_ORDER_SECOND, proc0_fd_init, nullptr);

} // namespace kernel
