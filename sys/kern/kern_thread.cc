// Thread records: allocation with their kernel stacks, linking into a
// process, thread ids, and the reaping of exited threads.

#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/sleepqueue.h"
#include "sys/systm.h"
#include "sys/turnstile.h"
#include "sys/unr.h"
#include "machine/param.h"

namespace kernel {

MALLOC_DEFINE(M_THREAD, "thread", "thread records");
MALLOC_DEFINE(M_KSTACK, "kstack", "kernel stacks");

proc proc0;
ksegrp ksegrp0;
thread thread0;

// Thread ids: units of 100000 and up, reused in the allocator's order.
static mtx tid_lock;
static unrhdr *tid_unrhdr;
static constexpr int TID_MIN = 100000;

int
thread_tid_alloc()
{
	if (tid_unrhdr == nullptr) {
		mtx_init(&tid_lock, "TID lock", nullptr, MTX_DEF);
		tid_unrhdr = new_unrhdr(TID_MIN, INT32_MAX, &tid_lock);
	}
	return alloc_unr(tid_unrhdr);
}

static void
thread_tid_free(int tid)
{
	if (tid_unrhdr != nullptr && tid >= TID_MIN)
		free_unr(tid_unrhdr, tid);
}

void
proc_linkup(proc *p, ksegrp *kg, thread *td)
{
	p->p_ksegrps.init();
	p->p_threads.init();
	p->p_numksegrps = 0;
	p->p_numthreads = 0;
	kg->kg_threads.init();
	kg->kg_runq.init();
	kg->kg_proc = p;
	kg->kg_numthreads = 0;
	p->p_ksegrps.insert_tail(kg);
	p->p_numksegrps++;
	thread_link(td, kg);
}

void
thread_link(thread *td, ksegrp *kg)
{
	proc *p = kg->kg_proc;
	td->td_state = TDS_INACTIVE;
	td->td_proc = p;
	td->td_ksegrp = kg;
	td->td_flags = 0;
	kg->kg_threads.insert_tail(td);
	p->p_threads.insert_tail(td);
	p->p_numthreads++;
	kg->kg_numthreads++;
}

thread *
thread_alloc(int kstack_pages)
{
	auto *td = static_cast<thread *>(malloc(sched_sizeof_thread(), M_THREAD,
	    M_WAITOK | M_ZERO));
	td->td_sched = reinterpret_cast<kse *>(td + 1);
	if (kstack_pages == 0)
		kstack_pages = KSTACK_PAGES;
	td->td_kstack_pages = kstack_pages;
	td->td_kstack = reinterpret_cast<vm_offset_t>(malloc(
	    kstack_pages * PAGE_SIZE, M_KSTACK, M_WAITOK));
	td->td_tid = thread_tid_alloc();
	td->td_sleepqueue = sleepq_alloc();
	td->td_turnstile = turnstile_alloc();
	callout_init(&td->td_slpcallout, CALLOUT_MPSAFE);
	cpu_thread_setup(td);
	return td;
}

void
thread_free(thread *td)
{
	cpu_thread_clean(td);
	thread_tid_free(td->td_tid);
	if (td->td_sleepqueue != nullptr)
		sleepq_free(td->td_sleepqueue);
	if (td->td_turnstile != nullptr)
		turnstile_free(td->td_turnstile);
	free(reinterpret_cast<void *>(td->td_kstack), M_KSTACK);
	free(td, M_THREAD);
}

// An exited thread, reaped by the thread that ran after it: its stack is
// no longer in use. A kernel process with no thread left goes with it.
void
thread_stash(thread *td)
{
	proc *p = td->td_proc;
	bool last = p->p_numthreads == 0;
	thread_free(td);
	if (last && p != &proc0 && p->p_state == PRS_ZOMBIE)
		proc_free(p);
}

[[noreturn]] void
thread_exit()
{
	thread *td = curthread;
	proc *p = td->td_proc;
	cpu_thread_exit(td);
	p->p_threads.remove(td);
	td->td_ksegrp->kg_threads.remove(td);
	p->p_numthreads--;
	td->td_ksegrp->kg_numthreads--;
	td->td_state = TDS_INACTIVE;
	PCPU_SET(deadthread, td);
	cpu_throw(td, choosethread());
}

} // namespace kernel
