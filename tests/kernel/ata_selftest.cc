// Boot self-tests of ATA disks, run from user programs as they are used.
// "ataufsrw": the UFS volume on ad0 becomes the read-write root, the UFS
// program changes it, and a fresh read-only mount checks it; the system
// test hands the disk image to outside readers.
// "atadump": a user program makes the ATA disk ad0 the dump device, and a
// panic then writes a minidump onto it through the polled ATA path; the
// system test reads it back from the disk image.
// "atactl": a user program works the "ata" control device and the ioctls
// of the disk ad0 on the device file system.
// "atabench": the benchmark program times raw requests on ad0.

#include "selftest.h"
#include "devfs_root.h"
#include "uprog.h"
#include "ufs_volume.h"
#include "sys/mount.h"
#include "geom/geom.h"
#include "sys/kernel.h"
#include "sys/kerneldump.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
ataufsrw_selftest(void *)
{
	if (!selftest_enabled("ataufsrw"))
		return;
	g_waitidle();
	const uprog_bytes prog = uprog_preloaded_or_fail("ataufsrw");
	uprog_image("/sbin/ufsrw", prog.data, prog.size);
	bool ok = true;
	for (int pass = 0; pass < 2 && ok; pass++) {
		bool checking = pass == 1;
		const char *how = checking ? "ro" : "rw";
		int error = ufs_volume_mount_root_named(curthread, "ad0", checking);
		printf("selftest: ataufsrw ad0 mount %s %d\n", how, error);
		if (error != 0) {
			ok = false;
			break;
		}
		static const char *const argv[] = {"ufsrw", nullptr};
		static const char *const check_argv[] = {"ufsrw", "check", nullptr};
		int status = uprog_run("ufsrw", "/sbin/ufsrw", checking ? check_argv : argv);
		printf("selftest: ataufsrw ad0 %s program status %#x\n", how, status);
		ok &= status == 0;
		vfs_unmountall();
		printf("selftest: ataufsrw ad0 %s unmounted: mounts %s\n", how,
		    mountlist.empty() ? "none" : "left");
		ok &= mountlist.empty();
	}
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(ataufsrw_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, ataufsrw_selftest, nullptr);

void
atadump_selftest(void *)
{
	if (!selftest_enabled("atadump"))
		return;
	g_waitidle();
	const char *data;
	size_t size;
	if (selftest_devfs_root(curthread) != 0 || !uprog_preloaded(&data, &size)) {
		printf("selftest: atadump no root or no program\n");
		selftest_exit(false);
	}
	uprog_image("/sbin/udump", data, size);
	const char *const argv[] = {"udump", "setdump", "/ad0", nullptr};
	int status = uprog_run("atadump", "/sbin/udump", argv);
	printf("selftest: atadump program status %#x\n", status);
	if (status != 0 || dumper.dumper == nullptr)
		selftest_exit(false);
	printf("selftest: atadump area %jd bytes at %jd\n", intmax_t(dumper.mediasize),
	    intmax_t(dumper.mediaoffset));
	panic("selftest ata dump");
}
SYSINIT(atadump_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, atadump_selftest, nullptr);

void
atactl_selftest(void *)
{
	if (!selftest_enabled("atactl"))
		return;
	g_waitidle();
	const char *data;
	size_t size;
	if (selftest_devfs_root(curthread) != 0 || !uprog_preloaded(&data, &size)) {
		printf("selftest: atactl no root or no program\n");
		selftest_exit(false);
	}
	uprog_image("/sbin/uatactl", data, size);
	static const char *const argv[] = {"uatactl", "/ata", "/ad0", nullptr};
	uprog_selftest_end("atactl", uprog_run("atactl", "/sbin/uatactl", argv));
}
SYSINIT(atactl_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, atactl_selftest, nullptr);

void
atabench_selftest(void *)
{
	if (!selftest_enabled("atabench"))
		return;
	g_waitidle();
	const char *data;
	size_t size;
	if (selftest_devfs_root(curthread) != 0 || !uprog_preloaded(&data, &size)) {
		printf("selftest: atabench no root or no program\n");
		selftest_exit(false);
	}
	uprog_image("/sbin/uatabench", data, size);
	static const char *const argv[] = {"uatabench", "/ad0", nullptr};
	uprog_selftest_end("atabench", uprog_run("atabench", "/sbin/uatabench", argv));
}
SYSINIT(atabench_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, atabench_selftest, nullptr);

} // namespace

} // namespace kernel
