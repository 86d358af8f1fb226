// Self-test (and benchmark) of UFS written from user mode: each UFS volume the loader
// preloaded (md0, md1, ...) becomes in turn a read-write root, a user
// program changes it, and it is unmounted again. The test prints where
// each image lies in physical memory, so that the test driver can take
// the written volume out of the machine's memory and give it to an
// independent reader.

#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "kprof_capture.h"
#include "selftest.h"
#include "uprog.h"
#include "ufs_volume.h"
#include "machine/pmap.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "ufs/ffs/ffs_extern.h"

namespace kernel {

namespace {

bool checking;
bool benching;

void
ufsrw_selftest(void *)
{
	benching = selftest_enabled("ufsbench");
	if (!selftest_enabled("ufsrw") && !benching)
		return;
	const uprog_bytes prog = uprog_preloaded_or_fail("ufsrw");
	uprog_image("/sbin/ufsrw", prog.data, prog.size);
	g_waitidle();
	bool ok = true;
	// Each volume written read-write, then checked on a fresh read-only
	// mount.
	// The benchmark writes one volume once.
	for (int pass = 0; pass < (benching ? 1 : 4) && ok; pass++) {
		int unit = pass / 2;
		checking = (pass % 2) == 1;
		const char *how = checking ? "ro" : "rw";
		int error = ufs_volume_mount_root(curthread, unit, checking);
		printf("selftest: ufsrw md%d mount %s %d\n", unit, how, error);
		if (error != 0) {
			ok = false;
			break;
		}
		static const char *const argv[] = {"ufsrw", nullptr};
		static const char *const check_argv[] = {"ufsrw", "check", nullptr};
		static const char *const bench_argv[] = {"ufsbench", nullptr};
		// With "kprof" too, the kernel profiler runs over the benchmark.
		bool profiling = benching && selftest_enabled("kprof") && kprof_capture_start();
		int child_status = uprog_run("ufsrw", "/sbin/ufsrw",
		    benching ? bench_argv : checking ? check_argv : argv);
		if (profiling)
			kprof_capture_dump();
		printf("selftest: ufsrw md%d %s program status %#x\n", unit, how, child_status);
		ok &= child_status == 0;
		vfs_unmountall();
		printf("selftest: ufsrw md%d %s unmounted: mounts %s\n", unit, how,
		    mountlist.empty() ? "none" : "left");
		ok &= mountlist.empty();
		if (checking)
			ufs_volume_report_image("ufsrw", unit);
	}
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(ufsrw_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, ufsrw_selftest, nullptr);

} // namespace

} // namespace kernel
