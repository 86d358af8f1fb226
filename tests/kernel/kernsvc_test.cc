// Self-tests of the core services on the real image: task queues run
// their tasks in their own threads; a test panic, a reboot and a halt take
// the machine down through the shutdown sequence.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/kenv.h"
#include "sys/proc.h"
#include "sys/reboot.h"
#include "sys/shutdown.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/taskqueue.h"

namespace kernel {

namespace {

struct probe {
	task t;
	const char *where;	// the process name the task ran in
	int pending;
	int runs;
};

void
probe_fn(void *ctx, int pending)
{
	auto *p = static_cast<probe *>(ctx);
	p->where = curthread->td_proc->p_comm;
	p->pending = pending;
	p->runs++;
	wakeup(p);
}

void
run_on(const char *name, taskqueue *q, bool fast)
{
	probe p = {};
	TASK_INIT(&p.t, 0, probe_fn, &p);
	// Three enqueues before the queue's thread gets the processor
	// coalesce into one call.
	for (int i = 0; i < 3; i++)
		(void)(fast ? taskqueue_enqueue_fast(q, &p.t) : taskqueue_enqueue(q, &p.t));
	for (int i = 0; i < 100 && p.runs == 0; i++)
		(void)tsleep(&p, PWAIT, "sttq", 1);
	if (!fast)
		taskqueue_drain(q, &p.t);
	printf("selftest: taskqueue %s ran in \"%s\" pending %d runs %d\n", name,
	    p.where ? p.where : "(none)", p.pending, p.runs);
}

void
kernsvc_selftest(void *)
{
	if (selftest_enabled("taskqueue")) {
		run_on("thread", taskqueue_thread, false);
		run_on("swi", taskqueue_swi, false);
		run_on("swi_giant", taskqueue_swi_giant, false);
		run_on("fast", taskqueue_fast, true);
	}
	if (selftest_enabled("syscalls")) {
		// No user memory is mapped in a kernel thread: every user
		// pointer faults.
		int mib[2] = {CTL_KERN, 1};
		size_t len = 0;
		auto unmapped = user_ptr<int>::from_addr(0x10000000);
		sysctl_args sa = {unmapped, 2, nullptr, nullptr, nullptr, 0};
		printf("selftest: syscalls sysctl bad mib %d\n", __sysctl(curthread, &sa));
		sa = {user_ptr<int>::from_raw(mib), 1, nullptr, user_ptr<size_t>::from_raw(&len), nullptr, 0};
		printf("selftest: syscalls sysctl short mib %d\n", __sysctl(curthread, &sa));
		kenv_args ka = {KENV_GET, user_ptr_cast<const char>(unmapped), nullptr, 0};
		printf("selftest: syscalls kenv bad name %d\n", kenv(curthread, &ka));
		ka = {KENV_DUMP, nullptr, user_ptr_cast<char>(unmapped), 64};
		printf("selftest: syscalls kenv bad buffer %d\n", kenv(curthread, &ka));
	}
	if (selftest_enabled("panic"))
		panic("selftest panic %d", 42);
	if (selftest_enabled("reboot"))
		boot(RB_AUTOBOOT);
	if (selftest_enabled("halt"))
		boot(RB_HALT);
}

} // namespace

SYSINIT(kernsvc_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, kernsvc_selftest, nullptr);

} // namespace kernel
