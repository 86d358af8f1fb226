// Self-test of the interface ioctls from user mode: a child of a kernel
// process executes the preloaded user program, which lists the interfaces
// through a local socket, reads and tries to set flags, as root and as an
// ordinary user, and checks the refusals.

#include "selftest.h"
#include "uprog.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
ifioctl_selftest(void *)
{
	if (!selftest_enabled("ifioctl"))
		return;
	const char *data;
	size_t size;
	if (!uprog_preloaded(&data, &size)) {
		printf("selftest: ifioctl no preloaded program\n");
		selftest_exit(false);
	}
	uprog_image("/sbin/uifioctl", data, size);
	static const char *const argv[] = {"uifioctl", nullptr};
	int status = uprog_run("ifioctl", "/sbin/uifioctl", argv);
	printf("selftest: ifioctl program status %#x\n", status);
	bool ok = status == 0;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(ifioctl_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, ifioctl_selftest, nullptr);

} // namespace

} // namespace kernel
