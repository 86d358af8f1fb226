// The null layer as a mountable file system: mount a directory ("target")
// on another, and pass the file-system operations to the lower mount.

#include "fs/nullfs/null.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

// Mounting looks up the target directory, wraps it in a null vnode through null_nodeget, and hangs
// that vnode and the lower mount on mnt_data in a null_layer_mount. Quota, statistics, export
// checks and extended attribute control find the lower mount there and pass the call on, while
// vget and fhtovp also wrap the lower vnode they get back. Unmounting flushes the null vnodes
// first and frees the record last. The operation table and module declaration at the end register
// all this as "nullfs".
MALLOC_DEFINE(M_NULLFSMNT, "NULLFS mount", "NULLFS mount structure");

namespace {

constexpr int VFCF_LOOPBACK = 0x100000;

int
nullfs_mount(mount *mp, thread *td)
{
	if (mp->mnt_flag & (MNT_ROOTFS | MNT_UPDATE))
		return EOPNOTSUPP;
	void *opt;
	int len;
	// The length has to count the terminator, so "/a" comes with len 3. Without the test of the
	// last byte namei could read past the option's buffer.
	if (vfs_getopt(mp->mnt_optnew, "target", &opt, &len) != 0 || len <= 0 ||
	    static_cast<char *>(opt)[len - 1] != '\0')
		return EINVAL;
	auto *target = static_cast<char *>(opt);

	// A covered null vnode is locked through its lower vnode, which the
	// lookup may need.
	vnode *covered = mp->mnt_vnodecovered;
	bool isvnunlocked = false;
	if (covered != nullptr && covered->v_op == &null_vnodeops &&
	    VOP_ISLOCKED(covered, nullptr) == int(LK_EXCLUSIVE)) {
		(void)VOP_UNLOCK(covered, 0, td);
		isvnunlocked = true;
	}
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW | LOCKLEAF, UIO_SYSSPACE, target, td);
	int error = namei(&nd);
	// Done before error is looked at, so that a failed lookup gives the covered vnode its lock
	// back too. If the lookup returned the covered vnode's own lower vnode, the shared lock is
	// already held and is not taken twice.
	if (isvnunlocked && VOP_ISLOCKED(covered, nullptr) == 0)
		while (vn_lock(covered, LK_EXCLUSIVE | LK_RETRY, td) != 0)
			continue;
	if (error != 0)
		return error;
	// Only the path buffer is released; the vnode found stays referenced and locked, as
	// null_nodeget requires.
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vnode *lowerrootvp = nd.ni_vp;
	if (covered != nullptr && covered->v_op == &null_vnodeops &&
	    NULLVPTOLOWERVP(covered) == lowerrootvp) {
		vput(lowerrootvp);
		return EDEADLK;
	}
	auto *xmp = static_cast<null_layer_mount *>(malloc(sizeof(null_layer_mount), M_NULLFSMNT,
	    M_WAITOK | M_ZERO));
	xmp->nullm_vfs = lowerrootvp->v_mount;
	vnode *vp;
	// On success null_nodeget has consumed the reference to lowerrootvp. On failure the reference
	// and the lock are still held here, hence the vput.
	error = null_nodeget(mp, lowerrootvp, &vp);
	if (error != 0) {
		vput(lowerrootvp);
		free(xmp, M_NULLFSMNT);
		return error;
	}
	vp->v_vflag |= VV_ROOT;
	xmp->nullm_rootvp = vp;
	// The root's reference stays with the mount; its lock is the lower's.
	(void)VOP_UNLOCK(vp, 0, td);
	{
		mtx_guard g(&mp->mnt_mtx);
		if (xmp->nullm_vfs->mnt_flag & MNT_LOCAL)
			mp->mnt_flag |= MNT_LOCAL;
		mp->mnt_kern_flag |= xmp->nullm_vfs->mnt_kern_flag & MNTK_MPSAFE;
	}
	mp->mnt_data = xmp;
	vfs_getnewfsid(mp);
	vfs_mountedfrom(mp, target);
	return 0;
}

int
nullfs_unmount(mount *mp, int mntflags, thread *td)
{
	// The 1 stands for the root vnode's reference, kept since nullfs_mount. When the flush fails
	// the mount stays usable, because mnt_data is cleared only afterwards.
	int error = vflush(mp, 1, (mntflags & MNT_FORCE) ? FORCECLOSE : 0, td);
	if (error != 0)
		return error;
	void *data = mp->mnt_data;
	mp->mnt_data = nullptr;
	free(data, M_NULLFSMNT);
	return 0;
}

