// Self-test of the PCI user device from user mode: the device file system
// becomes the root, as the root mount does it before the real root, and a
// child of a kernel process executes the preloaded user program on
// "/pci", which lists the functions and checks the device's refusals.

#include "selftest.h"
#include "devfs_root.h"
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
pcidev_selftest(void *)
{
	if (!selftest_enabled("pcidev"))
		return;
	const char *data;
	size_t size;
	if (!uprog_preloaded(&data, &size)) {
		printf("selftest: pcidev no preloaded program\n");
		selftest_exit(false);
	}
	int error = selftest_devfs_root(curthread);
	printf("selftest: pcidev devfs root %d\n", error);
	if (error != 0)
		selftest_exit(false);
	uprog_image("/sbin/upci", data, size);
	static const char *const argv[] = {"upci", "/pci", "/em0", nullptr};
	int pcidev_status = uprog_run("pcidev", "/sbin/upci", argv);
	printf("selftest: pcidev program status %#x\n", pcidev_status);
	bool ok = pcidev_status == 0;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(pcidev_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, pcidev_selftest, nullptr);

} // namespace

} // namespace kernel
