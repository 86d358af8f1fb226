// Self-test of memory mapping from user mode: a kernel process forks a
// child that executes the preloaded mapping test program, which maps,
// protects, unmaps and shares memory and grows its data segment through
// the system calls, and reports the child's exit status.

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
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

void
mmap_selftest(void *)
{
	if (!selftest_enabled("mmap"))
		return;
	const uprog_bytes prog = uprog_preloaded_or_fail("mmap");
	uprog_image("/sbin/ummap", prog.data, prog.size);
	static const char *const argv[] = {"ummap", nullptr};
	int result = uprog_run("mmap", "/sbin/ummap", argv);
	printf("selftest: mmap program status %#x %s\n", result, result == 0 ? "ok" : "FAILED");
	if (result != 0)
		selftest_exit(false);
}
SYSINIT(mmap_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, mmap_selftest, nullptr);

} // namespace

} // namespace kernel
