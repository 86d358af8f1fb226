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
	const uprog_bytes prog = uprog_preloaded_or_fail("ifioctl");
	uprog_image("/sbin/uifioctl", prog.data, prog.size);
	static const char *const argv[] = {"uifioctl", nullptr};
	uprog_selftest_end("ifioctl", uprog_run("ifioctl", "/sbin/uifioctl", argv));
}
SYSINIT(ifioctl_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, ifioctl_selftest, nullptr);

} // namespace

} // namespace kernel
