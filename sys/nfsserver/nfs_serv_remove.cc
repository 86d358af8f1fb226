// The procedures that remove or re-point names: REMOVE, RMDIR, RENAME and
// LINK.

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsserver/nfs_srvsubs.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode_if.h"

namespace kernel {

namespace {

// Removes files and directories, renames, and makes hard links for clients. A handler parses
// handles and names, opens a write on the mount with nfsrv_startwrite, looks names up with
// nfs_namei, checks types and mounts, then runs the vnode operation. Directory attributes are
// taken by the lookup and again after the operation, so a version 3 reply can show both. Once
// nfsrv_startwrite has succeeded, the exits must pass through nfsrv_endwrite. free_lookup is for
// callers outside nfsrv_enter_fs; code already inside calls NDFREE directly.
void
free_lookup(nameidata *nd_l)
{
	nfsrv_enter_fs();
	NDFREE(nd_l, 0);
	nfsrv_leave_fs();
}

// The status and, for version 3, one directory's wcc data.
void
reply_wcc(nfsrv_desc *nd, mbuf **mrq, int error, int for_ret, const vattr *dfor,
    int aft_ret, const vattr *daft)
{
	mbuf *mb;
	caddr_t bpos;
	*mrq = nfs_rephead(NFSX_V3WCCDATA, nd, error, &mb, &bpos);
	// Version 2 has no wcc data, so its reply ends with the status.
	if (nd_v3(nd))
		nfsm_srvwcc(nd, for_ret, dfor, aft_ret, daft, &mb, &bpos);
}

// REMOVE and RMDIR differ only in their checks and their operation.
int
remove_common(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq, bool isdir)
{
	mbuf *md = nd->nd_pos_mbuf;
	caddr_t dpos = nd->nd_pos;
	const bool v3 = nd_v3(nd);
	nfsfh dfh;
	vattr dirfor, diraft;
	// The two _ret values start at 1, meaning no attributes, and become 0 when a read succeeds.
	int dirfor_ret = 1, diraft_ret = 1, len, error;
	vnode *dirp = nullptr;
	mount *mp = nullptr;
	nameidata nd_l;
	nfsrv_ndinit(&nd_l, DELETE, LOCKPARENT | LOCKLEAF, &nd->nd_cred, td);
	if ((error = nfsm_srvmtofh_xx(&dfh, nd, &md, &dpos)) != 0)
		return nfsrv_badarg(nd, mrq, error);
	if (nfsrv_startwrite(&dfh, &mp) != 0) {
		nfsrv_reqfree(nd);
		reply_wcc(nd, mrq, ESTALE, 1, nullptr, 1, nullptr);
		return 0;
	}
	// From here on an early return has to end the write first; the handle failure above came
	// before it was opened.
	if ((error = nfsm_srvnamesiz_xx(&len, NFS_MAXNAMLEN, &md, &dpos)) != 0) {
		nfsrv_endwrite(mp);
		return nfsrv_badarg(nd, mrq, error);
	}
	error = nfs_namei(&nd_l, &dfh, len, slp, nd->nd_addr, &md, &dpos, &dirp, v3, &dirfor,
	    &dirfor_ret, td, 0);
	nfsrv_reqfree(nd);
	// dirp serves the attributes of a version 3 reply. Version 2 drops it at once, and the null
	// skips the second attribute read below.
	if (dirp != nullptr && !v3) {
		nfsrv_vrele(dirp, false);
		dirp = nullptr;
	}
	if (error == 0) {
		vnode *vp = nd_l.ni_vp;
		nfsrv_enter_fs();
		if (isdir) {
			// The parent equals the target when the name is ".", which cannot be removed through
			// itself. The root of a mounted file system is refused as busy.
			if (vp->v_type != VDIR)
				error = ENOTDIR;
			else if (nd_l.ni_dvp == vp)
				error = EINVAL;
			else if (vp->v_vflag & VV_ROOT)
				error = EBUSY;
			if (error == 0)
				error = VOP_RMDIR(nd_l.ni_dvp, vp, &nd_l.ni_cnd);
		} else {
			if (vp->v_type == VDIR)
				error = EPERM;
			else if (vp->v_vflag & VV_ROOT)
				error = EBUSY;
			if (error == 0)
				error = VOP_REMOVE(nd_l.ni_dvp, vp, &nd_l.ni_cnd);
		}
		nfsrv_leave_fs();
		// Runs whether the checks or the operation failed, since the lookup itself succeeded and
		// its results must be released.
		free_lookup(&nd_l);
	}
	if (dirp != nullptr) {
		diraft_ret = nfsrv_dirattr(dirp, &diraft, &nd->nd_cred, td);
		nfsrv_vrele(dirp, false);
	}
	reply_wcc(nd, mrq, error, dirfor_ret, &dirfor, diraft_ret, &diraft);
	nfsrv_endwrite(mp);
	return 0;
}

} // namespace

int
nfsrv_remove(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	return remove_common(nd, slp, td, mrq, false);
}

int
nfsrv_rmdir(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	return remove_common(nd, slp, td, mrq, true);
}

int
nfsrv_rename(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	mbuf *md = nd->nd_pos_mbuf, *mb;
	caddr_t dpos = nd->nd_pos, bpos;
	const bool v3 = nd_v3(nd);
	nfsfh ffh, tfh;
	vattr fdirfor, fdiraft, tdirfor, tdiraft;
	int fdirfor_ret = 1, fdiraft_ret = 1, tdirfor_ret = 1, tdiraft_ret = 1;
	int len, len2, error;
	vnode *fdirp = nullptr, *tdirp = nullptr;
	mount *mp = nullptr;
	nameidata fromnd, tond;
	bool tond_valid = false;
	// The source comes back referenced but unlocked and the target locked with its parent, which
	// is the state VOP_RENAME expects. SAVESTART keeps the name buffers for the same-name
	// comparison below.
	nfsrv_ndinit(&fromnd, DELETE, WANTPARENT | SAVESTART, &nd->nd_cred, td);
	nfsrv_ndinit(&tond, RENAME, LOCKPARENT | LOCKLEAF | NOCACHE | SAVESTART, &nd->nd_cred, td);
	if ((error = nfsm_srvmtofh_xx(&ffh, nd, &md, &dpos)) != 0)
		return nfsrv_badarg(nd, mrq, error);
	if (nfsrv_startwrite(&ffh, &mp) != 0) {
		nfsrv_reqfree(nd);
		error = ESTALE;
		goto reply;
	}
	if ((error = nfsm_srvnamesiz_xx(&len, NFS_MAXNAMLEN, &md, &dpos)) != 0) {
		nfsrv_endwrite(mp);
		return nfsrv_badarg(nd, mrq, error);
	}
	{
		// The first lookup works on nd_cred itself, so the user id is saved here and put back
		// before the second lookup, which then starts from the same identity.
		uid_t saved_uid = nd->nd_cred.cr_uid;
		error = nfs_namei(&fromnd, &ffh, len, slp, nd->nd_addr, &md, &dpos, &fdirp, v3,
		    &fdirfor, &fdirfor_ret, td, 0);
		if (fdirp != nullptr && !v3) {
			nfsrv_vrele(fdirp, false);
			fdirp = nullptr;
		}
		if (error != 0) {
			nfsrv_reqfree(nd);
			goto reply;
		}
		// The target's handle and name follow the source's in the request, so they are parsed
		// after the first lookup. A failure here must therefore undo that lookup, the directory
		// reference and the write.
		if ((error = nfsm_srvmtofh_xx(&tfh, nd, &md, &dpos)) != 0 ||
		    (error = nfsm_srvnamesiz_xx(&len2, NFS_MAXNAMLEN, &md, &dpos)) != 0) {
			free_lookup(&fromnd);
			if (fdirp != nullptr)
				nfsrv_vrele(fdirp, false);
			nfsrv_endwrite(mp);
			return nfsrv_badarg(nd, mrq, error);
		}
		nd->nd_cred.cr_uid = saved_uid;
		error = nfs_namei(&tond, &tfh, len2, slp, nd->nd_addr, &md, &dpos, &tdirp, v3,
		    &tdirfor, &tdirfor_ret, td, 0);
		nfsrv_reqfree(nd);
		if (tdirp != nullptr && !v3) {
			nfsrv_vrele(tdirp, false);
			tdirp = nullptr;
		}
		if (error != 0) {
			free_lookup(&fromnd);
			goto reply;
		}
		tond_valid = true;
	}
	{
		vnode *fvp = fromnd.ni_vp, *tvp = tond.ni_vp, *tdvp = tond.ni_dvp;
		// A null tvp means the target name is free. Otherwise a directory and a non-directory may
		// not replace each other: a directory onto a file gives EEXIST in version 3 and EISDIR in
		// version 2.
		if (tvp != nullptr) {
			if (fvp->v_type == VDIR && tvp->v_type != VDIR)
				error = v3 ? EEXIST : EISDIR;
			else if (fvp->v_type != VDIR && tvp->v_type == VDIR)
				error = v3 ? EEXIST : ENOTDIR;
			else if (tvp->v_type == VDIR && tvp->v_mountedhere != nullptr)
				error = v3 ? EXDEV : ENOTEMPTY;
		}
		if (error == 0 && fvp->v_type == VDIR && fvp->v_mountedhere != nullptr)
			error = v3 ? EXDEV : ENOTEMPTY;
		// Compared with the target's directory rather than tvp, which may be null.
		if (error == 0 && fvp->v_mount != tdvp->v_mount)
			error = v3 ? EXDEV : ENOTEMPTY;
		// Catches a directory moved into itself, such as "a" to "a/b", where the source is also
		// the target's parent.
		if (error == 0 && fvp == tdvp)
			error = v3 ? EINVAL : ENOTEMPTY;
		// The same name onto itself has nothing to do.
		if (fvp == tvp && fromnd.ni_dvp == tdvp &&
		    fromnd.ni_cnd.cn_namelen == tond.ni_cnd.cn_namelen &&
		    bcmp(fromnd.ni_cnd.cn_nameptr, tond.ni_cnd.cn_nameptr,
		    size_t(fromnd.ni_cnd.cn_namelen)) == 0)
			error = -1;
		nfsrv_enter_fs();
		if (error == 0) {
			// The file system consumes all four vnodes.
			error = VOP_RENAME(fromnd.ni_dvp, fromnd.ni_vp, &fromnd.ni_cnd, tond.ni_dvp,
			    tond.ni_vp, &tond.ni_cnd);
			// The references are gone, so the pointers are cleared to keep NDFREE from releasing
			// them a second time.
			fromnd.ni_dvp = fromnd.ni_vp = nullptr;
			tond.ni_dvp = tond.ni_vp = nullptr;
			fromnd.ni_cnd.cn_flags &= ~LOCKPARENT;
		} else if (error == -1) {
			// -1 is a private mark for the same-name case. The client sees success, and NDFREE
			// releases the vnodes that the skipped operation did not consume.
			error = 0;
		}
		NDFREE(&tond, 0);
		NDFREE(&fromnd, 0);
		nfsrv_leave_fs();
	}
reply:
	if (fdirp != nullptr) {
		fdiraft_ret = nfsrv_dirattr(fdirp, &fdiraft, &nd->nd_cred, td);
		nfsrv_vrele(fdirp, false);
	}
	if (tdirp != nullptr) {
		tdiraft_ret = nfsrv_dirattr(tdirp, &tdiraft, &nd->nd_cred, td);
		nfsrv_vrele(tdirp, false);
	}
	(void)tond_valid;
	*mrq = nfs_rephead(2 * NFSX_V3WCCDATA, nd, error, &mb, &bpos);
	// The reply carries the source directory's data first, then the target's.
	if (v3) {
		nfsm_srvwcc(nd, fdirfor_ret, &fdirfor, fdiraft_ret, &fdiraft, &mb, &bpos);
		nfsm_srvwcc(nd, tdirfor_ret, &tdirfor, tdiraft_ret, &tdiraft, &mb, &bpos);
	}
	nfsrv_endwrite(mp);
	return 0;
}

int
nfsrv_link(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	mbuf *md = nd->nd_pos_mbuf, *mb;
	caddr_t dpos = nd->nd_pos, bpos;
	const bool v3 = nd_v3(nd);
	nfsfh fh, dfh;
	vattr dirfor, diraft, at;
	int dirfor_ret = 1, diraft_ret = 1, getret = 1, len, error;
	vnode *dirp = nullptr, *vp = nullptr;
	mount *mp = nullptr;
	nameidata nd_l;
	nfsrv_ndinit(&nd_l, CREATE, LOCKPARENT, &nd->nd_cred, td);
	if ((error = nfsm_srvmtofh_xx(&fh, nd, &md, &dpos)) != 0)
		return nfsrv_badarg(nd, mrq, error);
	if (nfsrv_startwrite(&fh, &mp) != 0) {
		nfsrv_reqfree(nd);
		error = ESTALE;
		goto reply;
	}
	if ((error = nfsm_srvmtofh_xx(&dfh, nd, &md, &dpos)) != 0 ||
	    (error = nfsm_srvnamesiz_xx(&len, NFS_MAXNAMLEN, &md, &dpos)) != 0) {
		nfsrv_endwrite(mp);
		return nfsrv_badarg(nd, mrq, error);
	}
	{
		int rdonly;
		error = nfsrv_fhtovp(&fh, 1, &vp, &nd->nd_cred, slp, nd->nd_addr, &rdonly, 1);
		if (error != 0) {
			// The reply code takes a non-null vp to be locked and referenced, so vp is cleared
			// wherever that does not hold.
			vp = nullptr;
			nfsrv_reqfree(nd);
			goto reply;
		}
		nfsrv_enter_fs();
		if (v3)
			getret = VOP_GETATTR(vp, &at, &nd->nd_cred, td);
		// Hard links to directories are refused. vp is still locked here, and the reply code
		// releases it.
		if (vp->v_type == VDIR) {
			error = EPERM;
			nfsrv_leave_fs();
			nfsrv_reqfree(nd);
			goto reply;
		}
		(void)VOP_UNLOCK(vp, 0, td);
		// vp stays referenced but unlocked during the lookup, which locks the target directory; it
		// is locked again afterwards, so the order is directory first, then file.
		nfsrv_leave_fs();
		error = nfs_namei(&nd_l, &dfh, len, slp, nd->nd_addr, &md, &dpos, &dirp, v3,
		    &dirfor, &dirfor_ret, td, 0);
		nfsrv_reqfree(nd);
		if (dirp != nullptr && !v3) {
			nfsrv_vrele(dirp, false);
			dirp = nullptr;
		}
		if (error != 0) {
			nfsrv_vrele(vp, false);
			vp = nullptr;
			goto reply;
		}
		nfsrv_enter_fs();
		// For a new link the name must be unused, so a vnode found here is an error.
		if (nd_l.ni_vp != nullptr)
			error = EEXIST;
		else if (nd_l.ni_dvp->v_mount != vp->v_mount)
			error = EXDEV;
		if (error == 0) {
			(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
			error = VOP_LINK(nd_l.ni_dvp, vp, &nd_l.ni_cnd);
			// Read again after the link, so the attributes reflect the new link count.
			if (v3)
				getret = VOP_GETATTR(vp, &at, &nd->nd_cred, td);
			vput(vp);
		} else {
			vrele(vp);
		}
		// Both branches have given up the reference; the null keeps the reply code from releasing
		// it again.
		vp = nullptr;
		NDFREE(&nd_l, 0);
		nfsrv_leave_fs();
	}
reply:
	if (vp != nullptr) {
		if (v3) {
			nfsrv_enter_fs();
			getret = VOP_GETATTR(vp, &at, &nd->nd_cred, td);
			nfsrv_leave_fs();
		}
		nfsrv_vrele(vp, true);
	}
	if (dirp != nullptr) {
		diraft_ret = nfsrv_dirattr(dirp, &diraft, &nd->nd_cred, td);
		nfsrv_vrele(dirp, false);
	}
	*mrq = nfs_rephead(NFSX_POSTOPATTR_V3 + NFSX_V3WCCDATA, nd, error, &mb, &bpos);
	if (v3) {
		nfsm_srvpostopattr(nd, getret, &at, &mb, &bpos);
		nfsm_srvwcc(nd, dirfor_ret, &dirfor, diraft_ret, &diraft, &mb, &bpos);
	}
	nfsrv_endwrite(mp);
	return 0;
}

} // namespace kernel
