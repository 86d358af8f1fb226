// Self-test of the routing socket from user mode: a kernel process forks a
// child that executes the preloaded routing-socket test program and waits
// for it; the program prints its steps on the console.

#include "selftest.h"
#include "uprog.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/imgact.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// The child: the console as descriptors 0-2, then the program.
void
child_main(void *, trapframe *)
{
	thread *td = curthread;
	static const char *const argv[] = {"rtsocktest", nullptr};
	int error = uprog_exec(td, "/sbin/rtsocktest", argv);
	if (error == EJUSTRETURN)
		return;
	printf("selftest: rtsock exec error %d\n", error);
	exit1(td, error << 8);
}

bool finished;
int result = -1;

void
rtsock_runner(void *)
{
	thread *td = curthread;
	proc *p2;
	if (fork1(td, RFFDG | RFPROC | RFSTOPPED, 0, &p2) == 0) {
		pid_t pid = p2->p_pid;
		thread *td2 = p2->p_threads.first();
		cpu_set_fork_handler(td2, child_main, nullptr);
		mtx_lock_spin(&sched_lock);
		td2->td_state = TDS_CAN_RUN;
		setrunqueue(td2, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
		int status = -1;
		if (kern_wait(td, pid, &status, 0, nullptr) == 0 && td->td_retval[0] == pid)
			result = status;
	}
	finished = true;
	wakeup(&finished);
	kthread_exit(0);
}

void
rtsock_selftest(void *)
{
	if (!selftest_enabled("rtsock"))
		return;
	caddr_t mod = preload_search_by_type("exec_image");
	auto *addr = mod ? reinterpret_cast<vm_offset_t *>(preload_search_info(mod, MODINFO_ADDR))
			 : nullptr;
	auto *size = mod ? reinterpret_cast<size_t *>(preload_search_info(mod, MODINFO_SIZE))
			 : nullptr;
	if (addr == nullptr || size == nullptr) {
		printf("selftest: rtsock no preloaded program\n");
		selftest_exit(false);
	}
	uprog_image("/sbin/rtsocktest", reinterpret_cast<const char *>(*addr), *size);
	proc *p;
	if (kthread_create(rtsock_runner, nullptr, &p, 0, 0, "strtsock") != 0)
		selftest_exit(false);
	while (!finished)
		(void)tsleep(&finished, PVM, "strtsock", 0);
	printf("selftest: rtsock status %#x %s\n", result, result == 0 ? "ok" : "FAILED");
	if (result != 0)
		selftest_exit(false);
}
SYSINIT(rtsock_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, rtsock_selftest, nullptr);

} // namespace

} // namespace kernel
