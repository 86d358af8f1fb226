// The device file system as a mountable file system: mount, unmount, root
// and statistics, and its registration as the "devfs" type.

#include "fs/devfs/devfs.h"
#include "fs/devfs/devfs_malloc.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/systm.h"
#include "sys/unr.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

int devfs_root(mount *mp, int flags, vnode **vpp, thread *td);

int
devfs_mount(mount *mp, thread *td)
{
	// The unit-number pool is created by the first mount request and then shared by all mounts, so
	// the later steps can rely on it being there.
	if (devfs_unr == nullptr)
		devfs_unr = new_unrhdr(0, INT32_MAX, nullptr);
	if (mp->mnt_flag & (MNT_UPDATE | MNT_ROOTFS))
		return EOPNOTSUPP;

	auto *fmp = static_cast<devfs_mountinfo *>(malloc(sizeof(devfs_mountinfo), M_DEVFS,
	    M_WAITOK | M_ZERO));
	int idx = alloc_unr(devfs_unr);
	// A negative number means the pool is exhausted. Nothing but the allocation needs undoing at
	// this point.
	if (idx < 0) {
		free(fmp, M_DEVFS);
		return ENOSPC;
	}
	fmp->dm_idx = u_int(idx);
	sx_init(&fmp->dm_lock, "devfsmount");
	{
		mtx_guard g(&mp->mnt_mtx);
		mp->mnt_flag |= MNT_LOCAL;
		mp->mnt_kern_flag |= MNTK_MPSAFE;
	}
	fmp->dm_mount = mp;
	mp->mnt_data = fmp;
	vfs_getnewfsid(mp);

	fmp->dm_rootdir = devfs_vmkdir(fmp, "", 0, nullptr, DEVFS_ROOTINO);

	vnode *rvp;
	int error = devfs_root(mp, LK_EXCLUSIVE, &rvp, td);
	// Failure undoes the steps above: the entries go first, while the lock and index still exist,
	// and mnt_data is cleared before the memory it points to is freed.
	if (error != 0) {
		devfs_purge(fmp, fmp->dm_rootdir);
		sx_destroy(&fmp->dm_lock);
		free_unr(devfs_unr, fmp->dm_idx);
		mp->mnt_data = nullptr;
		free(fmp, M_DEVFS);
		return error;
	}
	// The mount keeps this reference to its root; unmount's flush drops it.
	(void)VOP_UNLOCK(rvp, 0, td);
	vfs_mountedfrom(mp, "devfs");
	return 0;
}

int
devfs_unmount(mount *mp, int, thread *td)
{
	devfs_mountinfo *fmp = VFSTODEVFS(mp);
	// A forced unmount is handled like a plain one: open device nodes
	// keep the mount busy.
	int error = vflush(mp, 1, 0, td);
	if (error != 0)
		return error;
	// Entries and rule set are released under the mount lock, which comes before sx_rules in the
	// lock order. The index is given back only afterwards: it selects this mount's slot in each
	// device's cdp_dirents, so a new mount must not receive it while old entries remain.
	sx_xlock(&fmp->dm_lock);
	devfs_cleanup(fmp);
	devfs_rules_cleanup(fmp);
	sx_xunlock(&fmp->dm_lock);
	mp->mnt_data = nullptr;
	sx_destroy(&fmp->dm_lock);
	free_unr(devfs_unr, fmp->dm_idx);
	free(fmp, M_DEVFS);
	return 0;
}

// Returns the root vnode referenced and exclusively locked, whatever lock flags were passed.
// VV_ROOT is what lookup tests to refuse ".." here.
int
devfs_root(mount *mp, int, vnode **vpp, thread *td)
{
	devfs_mountinfo *dmp = VFSTODEVFS(mp);
	vnode *vp;
	int error = devfs_allocv(dmp->dm_rootdir, mp, &vp, td);
	if (error != 0)
		return error;
	vp->v_vflag |= VV_ROOT;
	*vpp = vp;
	return 0;
}

// Reports fixed figures: two blocks of DEV_BSIZE, none of them free, and no file counts.
int
devfs_statfs(mount *mp, statfs *sbp, thread *)
{
	sbp->f_flags = 0;
	sbp->f_bsize = DEV_BSIZE;
	sbp->f_iosize = DEV_BSIZE;
	sbp->f_blocks = 2;
	sbp->f_bfree = 0;
	sbp->f_bavail = 0;
	sbp->f_files = 0;
	sbp->f_ffree = 0;
	(void)mp;
	return 0;
}

vfsops devfs_vfsops = [] {
	vfsops o{};
	o.vfs_mount = devfs_mount;
	o.vfs_unmount = devfs_unmount;
	o.vfs_root = devfs_root;
	o.vfs_statfs = devfs_statfs;
	o.vfs_sync = vfs_stdnosync;
	return o;
}();

int
devfs_modevent(module_t mod, int what, void *arg)
{
	return vfs_modevent(mod, what, arg);
}

} // namespace

vfsconf devfs_vfsconf = {VFS_VERSION, "devfs", &devfs_vfsops, 0, 0, VFCF_SYNTHETIC, nullptr, {}};

static moduledata_t devfs_mod = {"devfs", devfs_modevent, &devfs_vfsconf};
DECLARE_MODULE(devfs, devfs_mod, SI_SUB_VFS, SI_ORDER_MIDDLE);

} // namespace kernel
