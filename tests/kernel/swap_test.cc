// Self-test of swap from user mode: the FAT volume the loader preloaded as
// the first memory disk becomes the root with devfs on /dev, the two
// further preloaded disks are there for the program to swap on, and a
// child of a kernel process executes the preloaded program.

#include "fat_root.h"
#include "selftest.h"
#include "uprog.h"
#include "sys/kernel.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
swap_selftest(void *)
{
	bool oom = selftest_enabled("swapoom");
	if (!oom && !selftest_enabled("swap"))
		return;
	const uprog_bytes prog = uprog_preloaded_or_fail("swap");
	int error = fat_root_mount(curthread);
	printf("selftest: swap root mount %d\n", error);
	if (error == 0) {
		error = kernel_vmount(0, "fstype", "devfs", "fspath", "/dev", nullptr);
		printf("selftest: swap mount devfs %d\n", error);
	}
	if (error != 0) {
		printf("selftest: FAILED\n");
		selftest_exit(false);
	}
	uprog_image("/sbin/uswap", prog.data, prog.size);
	static const char *const argv[] = {"uswap", nullptr};
	static const char *const oom_argv[] = {"uswap", "oom", nullptr};
	int status = uprog_run("swap", "/sbin/uswap", oom ? oom_argv : argv);
	printf("selftest: swap program status %#x\n", status);
	bool ok = status == 0;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(swap_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, swap_selftest, nullptr);

} // namespace

} // namespace kernel
