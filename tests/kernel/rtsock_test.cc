// Self-test of the routing socket from user mode: a kernel process forks a
// child that executes the preloaded routing-socket test program and waits
// for it; the program prints its steps on the console.

#include "devfs_root.h"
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
#include "sys/vnode.h"

namespace kernel {

namespace {

void
rtsock_selftest(void *)
{
	if (!selftest_enabled("rtsock"))
		return;
	const uprog_bytes prog = uprog_preloaded_or_fail("rtsock");
	// The device file system as the root, for the file-association device.
	if (rootvnode == nullptr && selftest_devfs_root(curthread) != 0) {
		printf("selftest: rtsock no device root\n");
		selftest_exit(false);
	}
	uprog_image("/sbin/rtsocktest", prog.data, prog.size);
	static const char *const argv[] = {"rtsocktest", nullptr};
	int result = uprog_run("rtsock", "/sbin/rtsocktest", argv);
	printf("selftest: rtsock status %#x %s\n", result, result == 0 ? "ok" : "FAILED");
	if (result != 0)
		selftest_exit(false);
}
SYSINIT(rtsock_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, rtsock_selftest, nullptr);

} // namespace

} // namespace kernel
