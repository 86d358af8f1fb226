// Self-test (and benchmark) of UFS written from user mode: each UFS volume the loader
// preloaded (md0, md1, ...) becomes in turn a read-write root, a user
// program changes it, and it is unmounted again. The test prints where
// each image lies in physical memory, so that the test driver can take
// the written volume out of the machine's memory and give it to an
// independent reader.

#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "selftest.h"
#include "test_roots.h"
#include "uprog.h"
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

// Where the n-th preloaded disk image lies in physical memory.
void
report_image(int n)
{
	int i = 0;
	for (caddr_t mod = preload_search_next_name(nullptr); mod != nullptr;
	    mod = preload_search_next_name(mod)) {
		auto *type = reinterpret_cast<const char *>(preload_search_info(mod, MODINFO_TYPE));
		if (type == nullptr || strcmp(type, "md_image") != 0)
			continue;
		if (i++ != n)
			continue;
		auto *addrp = reinterpret_cast<vm_offset_t *>(preload_search_info(mod, MODINFO_ADDR));
		auto *lenp = reinterpret_cast<size_t *>(preload_search_info(mod, MODINFO_SIZE));
		if (addrp == nullptr || lenp == nullptr)
			return;
		vm_paddr_t first = pmap_kextract(*addrp);
		vm_paddr_t last = pmap_kextract(*addrp + *lenp - 1);
		printf("selftest: ufsrw md%d image phys %#lx bytes %lu contiguous %d\n", n,
		    u_long(first), u_long(*lenp), last - first == *lenp - 1);
	}
}

void
ufsrw_selftest(void *)
{
	benching = selftest_enabled("ufsbench");
	if (!selftest_enabled("ufsrw") && !benching)
		return;
	const char *data;
	size_t size;
	if (!uprog_preloaded(&data, &size)) {
		printf("selftest: ufsrw no preloaded program\n");
		selftest_exit(false);
	}
	uprog_image("/sbin/ufsrw", data, size);
	g_waitidle();
	bool ok = true;
	// Each volume written read-write, then checked on a fresh read-only
	// mount.
	// The benchmark writes one volume once.
	for (int pass = 0; pass < (benching ? 1 : 4) && ok; pass++) {
		int unit = pass / 2;
		checking = (pass % 2) == 1;
		const char *how = checking ? "ro" : "rw";
		char name[8] = {'m', 'd', char('0' + unit), 0};
		int error = selftest_ufs_root(curthread, name, checking);
		printf("selftest: ufsrw md%d mount %s %d\n", unit, how, error);
		if (error != 0) {
			ok = false;
			break;
		}
		static const char *const argv[] = {"ufsrw", nullptr};
		static const char *const check_argv[] = {"ufsrw", "check", nullptr};
		static const char *const bench_argv[] = {"ufsbench", nullptr};
		int child_status = uprog_run("ufsrw", "/sbin/ufsrw",
		    benching ? bench_argv : checking ? check_argv : argv);
		printf("selftest: ufsrw md%d %s program status %#x\n", unit, how, child_status);
		ok &= child_status == 0;
		vfs_unmountall();
		printf("selftest: ufsrw md%d %s unmounted: mounts %s\n", unit, how,
		    mountlist.empty() ? "none" : "left");
		ok &= mountlist.empty();
		if (checking)
			report_image(unit);
	}
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(ufsrw_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, ufsrw_selftest, nullptr);

} // namespace

} // namespace kernel
