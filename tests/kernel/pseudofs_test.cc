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
pseudofs_selftest(void *)
{
	if (!selftest_enabled("pseudofs"))
		return;
	const uprog_bytes prog = uprog_preloaded_or_fail("pseudofs");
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
	uprog_image("/sbin/upseudofs", prog.data, prog.size);
	static const char *const argv[] = {"upseudofs", nullptr};
	int child_status = uprog_run("pseudofs", "/sbin/upseudofs", argv);
	printf("selftest: pseudofs program status %#x\n", child_status);
	ok = child_status == 0;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(pseudofs_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, pseudofs_selftest, nullptr);

} // namespace

} // namespace kernel
