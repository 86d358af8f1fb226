// Self-test of the pseudo file systems from user mode: the FAT volume the
// loader preloaded as the first memory disk becomes a writable root, devfs
// is mounted on /dev, procfs on /proc and a null view of /lower on /upper,
// and a child of a kernel process executes the preloaded user program,
// which checks what they show.

#include "fat_root.h"
#include "selftest.h"
#include "uprog.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

void
child_main(void *, trapframe *)
{
	thread *td = curthread;
	static const char *const argv[] = {"upseudofs", nullptr};
	int error = uprog_exec(td, "/sbin/upseudofs", argv);
	if (error == EJUSTRETURN)
		return;
	printf("selftest: pseudofs exec error %d\n", error);
	exit1(td, error << 8);
}

bool finished;
int child_status = -1;

void
runner(void *)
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
		if (kern_wait(td, pid, &child_status, 0, nullptr) != 0)
			child_status = -1;
	}
	finished = true;
	wakeup(&finished);
	kthread_exit(0);
}

void
pseudofs_selftest(void *)
{
	if (!selftest_enabled("pseudofs"))
		return;
	caddr_t mod = preload_search_by_type("exec_image");
	auto *addr = mod ? reinterpret_cast<vm_offset_t *>(preload_search_info(mod, MODINFO_ADDR))
			 : nullptr;
	auto *size = mod ? reinterpret_cast<size_t *>(preload_search_info(mod, MODINFO_SIZE))
			 : nullptr;
	if (addr == nullptr || size == nullptr) {
		printf("selftest: pseudofs no preloaded program\n");
		selftest_exit(false);
	}
	thread *td = curthread;
	int error = fat_root_mount(td);
	printf("selftest: pseudofs root mount %d\n", error);
	bool ok = error == 0;
	if (ok) {
		error = kernel_vmount(0, "fstype", "devfs", "fspath", "/dev", nullptr);
		printf("selftest: pseudofs mount devfs %d\n", error);
		ok &= error == 0;
		error = kernel_vmount(0, "fstype", "procfs", "fspath", "/proc", nullptr);
		printf("selftest: pseudofs mount procfs %d\n", error);
		ok &= error == 0;
		error = kernel_vmount(0, "fstype", "nullfs", "fspath", "/upper", "target", "/lower",
		    nullptr);
		printf("selftest: pseudofs mount nullfs %d\n", error);
		ok &= error == 0;
		error = kernel_vmount(0, "fstype", "nullfs", "fspath", "/lower", nullptr);
		printf("selftest: pseudofs mount nullfs without target %d\n", error);
	}
	if (!ok) {
		printf("selftest: FAILED\n");
		selftest_exit(false);
	}
	uprog_image("/sbin/upseudofs", reinterpret_cast<const char *>(*addr), *size);
	proc *p;
	if (kthread_create(runner, nullptr, &p, 0, 0, "stpfs") != 0)
		selftest_exit(false);
	while (!finished)
		(void)tsleep(&finished, PVM, "stpfs", 0);
	printf("selftest: pseudofs program status %#x\n", child_status);
	ok = child_status == 0;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(pseudofs_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, pseudofs_selftest, nullptr);

} // namespace

} // namespace kernel
