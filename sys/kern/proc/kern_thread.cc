// Thread and thread-group records: their zones, thread ids, linking into
// a process and out of it, and the deferred freeing of dead records.

#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/sleepqueue.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/turnstile.h"
#include "sys/umtx.h"
#include "sys/kse.h"
#include "sys/unr.h"
#include "machine/early_alloc.h"
#include "machine/param.h"
#include "vm/uma.h"
#include "vm/vm_extern.h"

namespace kernel {


proc proc0;
ksegrp ksegrp0;
thread thread0;

uma_zone *thread_zone;
uma_zone *ksegrp_zone;
mtx kse_zombie_lock;
int virtual_cpu;
int max_threads_per_proc = 1500;
int max_groups_per_proc = 1500;
int max_threads_hits;
static int thread_debug;

// Dead records, freed by whoever next allocates a thread. The run-queue
// link of a dead thread and the process link of a dead group are free
// for this use.
static tailq_head<thread, &thread::td_runq> zombie_threads;
static tailq_head<ksegrp, &ksegrp::kg_ksegrp> zombie_ksegrps;

// Thread ids: units of 100000 and up, reused in the allocator's order.
static mtx tid_lock;
static unrhdr *tid_unrhdr;
static constexpr int TID_MIN = 100000;
static constexpr u_char NOCPU = 255;

static int
sysctl_kse_virtual_cpu(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int count = virtual_cpu != 0 ? virtual_cpu : mp_ncpus;
	int error = sysctl_handle_int(oidp, &count, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	if (count < 0)
		return EINVAL;
	virtual_cpu = count;
	return 0;
}

SYSCTL_NODE(_kern, OID_AUTO, threads, CTLFLAG_RW, nullptr, "thread allocation");
SYSCTL_INT(_kern_threads, OID_AUTO, debug, CTLFLAG_RW, &thread_debug, 0, "thread debug");
SYSCTL_INT(_kern_threads, OID_AUTO, max_threads_per_proc, CTLFLAG_RW,
    &max_threads_per_proc, 0, "Limit on threads per proc");
SYSCTL_INT(_kern_threads, OID_AUTO, max_groups_per_proc, CTLFLAG_RW,
    &max_groups_per_proc, 0, "Limit on thread groups per proc");
SYSCTL_INT(_kern_threads, OID_AUTO, max_threads_hits, CTLFLAG_RD, &max_threads_hits, 0, "");
SYSCTL_PROC(_kern_threads, OID_AUTO, virtual_cpu, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_kse_virtual_cpu, "I", "debug virtual cpus");

int
thread_tid_alloc()
{
	return alloc_unr(tid_unrhdr);
}

static void
thread_tid_free(int tid)
{
	if (tid >= TID_MIN)
		free_unr(tid_unrhdr, tid);
}

static int
thread_ctor(void *mem, int, void *, int)
{
	auto *td = static_cast<thread *>(mem);
	td->td_state = TDS_INACTIVE;
	td->td_oncpu = NOCPU;
	td->td_tid = thread_tid_alloc();
	// The new thread starts holding sched_lock from the switch into it.
	td->td_critnest = 1;
	return 0;
}

static void
thread_dtor(void *mem, int, void *)
{
	auto *td = static_cast<thread *>(mem);
	thread_tid_free(td->td_tid);
	td->td_tid = 0;
	sched_newthread(td);
}

// Built once per zone item: the stack and the queues stay with the
// record across reuse.
static int
thread_init(void *mem, int size, int)
{
	auto *td = static_cast<thread *>(mem);
	bzero(td, size_t(size));
	// The stack comes from wherever the machine keeps kernel stacks.
	if (!md_kstack_new(td, KSTACK_PAGES))
		return ENOMEM;
	cpu_thread_setup(td);
	td->td_sleepqueue = sleepq_alloc();
	td->td_turnstile = turnstile_alloc();
	td->td_umtxq = umtxq_alloc();
	td->td_sched = reinterpret_cast<kse *>(td + 1);
	sched_newthread(td);
	return 0;
}

static void
thread_fini(void *mem, int)
{
	auto *td = static_cast<thread *>(mem);
	umtxq_free(static_cast<umtx_q *>(td->td_umtxq));
	turnstile_free(td->td_turnstile);
	sleepq_free(td->td_sleepqueue);
	md_kstack_dispose(td);
}

static int
ksegrp_ctor(void *mem, int size, void *, int)
{
	auto *kg = static_cast<ksegrp *>(mem);
	bzero(kg, size_t(size));
	kg->kg_sched = reinterpret_cast<kg_sched_rec *>(kg + 1);
	return 0;
}

void
threadinit()
{
	mtx_init(&tid_lock, "TID lock", nullptr, MTX_DEF);
	tid_unrhdr = new_unrhdr(TID_MIN, INT32_MAX, &tid_lock);
	mtx_init(&kse_zombie_lock, "kse zombie lock", nullptr, MTX_SPIN);
	zombie_threads.init();
	zombie_ksegrps.init();
	thread_zone = uma_zcreate("THREAD", sched_sizeof_thread(), thread_ctor, thread_dtor,
	    thread_init, thread_fini, 16 - 1, 0);
	ksegrp_zone = uma_zcreate("KSEGRP", sched_sizeof_ksegrp(), ksegrp_ctor, nullptr,
	    nullptr, nullptr, 16 - 1, 0);
	kseinit();
}

thread *
thread_alloc()
{
	thread_reap();
	return static_cast<thread *>(uma_zalloc(thread_zone, M_WAITOK));
}

void
thread_free(thread *td)
{
	cpu_thread_clean(td);
	uma_zfree(thread_zone, td);
}

ksegrp *
ksegrp_alloc()
{
	return static_cast<ksegrp *>(uma_zalloc(ksegrp_zone, M_WAITOK));
}

void
ksegrp_free(ksegrp *kg)
{
	uma_zfree(ksegrp_zone, kg);
}

// A kernel process asked for a stack of its own size: the record's stack
// waits aside until the process record goes back to its zone.
int
thread_altkstack_new(thread *td, int pages)
{
	if (pages <= 0)
		return EINVAL;
	if (!md_altkstack_new(td, pages))
		return ENOMEM;
	cpu_thread_setup(td);
	return 0;
}

void
thread_altkstack_dispose(thread *td)
{
	md_altkstack_dispose(td);
	cpu_thread_setup(td);
}

void
proc_linkup(proc *p, ksegrp *kg, thread *td)
{
	p->p_ksegrps.init();
	p->p_threads.init();
	p->p_suspended.init();
	p->p_numksegrps = 0;
	p->p_numthreads = 0;
	ksegrp_link(kg, p);
	thread_link(td, kg);
}

void
ksegrp_link(ksegrp *kg, proc *p)
{
	kg->kg_threads.init();
	kg->kg_runq.init();
	kg->kg_proc = p;
	kg->kg_numthreads = 0;
	kg->kg_numupcalls = 0;
	p->p_numksegrps++;
	p->p_ksegrps.insert_head(kg);
}

void
ksegrp_unlink(ksegrp *kg)
{
	proc *p = kg->kg_proc;
	p->p_ksegrps.remove(kg);
	p->p_numksegrps--;
	if (p->p_procscopegrp == kg)
		p->p_procscopegrp = nullptr;
}

void
thread_link(thread *td, ksegrp *kg)
{
	proc *p = kg->kg_proc;
	td->td_state = TDS_INACTIVE;
	td->td_proc = p;
	td->td_ksegrp = kg;
	td->td_flags = 0;
	td->td_contested = nullptr;
	callout_init(&td->td_slpcallout, CALLOUT_MPSAFE);
	p->p_threads.insert_head(td);
	kg->kg_threads.insert_head(td);
	p->p_numthreads++;
	kg->kg_numthreads++;
}

void
thread_unlink(thread *td)
{
	proc *p = td->td_proc;
	ksegrp *kg = td->td_ksegrp;
	p->p_threads.remove(td);
	p->p_numthreads--;
	kg->kg_threads.remove(td);
	kg->kg_numthreads--;
}

void
thread_stash(thread *td)
{
	mtx_lock_spin(&kse_zombie_lock);
	zombie_threads.insert_head(td);
	mtx_unlock_spin(&kse_zombie_lock);
}

void
ksegrp_stash(ksegrp *kg)
{
	mtx_lock_spin(&kse_zombie_lock);
	zombie_ksegrps.insert_head(kg);
	mtx_unlock_spin(&kse_zombie_lock);
}

// Frees what dead threads left behind, never while holding the list
// lock. A stashed thread still linked to its process is the last thread
// of a process nobody waits for: the whole process goes.
void
thread_reap()
{
	if (zombie_threads.empty() && zombie_ksegrps.empty())
		return;
	tailq_head<thread, &thread::td_runq> threads;
	tailq_head<ksegrp, &ksegrp::kg_ksegrp> groups;
	threads.init();
	groups.init();
	mtx_lock_spin(&kse_zombie_lock);
	threads.concat(zombie_threads);
	groups.concat(zombie_ksegrps);
	mtx_unlock_spin(&kse_zombie_lock);
	while (thread *td = threads.first()) {
		threads.remove(td);
		if (td->td_ksegrp != nullptr)
			proc_reap(td->td_proc);
		else
			thread_free(td);
	}
	while (ksegrp *kg = groups.first()) {
		groups.remove(kg);
		ksegrp_free(kg);
	}
	kse_GC();
}

// Wait's part for a zombie: its one thread stays with the process record.
void
thread_wait(proc *p)
{
	thread *td = p->p_threads.first();
	if (td != nullptr) {
		if (td->td_standin != nullptr) {
			thread_free(td->td_standin);
			td->td_standin = nullptr;
		}
		cpu_thread_clean(td);
	}
	thread_reap();
}

[[noreturn]] void
thread_exit()
{
	thread *td = curthread;
	proc *p = td->td_proc;
	ksegrp *kg = td->td_ksegrp;
	if (td->td_standin != nullptr) {
		thread_stash(td->td_standin);
		td->td_standin = nullptr;
	}
	cpu_thread_exit(td);
	sched_thread_exit(td);
	// Run time is not charged to processes yet; the switch is counted.
	PCPU_SET(switchticks, ticks);
	PCPU_PTR(cnt)->v_swtch++;
	if (p->p_flag & P_HADTHREADS) {
		if (p->p_numthreads <= 1)
			panic("thread_exit: Last thread exiting on its own");
		thread_unlink(td);
		sched_exit_thread(p->p_threads.first(), td);
		if (P_SHOULDSTOP(p) == P_STOPPED_SINGLE &&
		    p->p_numthreads == p->p_suspcount + 1 && p->p_singlethread != nullptr)
			thread_unsuspend_one(p->p_singlethread);
		upcall_remove(td);
		td->td_upcall = nullptr;
		if (kg->kg_numthreads == 0) {
			sched_exit_ksegrp(p->p_ksegrps.first(), td);
			sched_set_concurrency(kg, 0);
			ksegrp_unlink(kg);
			ksegrp_stash(kg);
		}
		mtx_unlock(&p->p_mtx);
		td->td_ksegrp = nullptr;
		PCPU_SET(deadthread, td);
	} else {
		mtx_unlock(&p->p_mtx);
		// Process 0 never waits: the next thread to run hands a process
		// of its own to the reaper once this stack is no longer in use.
		if (p->p_state == PRS_ZOMBIE && p->p_pptr == &proc0)
			PCPU_SET(deadthread, td);
	}
	td->td_state = TDS_INACTIVE;
	cpu_throw(td, choosethread());
}

} // namespace kernel
