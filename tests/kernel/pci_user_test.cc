// Self-test of the PCI user device from user mode: the device file system
// becomes the root, as the root mount does it before the real root, and a
// child of a kernel process executes the preloaded user program on
// "/pci", which lists the functions and checks the device's refusals.

#include "selftest.h"
#include "uprog.h"
#include "sys/errno.h"
#include "sys/imgact.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/linker.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

void
pcidev_child(void *, trapframe *)
{
	thread *td = curthread;
	static const char *const argv[] = {"upci", "/pci", nullptr};
	int error = uprog_exec(td, "/sbin/upci", argv);
	if (error == EJUSTRETURN)
		return;
	printf("selftest: pcidev exec error %d\n", error);
	exit1(td, error << 8);
}

bool pcidev_finished;
int pcidev_status = -1;

void
pcidev_runner(void *)
{
	thread *td = curthread;
	proc *p2;
	if (fork1(td, RFFDG | RFPROC | RFSTOPPED, 0, &p2) == 0) {
		pid_t pid = p2->p_pid;
		thread *td2 = p2->p_threads.first();
		cpu_set_fork_handler(td2, pcidev_child, nullptr);
		mtx_lock_spin(&sched_lock);
		td2->td_state = TDS_CAN_RUN;
		setrunqueue(td2, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
		if (kern_wait(td, pid, &pcidev_status, 0, nullptr) != 0)
			pcidev_status = -1;
	}
	pcidev_finished = true;
	wakeup(&pcidev_finished);
	kthread_exit(0);
}

int
pcidev_mount_devfs(thread *td)
{
	vfsconf *vfsp = vfs_byname("devfs");
	struct mount *mp = vfsp != nullptr ? vfs_mount_alloc(nullptr, vfsp, "/", td) : nullptr;
	int error = mp != nullptr ? mp->mnt_op->vfs_mount(mp, td) : ENODEV;
	if (error != 0)
		return error;
	mountlist.insert_tail(mp);
	vnode *rvp = nullptr;
	error = VFS_ROOT(mp, LK_EXCLUSIVE, &rvp, td);
	if (error == 0) {
		rootvnode = rvp;
		(void)VOP_UNLOCK(rvp, 0, td);
	}
	vfs_unbusy(mp, td);
	return error;
}

void
pcidev_selftest(void *)
{
	if (!selftest_enabled("pcidev"))
		return;
	caddr_t mod = preload_search_by_type("exec_image");
	auto *addr = mod ? reinterpret_cast<vm_offset_t *>(preload_search_info(mod, MODINFO_ADDR))
			 : nullptr;
	auto *size = mod ? reinterpret_cast<size_t *>(preload_search_info(mod, MODINFO_SIZE))
			 : nullptr;
	if (addr == nullptr || size == nullptr) {
		printf("selftest: pcidev no preloaded program\n");
		selftest_exit(false);
	}
	int error = pcidev_mount_devfs(curthread);
	printf("selftest: pcidev devfs root %d\n", error);
	if (error != 0)
		selftest_exit(false);
	uprog_image("/sbin/upci", reinterpret_cast<const char *>(*addr), *size);
	proc *p;
	if (kthread_create(pcidev_runner, nullptr, &p, 0, 0, "stpcidev") != 0)
		selftest_exit(false);
	while (!pcidev_finished)
		(void)tsleep(&pcidev_finished, PVM, "stpcidev", 0);
	printf("selftest: pcidev program status %#x\n", pcidev_status);
	bool ok = pcidev_status == 0;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(pcidev_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, pcidev_selftest, nullptr);

} // namespace

} // namespace kernel
