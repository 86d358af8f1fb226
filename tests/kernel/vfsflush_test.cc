// Self-test of write-back and vnode recycling: "selftest=vfsflush" mounts
// the preloaded UFS volume md0 read-write as the root and runs
// "uvfsflush write", which leaves its data to the syncer; the volume is
// then reported and the machine stopped without an unmount or a sync, so
// the image holds exactly what the syncer wrote. "selftest=vfscheck"
// mounts such an image read-only and runs "uvfsflush check".

#include "selftest.h"
#include "ufs_volume.h"
#include "uprog.h"
#include "geom/geom.h"
#include "sys/kernel.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
vfsflush_selftest(void *)
{
	bool checking = selftest_enabled("vfscheck");
	if (!selftest_enabled("vfsflush") && !checking)
		return;
	const uprog_bytes prog = uprog_preloaded_or_fail("vfsflush");
	uprog_image("/sbin/uvfsflush", prog.data, prog.size);
	g_waitidle();
	int error = ufs_volume_mount_root(curthread, 0, checking);
	printf("selftest: vfsflush mount %s %d\n", checking ? "ro" : "rw", error);
	if (error != 0)
		selftest_exit(false);
	static const char *const write_argv[] = {"uvfsflush", "write", nullptr};
	static const char *const check_argv[] = {"uvfsflush", "check", nullptr};
	int status = uprog_run("uvfsflush", "/sbin/uvfsflush", checking ? check_argv : write_argv);
	printf("selftest: vfsflush program status %#x\n", status);
	if (!checking)
		ufs_volume_report_image("vfsflush", 0);	// as the syncer left it
	printf("selftest: %s\n", status == 0 ? "done" : "FAILED");
	selftest_exit(status == 0);
}
SYSINIT(vfsflush_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, vfsflush_selftest, nullptr);

} // namespace

} // namespace kernel
