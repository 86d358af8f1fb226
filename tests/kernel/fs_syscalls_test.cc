// Self-test of the file-system calls from user mode: the FAT volume the
// loader preloaded as the first memory disk becomes a writable root, and
// a child of a kernel process executes the preloaded user program, which
// creates, writes, reads back, renames, stats, lists and removes files
// and directories there and checks the calls' errors.

#include "fs/msdosfs/msdosfs.h"
#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "selftest.h"
#include "uprog.h"
#include "fat_root.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/imgact.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

// The program to run: "fssys.program" names another one than ufscalls.
char fssys_program[32] = "ufscalls";
char fssys_path[48];
// The child: the console as descriptors 0-2, then the program.
void
child_main(void *, trapframe *)
{
	thread *td = curthread;
	const char *const argv[] = {fssys_program, nullptr};
	int error = uprog_exec(td, fssys_path, argv);
	if (error == EJUSTRETURN)
		return;
	printf("selftest: fssys exec error %d\n", error);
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
fs_syscalls_selftest(void *)
{
	if (!selftest_enabled("fssys"))
		return;
	caddr_t mod = preload_search_by_type("exec_image");
	auto *addr = mod ? reinterpret_cast<vm_offset_t *>(preload_search_info(mod, MODINFO_ADDR))
			 : nullptr;
	auto *size = mod ? reinterpret_cast<size_t *>(preload_search_info(mod, MODINFO_SIZE))
			 : nullptr;
	if (addr == nullptr || size == nullptr) {
		printf("selftest: fssys no preloaded program\n");
		selftest_exit(false);
	}
	int error = fat_root_mount(curthread);
	printf("selftest: fssys root mount %d\n", error);
	if (error != 0) {
		printf("selftest: FAILED\n");
		selftest_exit(false);
	}
	(void)getenv_string("fssys.program", fssys_program, sizeof(fssys_program));
	snprintf(fssys_path, sizeof(fssys_path), "/sbin/%s", fssys_program);
	uprog_image(fssys_path, reinterpret_cast<const char *>(*addr), *size);
	proc *p;
	if (kthread_create(runner, nullptr, &p, 0, 0, "stfssys") != 0)
		selftest_exit(false);
	while (!finished)
		(void)tsleep(&finished, PVM, "stfssys", 0);
	printf("selftest: fssys program status %#x\n", child_status);
	bool ok = child_status == 0;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(fs_syscalls_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, fs_syscalls_selftest, nullptr);

} // namespace

} // namespace kernel
