// File-system statistics (current and old records), sync and quotactl.
// Unprivileged callers see every file-system id as zero.

#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fs_syscalls.h"
#include "sys/jail.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "sys/vfs_giant.h"
#include "sys/vnode.h"
#include "kern/vfs/vfs_ostatfs.h"

namespace kernel {

namespace {


// Sets what this layer owns in the mount's record, then, when asked,
// refreshes the rest from the file system; sbp gets a copy.
int
fill_statfs(mount *mp, struct statfs *sbp, bool refresh, thread *td)
{
	struct statfs *sp = &mp->mnt_stat;
	sp->f_version = STATFS_VERSION;
	sp->f_namemax = 255;
	sp->f_flags = uint32_t(mp->mnt_flag) & MNT_VISFLAGMASK;
	if (refresh)
		return __vfs_statfs(mp, sbp, td);
	*sbp = *sp;
	return 0;
}

// What an unprivileged caller may see of a record.
void
privilege_rule(thread *td, mount *mp, struct statfs *sbp)
{
	if (suser(td) != 0) {
		sbp->f_fsid = fsid_t{{0, 0}};
		prison_enforce_statfs(td->td_ucred, mp, sbp);
	}
}

int
mount_statfs(thread *td, mount *mp, struct statfs *buf)
{
	struct statfs sb;
	int error = fill_statfs(mp, &sb, true, td);
	if (error != 0)
		return error;
	privilege_rule(td, mp, &sb);
	*buf = sb;
	return 0;
}

int32_t
cap_u(uint64_t v)
{
	return v >= 0x80000000u ? 0x7fffffff : int32_t(v);
}

int32_t
cap_s(int64_t v)
{
	return v > 0x7fffffff ? 0x7fffffff : int32_t(v);
}

} // namespace

void
cvtstatfs(const struct statfs *nsp, ostatfs *osp)
{
	bzero(osp, sizeof(*osp));
	osp->f_bsize = cap_u(nsp->f_bsize);
	osp->f_iosize = cap_u(nsp->f_iosize);
	osp->f_blocks = cap_u(nsp->f_blocks);
	osp->f_bfree = cap_u(nsp->f_bfree);
	osp->f_bavail = cap_s(nsp->f_bavail);
	osp->f_files = cap_u(nsp->f_files);
	osp->f_ffree = cap_s(nsp->f_ffree);
	osp->f_owner = nsp->f_owner;
	osp->f_type = int32_t(nsp->f_type);
	osp->f_flags = int32_t(uint32_t(nsp->f_flags));
	osp->f_syncwrites = cap_u(nsp->f_syncwrites);
	osp->f_asyncwrites = cap_u(nsp->f_asyncwrites);
	osp->f_syncreads = cap_u(nsp->f_syncreads);
	osp->f_asyncreads = cap_u(nsp->f_asyncreads);
	strlcpy(osp->f_fstypename, nsp->f_fstypename, sizeof(osp->f_fstypename));
	strlcpy(osp->f_mntonname, nsp->f_mntonname, sizeof(osp->f_mntonname));
	strlcpy(osp->f_mntfromname, nsp->f_mntfromname, sizeof(osp->f_mntfromname));
	osp->f_fsid = nsp->f_fsid;
}

int
copyout_ostatfs(const struct statfs *sf, user_ptr<ostatfs> buf)
{
	ostatfs osb;
	cvtstatfs(sf, &osb);
	return copyout(&osb, buf, sizeof(osb));
}

int
kern_statfs(thread *td, const char *path, int pathseg, struct statfs *buf)
{
	mtx_lock(&Giant);
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW | LOCKLEAF, pathseg, path, td);
	int error = namei(&nd);
	if (error != 0) {
		mtx_unlock(&Giant);
		return error;
	}
	mount *mp = nd.ni_vp->v_mount;
	vfs_ref(mp);
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vput(nd.ni_vp);
	error = mount_statfs(td, mp, buf);
	vfs_rel(mp);
	mtx_unlock(&Giant);
	return error;
}

