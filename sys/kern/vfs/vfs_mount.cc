// Mount records and the mount and unmount paths: nmount, mount and
// unmount system calls, their kernel halves, and the helpers file systems
// call (file-system ids, statistics, the mounted-from name).
//
// Order: the covered vnode's lock, then mountlist_mtx, then a mount's
// mnt_mtx, then vnode interlocks.

#include "kern/vfs/vfs_namei_vnode.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/shutdown.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/jail.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/veriexec.h"

namespace kernel {

MALLOC_DECLARE(M_MOUNT);
MALLOC_DECLARE(M_IOV);

constinit tailq_head<mount, &mount::mnt_link> mountlist = {nullptr, &mountlist.tqh_first};
mtx mountlist_mtx;
int usermount;
extern mtx mntid_mtx;

SYSCTL_INT(_vfs, OID_AUTO, usermount, CTLFLAG_RW, &usermount, 0,
    "Unprivileged users may mount and unmount file systems");

// Moves every process's current and root directory from olddp to newdp;
// the descriptor layer provides it. Without it only the global root moves.
[[gnu::weak]] void mountcheckdirs(vnode *olddp, vnode *newdp);
// The syncer vnode of a writable mount; the syncer provides it.
[[gnu::weak]] int vfs_allocate_syncvnode(mount *mp);

void
vfs_mountinit(void *)
{
	mtx_init(&mountlist_mtx, "mountlist", nullptr, MTX_DEF);
}
SYSINIT(mountlist, SI_SUB_VFS, SI_ORDER_FIRST, vfs_mountinit, nullptr);

namespace {

void
move_dirs(vnode *olddp, vnode *newdp)
{
	if (mountcheckdirs != nullptr) {
		mountcheckdirs(olddp, newdp);
		return;
	}
	if (rootvnode == olddp) {
		vref(newdp);
		rootvnode = newdp;
		vrele(olddp);
	}
}

bool
is_super(thread *td)
{
	return td->td_ucred == nullptr || td->td_ucred->cr_uid == 0;
}

int
require_super(thread *td)
{
	return is_super(td) ? 0 : EPERM;
}

// Export rules are the superuser's to set, change or delete, whatever the
// mount flags ask: a file system acts on an "export" option whose flags
// word is not zero.
bool
sets_exports(int fsflags, void *fsdata)
{
	if (fsflags & MNT_EXPORTED)
		return true;
	void *exp;
	int len;
	if (fsdata == nullptr ||
	    vfs_getopt(static_cast<vfsoptlist *>(fsdata), "export", &exp, &len) != 0)
		return false;
	int flags = 0;
	if (exp != nullptr && len > 0)
		bcopy(exp, &flags, size_t(len) < sizeof flags ? size_t(len) : sizeof flags);
	return flags != 0;
}

int
syncer_vnode(mount *mp)
{
	return vfs_allocate_syncvnode != nullptr ? vfs_allocate_syncvnode(mp) : 0;
}

void
release_syncer(mount *mp)
{
	if (mp->mnt_syncer != nullptr) {
		vrele(mp->mnt_syncer);
		mp->mnt_syncer = nullptr;
	}
}

// Waits, with the mount's lock held, until the writes counted in count
// are done; the suspend flag makes the last of them wake us.
void
drain_writes(mount *mp, int mount::*count, const char *what, const char *wmesg)
{
	if (mp->*count <= 0)
		return;
	printf("Waiting for mount point %s\n", what);
	while (mp->*count > 0) {
		mp->mnt_kern_flag |= MNTK_SUSPEND;
		(void)msleep(&(mp->*count), &mp->mnt_mtx, 84, wmesg, 0);
	}
	printf("mount point %s completed\n", what);
}

} // namespace

mount *
vfs_mount_alloc(vnode *vp, vfsconf *vfsp, const char *fspath, thread *td)
{
	auto *mp = static_cast<mount *>(malloc(sizeof(mount), M_MOUNT, M_WAITOK | M_ZERO));
	mp->mnt_vnodelist_first = nullptr;
	mp->mnt_vnodelist_last = &mp->mnt_vnodelist_first;
	mp->mnt_nvnodelistsize = 0;
	mtx_init(&mp->mnt_mtx, "struct mount mtx", nullptr, MTX_DEF);
	lockinit(&mp->mnt_lock, PVFS, "vfslock", 0, 0);
	(void)vfs_busy(mp, LK_NOWAIT, nullptr, td);
	mp->mnt_ref = 0;
	mp->mnt_op = vfsp->vfc_vfsops;
	mp->mnt_vfc = vfsp;
	vfsp->vfc_refcount++;
	mp->mnt_stat.f_type = uint32_t(vfsp->vfc_typenum);
	mp->mnt_flag |= vfsp->vfc_flags & int(0xfef0ffef);
	// The read-only and loopback type flags share their bit with
	// MNT_SUIDDIR: they say what the type is, not how this mount behaves.
	mp->mnt_flag &= ~VFCF_READONLY;
	strlcpy(mp->mnt_stat.f_fstypename, vfsp->vfc_name, MFSNAMELEN);
	mp->mnt_vnodecovered = vp;
	if (td->td_ucred != nullptr) {
		mp->mnt_cred = crdup(td->td_ucred);
		mp->mnt_stat.f_owner = td->td_ucred->cr_uid;
	}
	strlcpy(mp->mnt_stat.f_mntonname, fspath, MNAMELEN);
	mp->mnt_iosize_max = 65536;
	arc4rand(&mp->mnt_hashseed, sizeof(mp->mnt_hashseed), 0);
	return mp;
}

void
vfs_mount_destroy(mount *mp, thread *td)
{
	vfs_unbusy(mp, td);
	mtx_lock(&mp->mnt_mtx);
	int i;
	for (i = 0; mp->mnt_ref != 0 && i < 3; i++)
		(void)msleep(mp, &mp->mnt_mtx, PVFS, "mntref", hz);
	if (i == 3 && mp->mnt_ref != 0 && (!rebooting || bootverbose))
		printf("Mount point %s had %d dangling refs\n", mp->mnt_stat.f_mntonname, mp->mnt_ref);
	if (mp->mnt_holdcnt != 0) {
		printf("Waiting for mount point to be unheld\n");
		while (mp->mnt_holdcnt != 0) {
			mp->mnt_holdcntwaiters++;
			(void)msleep(&mp->mnt_holdcnt, &mp->mnt_mtx, 84, "mntdestroy", 0);
			mp->mnt_holdcntwaiters--;
		}
		printf("mount point unheld\n");
	}
	drain_writes(mp, &mount::mnt_writeopcount, "write ops", "mntdestroy2");
	drain_writes(mp, &mount::mnt_secondary_writes, "secondary write ops", "mntdestroy3");
	mtx_unlock(&mp->mnt_mtx);
	// Its export rules go with the mount, and it stops being the public
	// file system.
	if (mp->mnt_export != nullptr) {
		export_args del{};
		del.ex_flags = MNT_DELEXPORT;
		(void)vfs_export(mp, &del);
	}
	mp->mnt_vfc->vfc_refcount--;
	if (mp->mnt_vnodelist_first != nullptr)
		panic("unmount: dangling vnode");
	lockdestroy(&mp->mnt_lock);
	mtx_lock(&mp->mnt_mtx);
	if (mp->mnt_kern_flag & MNTK_BUSYWAIT)
		wakeup(mp);
	if (mp->mnt_writeopcount != 0)
		panic("vfs_mount_destroy: nonzero writeopcount");
	if (mp->mnt_secondary_writes != 0)
		panic("vfs_mount_destroy: nonzero secondary_writes");
	if (mp->mnt_nvnodelistsize != 0)
		panic("vfs_mount_destroy: nonzero nvnodelistsize");
	mp->mnt_writeopcount = mp->mnt_secondary_writes = mp->mnt_nvnodelistsize = -1000;
	mtx_unlock(&mp->mnt_mtx);
	mtx_destroy(&mp->mnt_mtx);
	if (mp->mnt_opt != nullptr)
		vfs_freeopts(mp->mnt_opt);
	if (mp->mnt_cred != nullptr)
		crfree(mp->mnt_cred);
	free(mp, M_MOUNT);
}

int
vfs_busy(mount *mp, int flags, mtx *interlkp, thread *td)
{
	mtx_lock(&mp->mnt_mtx);
	mp->mnt_ref++;
	if (mp->mnt_kern_flag & MNTK_UNMOUNTING) {
		if (flags & LK_NOWAIT) {
			if (--mp->mnt_ref == 0)
				wakeup(mp);
			mtx_unlock(&mp->mnt_mtx);
			return ENOENT;
		}
		if (interlkp != nullptr)
			mtx_unlock(interlkp);
		mp->mnt_kern_flag |= MNTK_BUSYWAIT;
		(void)msleep(mp, &mp->mnt_mtx, PVFS, "vfs_busy", 0);
		if (--mp->mnt_ref == 0)
			wakeup(mp);
		mtx_unlock(&mp->mnt_mtx);
		if (interlkp != nullptr)
			mtx_lock(interlkp);
		return ENOENT;
	}
	if (interlkp != nullptr)
		mtx_unlock(interlkp);
	if (lockmgr(&mp->mnt_lock, LK_SHARED | LK_INTERLOCK, &mp->mnt_mtx, td) != 0)
		panic("vfs_busy: unexpected lock failure");
	vfs_rel(mp);
	return 0;
}

void
vfs_unbusy(mount *mp, thread *td)
{
	(void)lockmgr(&mp->mnt_lock, LK_RELEASE, nullptr, td);
}

void
vfs_ref(mount *mp)
{
	mtx_guard g(&mp->mnt_mtx);
	mp->mnt_ref++;
}

void
vfs_rel(mount *mp)
{
	mtx_guard g(&mp->mnt_mtx);
	if (--mp->mnt_ref == 0)
		wakeup(mp);
}

mount *
vfs_getvfs(fsid_t *fsid)
{
	mtx_guard g(&mountlist_mtx);
	for (mount *mp = mountlist.first(); mp != nullptr; mp = mountlist.next(mp))
		if (mp->mnt_stat.f_fsid.val[0] == fsid->val[0] &&
		    mp->mnt_stat.f_fsid.val[1] == fsid->val[1])
			return mp;
	return nullptr;
}

void
vfs_getnewfsid(mount *mp)
{
	static uint16_t mntid_base;
	mtx_lock(&mntid_mtx);
	int mtype = int(mp->mnt_vfc->vfc_typenum);
	fsid_t tfsid;
	tfsid.val[1] = mtype;
	mtype = (mtype & 0xff) << 24;
	for (;;) {
		tfsid.val[0] = mtype | ((mntid_base & 0xff00) << 8) | 0xff00 | (mntid_base & 0xff);
		mntid_base++;
		if (vfs_getvfs(&tfsid) == nullptr)
			break;
	}
	mp->mnt_stat.f_fsid = tfsid;
	mtx_unlock(&mntid_mtx);
}

int
vfs_suser(mount *mp, thread *td)
{
	if ((mp->mnt_flag & MNT_USER) && mp->mnt_cred != nullptr && td->td_ucred != nullptr &&
	    mp->mnt_cred->cr_uid == td->td_ucred->cr_uid)
		return 0;
	return require_super(td);
}

int
__vfs_statfs(mount *mp, statfs *sbp, thread *td)
{
	int error = VFS_STATFS(mp, &mp->mnt_stat, td);
	if (sbp != &mp->mnt_stat)
		*sbp = mp->mnt_stat;
	return error;
}

void
vfs_mountedfrom(mount *mp, const char *from)
{
	bzero(mp->mnt_stat.f_mntfromname, sizeof(mp->mnt_stat.f_mntfromname));
	strlcpy(mp->mnt_stat.f_mntfromname, from, sizeof(mp->mnt_stat.f_mntfromname));
}

void
vfs_msync(mount *mp, int flags)
{
	thread *td = curthread;
	mount *wmp = mp;
	(void)vn_start_write(nullptr, &wmp, V_WAIT);
	vnode *mvp;
	mtx_lock(&mp->mnt_mtx);
	for (vnode *vp = __mnt_vnode_first(&mvp, mp); vp != nullptr;
	    vp = __mnt_vnode_next(&mvp, mp)) {
		mtx_lock(&vp->v_interlock);
		if ((vp->v_iflag & VI_PAGESDIRTY) == 0 ||
		    (flags != MNT_WAIT && lockcount(vp->v_vnlock) != 0)) {
			mtx_unlock(&vp->v_interlock);
			continue;
		}
		mtx_unlock(&mp->mnt_mtx);
		if (vget(vp, LK_EXCLUSIVE | LK_RETRY | LK_INTERLOCK, td) == 0) {
			// Page cleaning arrives with the vnode pager's objects.
			vput(vp);
		}
		mtx_lock(&mp->mnt_mtx);
	}
	mtx_unlock(&mp->mnt_mtx);
	vn_finished_write(wmp);
}

int
vfs_donmount(thread *td, int fsflags, uio *fsoptions)
{
	vfsoptlist *optlist;
	int error = vfs_buildopts(fsoptions, &optlist);
	if (error != 0)
		return error;
	int fstypelen, fspathlen;
	char *fstype, *fspath;
	struct { const char *name; int set; int clear; } const folds[] = {
		{"update", MNT_UPDATE, 0}, {"async", MNT_ASYNC, 0}, {"force", MNT_FORCE, 0},
		{"multilabel", MNT_MULTILABEL, 0}, {"noasync", 0, MNT_ASYNC},
		{"noatime", MNT_NOATIME, 0}, {"noclusterr", MNT_NOCLUSTERR, 0},
		{"noclusterw", MNT_NOCLUSTERW, 0}, {"noexec", MNT_NOEXEC, 0},
		{"nosuid", MNT_NOSUID, 0}, {"nosymfollow", MNT_NOSYMFOLLOW, 0},
		{"noro", 0, MNT_RDONLY}, {"ro", MNT_RDONLY, 0}, {"rdonly", MNT_RDONLY, 0},
		{"rw", 0, MNT_RDONLY}, {"snapshot", MNT_SNAPSHOT, 0}, {"suiddir", MNT_SUIDDIR, 0},
		{"sync", MNT_SYNC, 0}, {"union", MNT_UNION, 0},
	};
	fstypelen = 0;
	error = vfs_getopt(optlist, "fstype", reinterpret_cast<void **>(&fstype), &fstypelen);
	if (error != 0 || fstypelen <= 0 || fstype[fstypelen - 1] != '\0' || fstypelen == 1) {
		error = EINVAL;
		goto bail;
	}
	fspathlen = 0;
	error = vfs_getopt(optlist, "fspath", reinterpret_cast<void **>(&fspath), &fspathlen);
	if (error != 0 || fspathlen <= 0 || fspath[fspathlen - 1] != '\0' || fspathlen == 1) {
		error = EINVAL;
		goto bail;
	}
	for (const auto &f : folds) {
		for (vfsopt *opt = optlist->first(); opt != nullptr; opt = vfsoptlist::next(opt)) {
			if (strcmp(opt->name, f.name) == 0) {
				fsflags |= f.set;
				fsflags &= ~f.clear;
			}
		}
	}
	if (fstypelen >= MFSNAMELEN - 1 || fspathlen >= MNAMELEN - 1) {
		error = ENAMETOOLONG;
		goto bail;
	}
	error = vfs_domount(td, fstype, fspath, fsflags, optlist);
bail:
	if (error != 0)
		vfs_freeopts(optlist);
	return error;
}

int
vfs_domount(thread *td, const char *fstype, char *fspath, int fsflags, void *fsdata)
{
	if (strlen(fstype) >= MFSNAMELEN || strlen(fspath) >= MNAMELEN)
		return ENAMETOOLONG;
	if (jailed(td->td_ucred))
		return EPERM;
	int error;
	if (usermount == 0 && (error = require_super(td)) != 0)
		return error;
	if ((sets_exports(fsflags, fsdata) || (fsflags & MNT_SUIDDIR)) &&
	    (error = require_super(td)) != 0)
		return error;
	if (!is_super(td))
		fsflags |= MNT_NOSUID | MNT_USER;
	vfsconf *vfsp = nullptr;
	if ((fsflags & MNT_UPDATE) == 0) {
		if (fsflags & MNT_ROOTFS)
			vfsp = vfs_byname(fstype);
		else
			vfsp = vfs_byname_kld(fstype, td, &error);
		if (vfsp == nullptr)
			return ENODEV;
	}
	vnode *vp;
	if ((error = namei_vnode(td, fspath, UIO_SYSSPACE, FOLLOW | LOCKLEAF, &vp)) != 0)
		return error;
	mount *mp;
	int flag = 0, kern_flag = 0;
	if (fsflags & MNT_UPDATE) {
		if ((vp->v_vflag & VV_ROOT) == 0) {
			vput(vp);
			return EINVAL;
		}
		mp = vp->v_mount;
		flag = mp->mnt_flag;
		kern_flag = mp->mnt_kern_flag;
		if ((fsflags & MNT_RELOAD) && (mp->mnt_flag & MNT_RDONLY) == 0) {
			vput(vp);
			return EOPNOTSUPP;
		}
		if ((error = vfs_suser(mp, td)) != 0) {
			vput(vp);
			return error;
		}
		if (vfs_busy(mp, LK_NOWAIT, nullptr, td) != 0) {
			vput(vp);
			return EBUSY;
		}
		mtx_lock(&vp->v_interlock);
		if ((vp->v_iflag & VI_MOUNTING) || vp->v_mountedhere != nullptr) {
			mtx_unlock(&vp->v_interlock);
			vfs_unbusy(mp, td);
			vput(vp);
			return EBUSY;
		}
		vp->v_iflag |= VI_MOUNTING;
		mtx_unlock(&vp->v_interlock);
		mp->mnt_flag |= fsflags & (MNT_RELOAD | MNT_FORCE | MNT_UPDATE | MNT_SNAPSHOT |
		    MNT_ROOTFS);
		(void)VOP_UNLOCK(vp, 0, td);
		mp->mnt_optnew = static_cast<vfsoptlist *>(fsdata);
		if (mp->mnt_opt != nullptr)
			vfs_mergeopts(mp->mnt_optnew, mp->mnt_opt);
	} else {
		vattr va;
		if ((error = VOP_GETATTR(vp, &va, td->td_ucred, td)) != 0 ||
		    (td->td_ucred != nullptr && va.va_uid != td->td_ucred->cr_uid &&
		     (error = require_super(td)) != 0)) {
			vput(vp);
			return error;
		}
		if ((error = vinvalbuf(vp, V_SAVE, td, 0, 0)) != 0) {
			vput(vp);
			return error;
		}
		if (vp->v_type != VDIR) {
			vput(vp);
			return ENOTDIR;
		}
		mtx_lock(&vp->v_interlock);
		if ((vp->v_iflag & VI_MOUNTING) || vp->v_mountedhere != nullptr) {
			mtx_unlock(&vp->v_interlock);
			vput(vp);
			return EBUSY;
		}
		vp->v_iflag |= VI_MOUNTING;
		mtx_unlock(&vp->v_interlock);
		mp = vfs_mount_alloc(vp, vfsp, fspath, td);
		(void)VOP_UNLOCK(vp, 0, td);
		mp->mnt_optnew = static_cast<vfsoptlist *>(fsdata);
	}
	if (fsflags & MNT_RDONLY)
		mp->mnt_flag |= MNT_RDONLY;
	mp->mnt_flag = (mp->mnt_flag & 0x252f7f91) | (fsflags & int(0xdad8c06e));
	mp->mnt_flag |= MNT_NOATIME;
	error = mp->mnt_op->vfs_mount(mp, td);
	if (error == EROFS && (mp->mnt_flag & MNT_RDONLY) == 0) {
		mp->mnt_flag |= MNT_RDONLY;
		error = mp->mnt_op->vfs_mount(mp, td);
	}
	if (error == 0) {
		if (mp->mnt_opt != nullptr)
			vfs_freeopts(mp->mnt_opt);
		mp->mnt_opt = mp->mnt_optnew;
		(void)VFS_STATFS(mp, &mp->mnt_stat, td);
	}
	mp->mnt_optnew = nullptr;
	if (fsflags & MNT_UPDATE) {
		mp->mnt_flag &= int(0xfef2ffff);
		if (error != 0) {
			mp->mnt_flag = flag;
			mp->mnt_kern_flag = kern_flag;
		}
		if (mp->mnt_flag & MNT_RDONLY)
			release_syncer(mp);
		else if (mp->mnt_syncer == nullptr)
			(void)syncer_vnode(mp);
		vfs_unbusy(mp, td);
		mtx_lock(&vp->v_interlock);
		vp->v_iflag &= ~VI_MOUNTING;
		mtx_unlock(&vp->v_interlock);
		vrele(vp);
		return error;
	}
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	cache_purge(vp);
	if (error == 0) {
		mtx_lock(&vp->v_interlock);
		vp->v_iflag &= ~VI_MOUNTING;
		vp->v_mountedhere = mp;
		mtx_unlock(&vp->v_interlock);
		mtx_lock(&mountlist_mtx);
		mountlist.insert_tail(mp);
		mtx_unlock(&mountlist_mtx);
		vfs_event_signal(nullptr, VQ_MOUNT, 0);
		vnode *newdp;
		if (VFS_ROOT(mp, LK_EXCLUSIVE, &newdp, td) != 0)
			panic("mount: lost mount");
		move_dirs(vp, newdp);
		vput(newdp);
		(void)VOP_UNLOCK(vp, 0, td);
		if ((mp->mnt_flag & MNT_RDONLY) == 0)
			error = syncer_vnode(mp);
		vfs_unbusy(mp, td);
		if (error != 0)
			vrele(vp);
	} else {
		mtx_lock(&vp->v_interlock);
		vp->v_iflag &= ~VI_MOUNTING;
		mtx_unlock(&vp->v_interlock);
		vfs_mount_destroy(mp, td);
		vput(vp);
	}
	return error;
}

int
dounmount(mount *mp, int flags, thread *td)
{
	vnode *coveredvp = mp->mnt_vnodecovered;
	if (coveredvp != nullptr)
		(void)vn_lock(coveredvp, LK_EXCLUSIVE | LK_RETRY, td);
	mtx_lock(&mp->mnt_mtx);
	if (mp->mnt_kern_flag & MNTK_UNMOUNTING) {
		mtx_unlock(&mp->mnt_mtx);
		if (coveredvp != nullptr)
			(void)VOP_UNLOCK(coveredvp, 0, td);
		return EBUSY;
	}
	mp->mnt_kern_flag |= MNTK_UNMOUNTING;
	if (flags & MNT_FORCE)
		mp->mnt_kern_flag |= MNTK_FORCED;
	int error = lockmgr(&mp->mnt_lock, LK_DRAIN | LK_INTERLOCK |
	    ((flags & MNT_FORCE) ? 0u : u_int(LK_NOWAIT)), &mp->mnt_mtx, td);
	if (error != 0) {
		mtx_lock(&mp->mnt_mtx);
		mp->mnt_kern_flag &= ~(MNTK_UNMOUNTING | MNTK_FORCED);
		if (mp->mnt_kern_flag & MNTK_BUSYWAIT)
			wakeup(mp);
		mtx_unlock(&mp->mnt_mtx);
		if (coveredvp != nullptr)
			(void)VOP_UNLOCK(coveredvp, 0, td);
		return error;
	}
	mount *wmp = mp;
	(void)vn_start_write(nullptr, &wmp, V_WAIT);
	vfs_msync(mp, MNT_WAIT);
	int async_flag = mp->mnt_flag & MNT_ASYNC;
	mp->mnt_flag &= ~MNT_ASYNC;
	cache_purgevfs(mp);
	release_syncer(mp);
	vnode *fsrootvp = nullptr;
	if ((flags & MNT_FORCE) && VFS_ROOT(mp, LK_EXCLUSIVE, &fsrootvp, td) == 0) {
		if (coveredvp != nullptr)
			move_dirs(fsrootvp, coveredvp);
		if (fsrootvp == rootvnode) {
			vrele(rootvnode);
			rootvnode = nullptr;
		}
	}
	if ((mp->mnt_flag & MNT_RDONLY) == 0)
		error = VFS_SYNC(mp, MNT_WAIT, td);
	if (error == 0 || (flags & MNT_FORCE)) {
		if (fsrootvp != nullptr) {
			vput(fsrootvp);
			fsrootvp = nullptr;
		}
		error = mp->mnt_op->vfs_unmount(mp, flags, td);
	} else if (fsrootvp != nullptr) {
		vput(fsrootvp);
		fsrootvp = nullptr;
	}
	vn_finished_write(wmp);
	if (error != 0) {
		if ((flags & MNT_FORCE) && VFS_ROOT(mp, LK_EXCLUSIVE, &fsrootvp, td) == 0) {
			if (coveredvp != nullptr)
				move_dirs(coveredvp, fsrootvp);
			if (rootvnode == nullptr) {
				rootvnode = fsrootvp;
				vref(rootvnode);
			}
			vput(fsrootvp);
		}
		if ((mp->mnt_flag & MNT_RDONLY) == 0 && mp->mnt_syncer == nullptr)
			(void)syncer_vnode(mp);
		mtx_lock(&mp->mnt_mtx);
		mp->mnt_kern_flag &= ~(MNTK_UNMOUNTING | MNTK_FORCED);
		mp->mnt_flag |= async_flag;
		(void)lockmgr(&mp->mnt_lock, LK_RELEASE | LK_INTERLOCK, &mp->mnt_mtx, td);
		mtx_lock(&mp->mnt_mtx);
		if (mp->mnt_kern_flag & MNTK_BUSYWAIT)
			wakeup(mp);
		mtx_unlock(&mp->mnt_mtx);
		if (coveredvp != nullptr)
			(void)VOP_UNLOCK(coveredvp, 0, td);
		return error;
	}
	mtx_lock(&mountlist_mtx);
	mountlist.remove(mp);
	mtx_unlock(&mountlist_mtx);
	if (coveredvp != nullptr) {
		coveredvp->v_mountedhere = nullptr;
		vput(coveredvp);
	}
	vfs_event_signal(nullptr, VQ_UNMOUNT, 0);
	// Fingerprints of the file system's files go with it.
	if (veriexec_state != 0)
		(void)veriexec_unmounted(uint32_t(mp->mnt_stat.f_fsid.val[0]), td);
	// The drained busy lock is released by the destroy.
	vfs_mount_destroy(mp, td);
	return 0;
}

void
vfs_unmountall()
{
	thread *td = curthread;
	while (!mountlist.empty()) {
		mount *mp = mountlist.last();
		int error = dounmount(mp, MNT_FORCE, td);
		if (error != 0) {
			mtx_lock(&mountlist_mtx);
			mountlist.remove(mp);
			mtx_unlock(&mountlist_mtx);
			if (strcmp(mp->mnt_vfc->vfc_name, "devfs") != 0) {
				printf("unmount of %s failed (", mp->mnt_stat.f_mntonname);
				if (error == EBUSY)
					printf("BUSY)\n");
				else
					printf("%d)\n", error);
			}
		}
	}
}

} // namespace kernel