int
nullfs_root(mount *mp, int flags, vnode **vpp, thread *td)
{
	vnode *vp = MOUNTTONULLMOUNT(mp)->nullm_rootvp;
	// A new reference for the caller, beside the one the mount keeps.
	vref(vp);
	(void)vn_lock(vp, flags | int(LK_RETRY), td);
	*vpp = vp;
	return 0;
}

int
nullfs_quotactl(mount *mp, int cmd, uid_t uid, void *arg, thread *td)
{
	return MOUNTTONULLMOUNT(mp)->nullm_vfs->mnt_op->vfs_quotactl(MOUNTTONULLMOUNT(mp)->nullm_vfs, cmd, uid, arg, td);
}

int
nullfs_statfs(mount *mp, statfs *sbp, thread *td)
{
	// The lower mount fills a local record, so that only the fields copied below change in sbp and
	// its file system id is left alone.
	statfs mstat{};
	if (int error = VFS_STATFS(MOUNTTONULLMOUNT(mp)->nullm_vfs, &mstat, td))
		return error;
	sbp->f_type = mstat.f_type;
	sbp->f_flags = mstat.f_flags;
	sbp->f_bsize = mstat.f_bsize;
	sbp->f_iosize = mstat.f_iosize;
	sbp->f_blocks = mstat.f_blocks;
	sbp->f_bfree = mstat.f_bfree;
	sbp->f_bavail = mstat.f_bavail;
	sbp->f_files = mstat.f_files;
	sbp->f_ffree = mstat.f_ffree;
	return 0;
}

int
nullfs_sync(mount *, int, thread *)
{
	// Dirty data belongs to the lower file system, which is synced through its own mount.
	return 0;
}

int
nullfs_vget(mount *mp, uint32_t ino, int flags, vnode **vpp)
{
	mount *lmp = MOUNTTONULLMOUNT(mp)->nullm_vfs;
	int error = lmp->mnt_op->vfs_vget(lmp, ino, flags, vpp);
	if (error != 0)
		return error;
	// The lower vnode is passed by value, so *vpp can serve as both the input and the place for
	// the null vnode.
	return null_nodeget(mp, *vpp, vpp);
}

int
nullfs_fhtovp(mount *mp, void *fidp, vnode **vpp)
{
	mount *lmp = MOUNTTONULLMOUNT(mp)->nullm_vfs;
	int error = lmp->mnt_op->vfs_fhtovp(lmp, fidp, vpp);
	if (error != 0)
		return error;
	return null_nodeget(mp, *vpp, vpp);
}

int
nullfs_checkexp(mount *mp, void *nam, int *extflagsp, ucred **credanonp)
{
	mount *lmp = MOUNTTONULLMOUNT(mp)->nullm_vfs;
	return lmp->mnt_op->vfs_checkexp(lmp, nam, extflagsp, credanonp);
}

int
nullfs_vptofh(vnode *vp, void *fhp)
{
	vnode *lvp = NULLVPTOLOWERVP(vp);
	// The handle is the lower file system's own with nothing added, which is why nullfs_fhtovp can
	// give it straight to the lower mount.
	return lvp->v_mount->mnt_op->vfs_vptofh(lvp, fhp);
}

int
nullfs_extattrctl(mount *mp, int cmd, vnode *filename_vp, int namespace_, const char *attrname,
    thread *td)
{
	mount *lmp = MOUNTTONULLMOUNT(mp)->nullm_vfs;
	return lmp->mnt_op->vfs_extattrctl(lmp, cmd, filename_vp, namespace_,
	    attrname, td);
}

vfsops null_vfsops = [] {
	vfsops o{};
	o.vfs_mount = nullfs_mount;
	o.vfs_unmount = nullfs_unmount;
	o.vfs_root = nullfs_root;
	o.vfs_quotactl = nullfs_quotactl;
	o.vfs_statfs = nullfs_statfs;
	o.vfs_sync = nullfs_sync;
	o.vfs_vget = nullfs_vget;
	o.vfs_fhtovp = nullfs_fhtovp;
	o.vfs_checkexp = nullfs_checkexp;
	o.vfs_vptofh = nullfs_vptofh;
	o.vfs_init = nullfs_init;
	o.vfs_uninit = nullfs_uninit;
	o.vfs_extattrctl = nullfs_extattrctl;
	return o;
}();

int
nullfs_modevent(module_t mod, int what, void *arg)
{
	return vfs_modevent(mod, what, arg);
}

} // namespace

vfsconf null_vfsconf = {VFS_VERSION, "nullfs", &null_vfsops, 0, 0, VFCF_LOOPBACK, nullptr, {}};

static moduledata_t nullfs_mod = {"nullfs", nullfs_modevent, &null_vfsconf};
DECLARE_MODULE(nullfs, nullfs_mod, SI_SUB_VFS, SI_ORDER_MIDDLE);

} // namespace kernel
