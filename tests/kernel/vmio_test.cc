// Self-test of a file mapped shared across fork: "selftest=vmioshare"
// mounts the preloaded UFS volume md0 read-write as the root and runs
// "ummapfile share", whose child writes through the mapping and msyncs;
// the volume is then reported and the machine stopped with no unmount and
// no sync, so the image holds what fsync and msync wrote.
// "selftest=vmiocheck" mounts such an image read-only and runs
// "ummapfile check". "selftest=vmiobench" runs "ummapfile bench" on a
// read-write root.

#include "selftest.h"
#include "ufs_volume.h"
#include "uprog.h"
#include "geom/geom.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
vmio_selftest(void *)
{
	bool checking = selftest_enabled("vmiocheck");
	bool benching = selftest_enabled("vmiobench");
	if (!selftest_enabled("vmioshare") && !checking && !benching)
		return;
	const uprog_bytes prog = uprog_preloaded_or_fail("vmio");
	uprog_image("/sbin/ummapfile", prog.data, prog.size);
	g_waitidle();
	int error = ufs_volume_mount_root(curthread, 0, checking);
	printf("selftest: vmio mount %s %d\n", checking ? "ro" : "rw", error);
	if (error != 0)
		selftest_exit(false);
	static const char *const share_argv[] = {"ummapfile", "share", nullptr};
	static const char *const check_argv[] = {"ummapfile", "check", nullptr};
	static const char *const bench_argv[] = {"ummapfile", "bench", nullptr};
	int status = uprog_run("ummapfile", "/sbin/ummapfile",
	    benching ? bench_argv : checking ? check_argv : share_argv);
	printf("selftest: vmio program status %#x\n", status);
	if (!checking && !benching)
		ufs_volume_report_image("vmio", 0);
	printf("selftest: %s\n", status == 0 ? "done" : "FAILED");
	selftest_exit(status == 0);
}
SYSINIT(vmio_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, vmio_selftest, nullptr);

} // namespace

} // namespace kernel
