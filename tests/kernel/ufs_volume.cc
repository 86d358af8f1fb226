// Boot self-tests on the UFS volumes the loader preloaded as memory
// disks: mounting one as the root, and telling the test driver where its
// image lies in physical memory.

#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "ufs_volume.h"
#include "disk_root.h"
#include "machine/pmap.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "ufs/ffs/ffs_extern.h"

namespace kernel {

// The volume on md<unit> as a read-write root.
int
ufs_volume_mount_root(thread *td, int unit, bool ronly)
{
	char want[8] = {'m', 'd', char('0' + unit), 0};
	return ufs_volume_mount_root_named(td, want, ronly);
}

int
ufs_volume_mount_root_named(thread *td, const char *want, bool ronly)
{
	vnode *devvp;
	if (int error = selftest_disk_vnode(want, &devvp))
		return error;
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
	return selftest_root_publish(mp, td);
}

// Where the n-th preloaded disk image lies in physical memory.
void
ufs_volume_report_image(const char *tag, int n)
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
		printf("selftest: %s md%d image phys %#lx bytes %lu contiguous %d\n", tag, n,
		    u_long(first), u_long(*lenp), last - first == *lenp - 1);
	}
}

} // namespace kernel
