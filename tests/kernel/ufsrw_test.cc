// Self-test (and benchmark) of UFS written from user mode: each UFS volume the loader
// preloaded (md0, md1, ...) becomes in turn a read-write root, a user
// program changes it, and it is unmounted again. The test prints where
// each image lies in physical memory, so that the test driver can take
// the written volume out of the machine's memory and give it to an
// independent reader.

#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "selftest.h"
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

vnodeops disk_vnodeops;
bool checking;
bool benching;

// The volume on md<unit> as a read-write root.
int
mount_root(thread *td, int unit, bool ronly)
{
	char want[8] = {'m', 'd', char('0' + unit), 0};
	cdev *dev = nullptr;
	g_topology_lock();
	for (g_geom *gp = g_dev_class.geom.first(); gp; gp = g_dev_class.geom.next(gp))
		if (strcmp(gp->name, want) == 0)
			dev = static_cast<cdev *>(gp->softc);
	g_topology_unlock();
	if (dev == nullptr)
		return ENXIO;
	disk_vnodeops.vop_default = &default_vnodeops;
	disk_vnodeops.vop_fsync = vop_stdfsync;
	disk_vnodeops.vop_inactive = vop_null;
	disk_vnodeops.vop_reclaim = vop_null;
	vnode *devvp;
	if (int error = getnewvnode("md", nullptr, &disk_vnodeops, &devvp))
		return error;
	devvp->v_type = VCHR;
	devvp->v_rdev = dev;
	(void)vfs_register(&ufs_vfsconf);
	struct mount *mp = vfs_mount_alloc(nullptr, &ufs_vfsconf, "/", td);
	mp->mnt_flag |= MNT_ROOTFS | (ronly ? MNT_RDONLY : 0);
	(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY, td);
	int error = ffs_mountfs(devvp, mp, td);
	if (error != 0) {
		vfs_unbusy(mp, td);
		vfs_mount_destroy(mp, td);
		return error;
	}
	(void)VFS_STATFS(mp, &mp->mnt_stat, td);
	mtx_lock(&mountlist_mtx);
	mountlist.insert_tail(mp);
	mtx_unlock(&mountlist_mtx);
	vnode *rvp;
	error = VFS_ROOT(mp, LK_EXCLUSIVE, &rvp, td);
	if (error == 0) {
		rootvnode = rvp;
		(void)VOP_UNLOCK(rvp, 0, td);
	}
	vfs_unbusy(mp, td);
	return error;
}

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
		int error = mount_root(curthread, unit, checking);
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
