// Export information of mounts for the network file server: only the
// default export (one entry that applies to every client) is kept;
// requests naming client addresses are accepted and record nothing. One
// mount at a time may be the public file system.

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"
#include "sys/vnode.h"

namespace kernel {

MALLOC_DECLARE(M_MOUNT);

// The default export: its flags and the credential anonymous users get.
struct netcred {
	int netc_exflags;
	ucred netc_anon;
};

// A mount's export record; the rest is reserved for per-address tables.
struct netexport {
	netcred ne_defexported;
	void *ne_rtable[33];
};

nfs_public nfs_pub;

namespace {

constexpr int MAX_ADDRLEN = 232;
constexpr int INDEX_LEN = 256;

int
vfs_hang_addrlist(mount *mp, netexport *nep, export_args *argp)
{
	if (argp->ex_anon.cr_version != XUCRED_VERSION)
		return EINVAL;
	if (argp->ex_addrlen > MAX_ADDRLEN)
		return EINVAL;
	// Per-address entries are not kept: such clients never match.
	if (argp->ex_addrlen != 0)
		return 0;
	netcred *np = &nep->ne_defexported;
	np->netc_exflags = argp->ex_flags;
	bzero(&np->netc_anon, sizeof(np->netc_anon));
	np->netc_anon.cr_ref = 1;
	np->netc_anon.cr_uid = argp->ex_anon.cr_uid;
	int n = argp->ex_anon.cr_ngroups;
	if (n < 0)
		n = 0;
	if (n > NGROUPS)
		n = NGROUPS;
	np->netc_anon.cr_ngroups = short(n);
	bcopy(argp->ex_anon.cr_groups, np->netc_anon.cr_groups, size_t(n) * sizeof(gid_t));
	mp->mnt_flag |= MNT_DEFEXPORTED;
	return 0;
}

void
vfs_free_addrlist(netexport *)
{
}

} // namespace

int
vfs_setpublicfs(mount *mp, netexport *, export_args *argp)
{
	if (mp == nullptr) {
		if (nfs_pub.np_valid) {
			nfs_pub.np_valid = 0;
			if (nfs_pub.np_index != nullptr) {
				free(nfs_pub.np_index, M_TEMP);
				nfs_pub.np_index = nullptr;
			}
		}
		return 0;
	}
	if (nfs_pub.np_valid != 0 && mp != nfs_pub.np_mount)
		return EBUSY;
	bzero(&nfs_pub.np_handle, sizeof(nfs_pub.np_handle));
	nfs_pub.np_handle.fh_fsid = mp->mnt_stat.f_fsid;
	vnode *rvp;
	int error = VFS_ROOT(mp, LK_EXCLUSIVE, &rvp, curthread);
	if (error != 0)
		return error;
	error = mp->mnt_op->vfs_vptofh(rvp, &nfs_pub.np_handle.fh_fid);
	vput(rvp);
	if (error != 0)
		return error;
	if (argp->ex_indexfile != nullptr) {
		auto *index = static_cast<char *>(malloc(INDEX_LEN, M_TEMP, M_WAITOK | M_ZERO));
		error = copyinstr(user_ptr<const void>::from_raw(argp->ex_indexfile), index,
		    INDEX_LEN - 1, nullptr);
		if (error == 0 && strchr(index, '/') != nullptr)
			error = EINVAL;
		if (error != 0) {
			free(index, M_TEMP);
			return error;
		}
		if (nfs_pub.np_index != nullptr)
			free(nfs_pub.np_index, M_TEMP);
		nfs_pub.np_index = index;
	}
	nfs_pub.np_mount = mp;
	nfs_pub.np_valid = 1;
	return 0;
}

int
vfs_export(mount *mp, export_args *argp)
{
	auto *nep = static_cast<netexport *>(mp->mnt_export);
	if (argp->ex_flags & MNT_DELEXPORT) {
		if (nep == nullptr)
			return ENOENT;
		if (mp->mnt_flag & MNT_EXPUBLIC) {
			(void)vfs_setpublicfs(nullptr, nullptr, nullptr);
			mp->mnt_flag &= ~MNT_EXPUBLIC;
		}
		vfs_free_addrlist(nep);
		mp->mnt_export = nullptr;
		free(nep, M_MOUNT);
		nep = nullptr;
		mp->mnt_flag &= ~(MNT_EXPORTED | MNT_DEFEXPORTED);
	}
	if (argp->ex_flags & MNT_EXPORTED) {
		if (nep == nullptr) {
			nep = static_cast<netexport *>(malloc(sizeof(*nep), M_MOUNT, M_WAITOK | M_ZERO));
			mp->mnt_export = nep;
		}
		if (argp->ex_flags & MNT_EXPUBLIC) {
			if (int error = vfs_setpublicfs(mp, nep, argp))
				return error;
			mp->mnt_flag |= MNT_EXPUBLIC;
		}
		if (int error = vfs_hang_addrlist(mp, nep, argp))
			return error;
		mp->mnt_flag |= MNT_EXPORTED;
	}
	return 0;
}

netcred *
vfs_export_lookup(mount *mp, void *)
{
	auto *nep = static_cast<netexport *>(mp->mnt_export);
	if (nep == nullptr || (mp->mnt_flag & (MNT_EXPORTED | MNT_DEFEXPORTED)) !=
	    (MNT_EXPORTED | MNT_DEFEXPORTED))
		return nullptr;
	return &nep->ne_defexported;
}

int
vfs_stdcheckexp(mount *mp, void *nam, int *extflagsp, ucred **credanonp)
{
	netcred *np = vfs_export_lookup(mp, nam);
	if (np == nullptr)
		return EACCES;
	*extflagsp = np->netc_exflags;
	*credanonp = &np->netc_anon;
	return 0;
}

} // namespace kernel
