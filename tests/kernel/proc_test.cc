// Self-test of the process table on the real image: kernel processes
// found by pid through the hash, their thread ids and group, a process
// with a stack of its own size, and the collection of the zombies they
// leave.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/sx.h"
#include "sys/systm.h"
#include "machine/param.h"

namespace kernel {

namespace {

constexpr int NPROCS = 4;
int release_chan;
bool released;
int exited;
int stack_pages_seen;

void
waiter(void *)
{
	while (!released)
		(void)tsleep(&release_chan, PWAIT, "stproc", 0);
	stack_pages_seen += curthread->td_kstack_pages;
	exited++;
	wakeup(&exited);
	kthread_exit(0);
}

bool failed;

void
expect(bool ok, const char *what)
{
	if (!ok) {
		printf("selftest: proc FAILED %s\n", what);
		failed = true;
	}
}

void
proc_selftest(void *)
{
	if (!selftest_enabled("proc"))
		return;
	// Start-up's last phase has begun: the once-a-second decay runs.
	sx_slock(&allproc_lock);
	bool have_schedcpu = false;
	for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p))
		have_schedcpu |= strcmp(p->p_comm, "schedcpu") == 0 && (p->p_flag & P_KTHREAD);
	sx_sunlock(&allproc_lock);
	printf("selftest: proc schedcpu %d\n", have_schedcpu);

	int before = nprocs;
	pid_t pids[NPROCS];
	int tids[NPROCS];
	for (int i = 0; i < NPROCS; i++) {
		proc *p;
		// The last one asks for a kernel stack of its own size.
		int pages = i == NPROCS - 1 ? KSTACK_PAGES + 1 : 0;
		if (kthread_create(waiter, nullptr, &p, 0, pages, "stproc%d", i) != 0)
			selftest_exit(false);
		pids[i] = p->p_pid;
		tids[i] = p->p_threads.first()->td_tid;
	}
	printf("selftest: proc created %d\n", nprocs - before);

	int found = 0;
	for (int i = 0; i < NPROCS; i++) {
		proc *p = pfind(pids[i]);
		if (p == nullptr)
			continue;
		found++;
		expect(p->p_pptr == &proc0 && p->p_pgrp == proc0.p_pgrp, "parent or group");
		expect((p->p_flag & (P_KTHREAD | P_SYSTEM)) == (P_KTHREAD | P_SYSTEM), "flags");
		expect(tids[i] >= 100000, "thread id");
		for (int j = 0; j < i; j++)
			expect(pids[j] != pids[i] && tids[j] != tids[i], "unique ids");
		mtx_unlock(&p->p_mtx);
	}
	printf("selftest: proc found %d\n", found);

	released = true;
	wakeup(&release_chan);
	while (exited < NPROCS)
		(void)tsleep(&exited, PVM, "stpwait", 0);
	// Let the last one switch away for good.
	(void)tsleep(&release_chan, PVM, "stpdead", 2);
	int zombies = 0;
	for (pid_t pid : pids) {
		expect(pfind(pid) == nullptr, "exited process still alive");
		if (proc *z = zpfind(pid)) {
			zombies++;
			mtx_unlock(&z->p_mtx);
		}
	}
	printf("selftest: proc exited %d zombies %d stack %d\n", before - nprocs + NPROCS,
	    zombies, stack_pages_seen - (NPROCS - 1) * KSTACK_PAGES);

	thread_reap();
	int collected = 0;
	for (pid_t pid : pids)
		collected += zpfind(pid) == nullptr;
	printf("selftest: proc collected %d\n", collected);
	if (failed)
		selftest_exit(false);
}
SYSINIT(proc_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_SECOND, proc_selftest, nullptr);

} // namespace

} // namespace kernel
