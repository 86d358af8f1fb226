// Self-test of the panic trace file: the first preloaded UFS volume
// becomes a read-write root, the trace to /var/tmp/kpanic is switched on,
// and the kernel panics. The test driver takes the volume out of the
// machine's memory and boots it again to read the trace back.

#include "selftest.h"
#include "ufs_volume.h"
#include "geom/geom.h"
#include "sys/proc.h"
#include "sys/shutdown.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
kpanic_selftest(void *)
{
	if (!selftest_enabled("kpanic"))
		return;
	g_waitidle();
	int error = ufs_volume_mount_root(curthread, 0, false);
	printf("selftest: kpanic md0 mount rw %d\n", error);
	if (error != 0)
		selftest_exit(false);
	ufs_volume_report_image("kpanic", 0);
	log_panic_trace = 1;
	panic("trace test %d", 42);
}
SYSINIT(kpanic_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, kpanic_selftest, nullptr);

} // namespace

} // namespace kernel