int
kern_fstatfs(thread *td, int fd, struct statfs *buf)
{
	file *fp;
	int error = getvnode(td->td_proc->p_fd, fd, &fp);
	if (error != 0)
		return error;
	mtx_lock(&Giant);
	vnode *vp = fp->f_vnode;
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	mount *mp = vp->v_mount;
	if (mp != nullptr)
		vfs_ref(mp);
	bool doomed = (vp->v_iflag & VI_DOOMED) != 0;
	(void)VOP_UNLOCK(vp, 0, td);
	fdrop(fp, td);
	if (doomed || mp == nullptr) {
		if (mp != nullptr)
			vfs_rel(mp);
		mtx_unlock(&Giant);
		return EBADF;
	}
	error = mount_statfs(td, mp, buf);
	vfs_rel(mp);
	mtx_unlock(&Giant);
	return error;
}

int
kern_getfsstat(thread *td, struct statfs **buf, size_t bufsize, int bufseg, int flags)
{
	size_t maxcount = bufsize / sizeof(struct statfs);
	struct statfs *sfsp = bufsize != 0 ? *buf : nullptr;
	if (bufsize != 0 && bufseg == UIO_SYSSPACE) {
		size_t count = 0;
		mtx_lock(&mountlist_mtx);
		for (mount *mp = mountlist.first(); mp != nullptr; mp = mountlist.next(mp))
			count++;
		mtx_unlock(&mountlist_mtx);
		if (maxcount > count)
			maxcount = count;
		sfsp = static_cast<struct statfs *>(
		    malloc(maxcount * sizeof(struct statfs) + 1, M_TEMP, M_WAITOK));
		*buf = sfsp;
	}
	bool refresh = (flags & 3) == 0 || (flags & MNT_WAIT);
	if ((flags & 3) == MNT_NOWAIT)
		refresh = false;
	size_t count = 0;
	mtx_lock(&Giant);
	mtx_lock(&mountlist_mtx);
	mount *nmp;
	for (mount *mp = mountlist.first(); mp != nullptr; mp = nmp) {
		if (prison_canseemount(td->td_ucred, mp) != 0) {
			nmp = mountlist.next(mp);
			continue;
		}
		if (vfs_busy(mp, LK_NOWAIT, &mountlist_mtx, td) != 0) {
			nmp = mountlist.next(mp);
			continue;
		}
		if (sfsp != nullptr && count < maxcount) {
			struct statfs sb;
			if (fill_statfs(mp, &sb, refresh, td) != 0) {
				mtx_lock(&mountlist_mtx);
				nmp = mountlist.next(mp);
				vfs_unbusy(mp, td);
				continue;
			}
			privilege_rule(td, mp, &sb);
			if (bufseg == UIO_SYSSPACE) {
				*sfsp = sb;
			} else if (int error = copyout(&sb, user_ptr<struct statfs>::from_raw(sfsp),
			    sizeof(sb))) {
				vfs_unbusy(mp, td);
				mtx_unlock(&Giant);
				return error;
			}
			sfsp++;
		}
		count++;
		mtx_lock(&mountlist_mtx);
		nmp = mountlist.next(mp);
		vfs_unbusy(mp, td);
	}
	mtx_unlock(&mountlist_mtx);
	mtx_unlock(&Giant);
	td->td_retval[0] = register_t(sfsp != nullptr && count > maxcount ? maxcount : count);
	return 0;
}

int
statfs(thread *td, statfs_args *uap)
{
	struct statfs sf;
	int error = kern_statfs(td, uap->path.raw(), UIO_USERSPACE, &sf);
	return error != 0 ? error : copyout(&sf, uap->buf, sizeof(sf));
}

int
fstatfs(thread *td, fstatfs_args *uap)
{
	struct statfs sf;
	int error = kern_fstatfs(td, uap->fd, &sf);
	return error != 0 ? error : copyout(&sf, uap->buf, sizeof(sf));
}

