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
	const uprog_bytes prog = uprog_preloaded_or_fail("pcidev");
	int error = selftest_devfs_root(curthread);
	printf("selftest: pcidev devfs root %d\n", error);
	if (error != 0)
		selftest_exit(false);
	uprog_image("/sbin/upci", prog.data, prog.size);
	static const char *const argv[] = {"upci", "/pci", "/em0", nullptr};
	uprog_selftest_end("pcidev", uprog_run("pcidev", "/sbin/upci", argv));
}
SYSINIT(pcidev_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, pcidev_selftest, nullptr);

} // namespace

} // namespace kernel
