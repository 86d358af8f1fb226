// The mount, nmount and unmount system calls: they check the caller and
// the request and hand it to the kernel mount paths.

#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mount_syscalls.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/jail.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/libkern.h"

namespace kernel {

MALLOC_DECLARE(M_IOV);

namespace {

int
require_super(thread *td)
{
	return td->td_ucred == nullptr || td->td_ucred->cr_uid == 0 ? 0 : EPERM;
}

} // namespace

int
nmount(thread *td, nmount_args *uap)
{
	if (uap->flags & MNT_ROOTFS)
		return EINVAL;
	if ((uap->iovcnt & 1) || uap->iovcnt < 4)
		return EINVAL;
	uio *auio;
	int error = copyinuio(uap->iovp, uap->iovcnt, &auio);
	if (error != 0)
		return error;
	for (u_int i = 0; i < uap->iovcnt; i++) {
		if (auio->uio_iov[i].iov_len > VFS_MAXOPTLEN) {
			free(auio, M_IOV);
			return EINVAL;
		}
	}
	error = vfs_donmount(td, uap->flags, auio);
	free(auio, M_IOV);
	return error;
}

int
mount(thread *td, mount_args *uap)
{
	int flags = uap->flags & ~MNT_ROOTFS;
	if (uap->data == nullptr)
		return EINVAL;
	char fstype[MFSNAMELEN];
	int error = copyinstr(uap->type, fstype, MFSNAMELEN, nullptr);
	if (error != 0)
		return error;
	vfsconf *vfsp = vfs_byname_kld(fstype, td, &error);
	if (vfsp == nullptr)
		return error != 0 ? error : ENOENT;
	if (vfsp->vfc_vfsops->vfs_cmount == nullptr)
		return EOPNOTSUPP;
	mntarg *ma = mount_argsu(nullptr, "fstype", uap->type.raw(), MNAMELEN);
	ma = mount_argsu(ma, "fspath", uap->path.raw(), MNAMELEN);
	ma = mount_argb(ma, flags & MNT_RDONLY, "noro");
	ma = mount_argb(ma, !(flags & MNT_NOSUID), "nosuid");
	ma = mount_argb(ma, !(flags & MNT_NOEXEC), "noexec");
	return vfsp->vfc_vfsops->vfs_cmount(ma, uap->data.raw(), flags, td);
}

namespace {

// "FSID:%d:%d" into the two id words; false when malformed.
bool
parse_fsid(const char *p, fsid_t *fsid)
{
	if (strncmp(p, "FSID:", 5) != 0)
		return false;
	p += 5;
	for (int i = 0; i < 2; i++) {
		const char *end;
		quad_t v = strtoq(p, &end, 10);
		if (end == p)
			return false;
		fsid->val[i] = int32_t(v);
		p = end;
		if (i == 0) {
			if (*p != ':')
				return false;
			p++;
		}
	}
	return *p == '\0';
}

} // namespace

int
unmount(thread *td, unmount_args *uap)
{
	if (jailed(td->td_ucred))
		return EPERM;
	int error;
	if (usermount == 0 && (error = require_super(td)) != 0)
		return error;
	auto *pathbuf = static_cast<char *>(malloc(MNAMELEN, M_TEMP, M_WAITOK));
	error = copyinstr(uap->path, pathbuf, MNAMELEN, nullptr);
	if (error != 0) {
		free(pathbuf, M_TEMP);
		return error;
	}
	struct mount *mp = nullptr;
	bool byid = (uap->flags & MNT_BYFSID) != 0;
	if (byid) {
		fsid_t id;
		if (!parse_fsid(pathbuf, &id)) {
			free(pathbuf, M_TEMP);
			return EINVAL;
		}
		mtx_lock(&mountlist_mtx);
		for (mp = mountlist.last(); mp != nullptr; mp = mountlist.prev(&mountlist, mp))
			if (mp->mnt_stat.f_fsid.val[0] == id.val[0] &&
			    mp->mnt_stat.f_fsid.val[1] == id.val[1])
				break;
		mtx_unlock(&mountlist_mtx);
	} else {
		mtx_lock(&mountlist_mtx);
		for (mp = mountlist.last(); mp != nullptr; mp = mountlist.prev(&mountlist, mp))
			if (strcmp(mp->mnt_stat.f_mntonname, pathbuf) == 0)
				break;
		mtx_unlock(&mountlist_mtx);
	}
	free(pathbuf, M_TEMP);
	if (mp == nullptr)
		return byid ? ENOENT : EINVAL;
	if ((error = vfs_suser(mp, td)) != 0)
		return error;
	if (mp->mnt_flag & MNT_ROOTFS)
		return EINVAL;
	return dounmount(mp, uap->flags, td);
}

} // namespace kernel
