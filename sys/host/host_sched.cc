// Host machine part of threads and scheduling.

#include <cstdio>
#include <cstdlib>

#include <sanitizer/asan_interface.h>

#include "sys/callout.h"
#include "sys/eventhandler.h"
#include "sys/interrupt.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/turnstile.h"
#include "machine/cpufunc.h"
#include "machine/host_sched.h"
#include "machine/param.h"
#include "machine/pcb.h"

namespace kernel {

void idle_setup(void *);

namespace {

pcb thread0_pcb;
bool initialised;
void *host_clock_ih;
const host_cpuid_leaf *cpuid_table;
int cpuid_count;

} // namespace

void
cpu_pcpu_init(pcpu *pc, int, size_t)
{
	pc->pc_acpi_id = 0xffffffff;
}

void
cpu_switch_md(thread *, thread *, bool)
{
}

namespace {

// The host's clock interrupt: time-outs run in a thread that may block on
// their locks, as they do in the kernel's clock thread.
void
host_clock(void *)
{
	callout_tick();
}

} // namespace

// Nothing can interrupt the host: an idle processor has the clock advanced
// so that time-outs fire, and gives up when nothing could ever wake a
// thread. The idle thread itself runs nothing that can block: it has no
// turnstile to wait on.
void
cpu_idle()
{
	if (sched_runnable())
		return;
	if (callout_pending_count() == 0) {
		std::fprintf(stderr, "host: every thread sleeps and no callout is pending\n");
		std::abort();
	}
	swi_sched(host_clock_ih, 0);
}

void
host_kernel_init()
{
	if (initialised)
		return;
	initialised = true;
	init_param1();
	// Sized like the 128 MiB board: the process table needs maxproc.
	init_param2(32768);
	pcpu_init(&__pcpu, 0, sizeof(__pcpu));
	proc_linkup(&proc0, &ksegrp0, &thread0);
	thread0.td_pcb = &thread0_pcb;
	PCPU_SET(curthread, &thread0);
	PCPU_SET(curpcb, &thread0_pcb);
	mutex_init();
	// Drivers register for process exit and shutdown as they attach.
	if (!eventhandler_lists_initted)
		eventhandler_init(nullptr);
	selectinit(nullptr);
	sigio_init(nullptr);
	mp_setvariables_for_up(nullptr);
	if (mtxpool_sleep == nullptr)
		mtxpool_sleep = mtx_pool_create("sleep mtxpool", 128, MTX_DEF);
	proc0_init(nullptr);
	// Host tests give process 0 the user address space each one needs.
	proc0.p_vmspace = nullptr;
	init_turnstile0(nullptr);
	sched_setup(nullptr);
	idle_setup(nullptr);
	if (swi_add(nullptr, "clock", host_clock, nullptr, SWI_CLOCK, INTR_MPSAFE,
	    &host_clock_ih) != 0) {
		std::fprintf(stderr, "host: no clock thread\n");
		std::abort();
	}
	cold = 0;
}

// Thread 0 waits one tick at a time until nothing but it is runnable.
void
host_run_threads()
{
	static int chan;
	while (sched_runnable())
		(void)tsleep(&chan, PRI_MAX_TIMESHARE, "hostrun", 1);
}

void
host_yield()
{
	thread *td = curthread;
	mtx_lock_spin(&sched_lock);
	sched_prio(td, PRI_MAX_TIMESHARE);
	mi_switch(SW_VOL, nullptr);
	mtx_unlock_spin(&sched_lock);
}

void
host_set_cpuid(const host_cpuid_leaf *table, int count)
{
	cpuid_table = table;
	cpuid_count = count;
}

void
do_cpuid(u_int ax, u_int *p)
{
	for (int i = 0; i < cpuid_count; i++) {
		if (cpuid_table[i].leaf == ax) {
			for (int r = 0; r < 4; r++)
				p[r] = cpuid_table[i].regs[r];
			return;
		}
	}
	p[0] = p[1] = p[2] = p[3] = 0;
}

} // namespace kernel

extern "C" void
host_fork_exit(void (*callout)(void *, kernel::trapframe *), void *arg,
    kernel::trapframe *frame)
{
	// A thread's stack may be the stack of an earlier thread that left it
	// for good (its last frames never returned), their redzones still
	// marked: the first frame of a new life clears everything below it.
	kernel::thread *td = curthread;
	auto *here = static_cast<char *>(__builtin_frame_address(0));
	auto *base = reinterpret_cast<char *>(td->td_kstack);
	if (here > base && here <= base + td->td_kstack_pages * PAGE_SIZE)
		ASAN_UNPOISON_MEMORY_REGION(base, size_t(here - base));
	kernel::fork_exit(callout, arg, frame);
}

extern "C" void
host_thread_returned()
{
	std::fprintf(stderr, "host: a new thread returned from fork_exit\n");
	std::abort();
}