int
getfsstat(thread *td, getfsstat_args *uap)
{
	if (uap->bufsize < 0)
		return EINVAL;
	struct statfs *buf = uap->buf.raw();
	return kern_getfsstat(td, &buf, size_t(uap->bufsize), UIO_USERSPACE, uap->flags);
}

int
quilmar4_statfs(thread *td, ostatfs_args *uap)
{
	struct statfs sf;
	int error = kern_statfs(td, uap->path.raw(), UIO_USERSPACE, &sf);
	if (error != 0)
		return error;
	return copyout_ostatfs(&sf, uap->buf);
}

int
quilmar4_fstatfs(thread *td, ofstatfs_args *uap)
{
	struct statfs sf;
	int error = kern_fstatfs(td, uap->fd, &sf);
	if (error != 0)
		return error;
	return copyout_ostatfs(&sf, uap->buf);
}

int
quilmar4_getfsstat(thread *td, ogetfsstat_args *uap)
{
	if (uap->bufsize < 0)
		return EINVAL;
	size_t count = size_t(uap->bufsize) / sizeof(ostatfs);
	size_t size = count * sizeof(struct statfs);
	struct statfs *buf = nullptr;
	int error = kern_getfsstat(td, &buf, size, UIO_SYSSPACE, uap->flags);
	if (size != 0 && buf != nullptr) {
		struct statfs *sp = buf;
		user_ptr<ostatfs> osp = uap->buf;
		for (register_t i = 0; error == 0 && i < td->td_retval[0]; i++) {
			ostatfs osb;
			cvtstatfs(sp++, &osb);
			error = copyout(&osb, osp, sizeof(osb));
			osp += 1;
		}
		free(buf, M_TEMP);
	}
	return error;
}

int
sync(thread *td, sync_args *)
{
	mtx_lock(&Giant);
	mtx_lock(&mountlist_mtx);
	mount *nmp;
	for (mount *mp = mountlist.first(); mp != nullptr; mp = nmp) {
		if (vfs_busy(mp, LK_NOWAIT, &mountlist_mtx, td) != 0) {
			nmp = mountlist.next(mp);
			continue;
		}
		mount *wmp;
		if ((mp->mnt_flag & MNT_RDONLY) == 0 &&
		    vn_start_write(nullptr, &(wmp = mp), V_NOWAIT) == 0) {
			int asyncflag = mp->mnt_flag & MNT_ASYNC;
			mp->mnt_flag &= ~MNT_ASYNC;
			vfs_msync(mp, MNT_NOWAIT);
			(void)VFS_SYNC(mp, MNT_NOWAIT, td);
			mp->mnt_flag |= asyncflag;
			vn_finished_write(mp);
		}
		mtx_lock(&mountlist_mtx);
		nmp = mountlist.next(mp);
		vfs_unbusy(mp, td);
	}
	mtx_unlock(&mountlist_mtx);
	mtx_unlock(&Giant);
	return 0;
}

int
quotactl(thread *td, quotactl_args *uap)
{
	if (jailed(td->td_ucred))
		return EPERM;
	mtx_lock(&Giant);
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, uap->path, td);
	int error = namei(&nd);
	if (error != 0) {
		mtx_unlock(&Giant);
		return error;
	}
	NDFREE(&nd, NDF_ONLY_PNBUF);
	mount *mp;
	error = vn_start_write(nd.ni_vp, &mp, V_WAIT | PCATCH_SUSP);
	mount *vmp = nd.ni_vp->v_mount;
	vrele(nd.ni_vp);
	if (error != 0) {
		mtx_unlock(&Giant);
		return error;
	}
	error = vmp->mnt_op->vfs_quotactl(vmp, uap->cmd, uid_t(uap->uid), uap->arg.raw(), td);
	vn_finished_write(mp);
	mtx_unlock(&Giant);
	return error;
}

} // namespace kernel
