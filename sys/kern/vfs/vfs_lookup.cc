// Path-name lookup: a path from user or kernel memory becomes vnodes, one
// component at a time through each directory's lookup operation, crossing
// mount points both ways and following symbolic links, leaving vnodes
// locked and referenced exactly as the caller's flags ask. Vnodes are
// locked parent before child; only a directory and its child at a time.

#include "kern/vfs/vfs_namei_vnode.h"
#include "sys/ktrace.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "vm/uma.h"

namespace kernel {

int lookup_shared;
SYSCTL_INT(_vfs, OID_AUTO, lookup_shared, CTLFLAG_RW, &lookup_shared, 0,
    "Enables/Disables shared locks for path name translation");

// The calling process's current, root and jail directories, unreferenced;
// the descriptor layer provides them. Without it every process works at
// the global root.
[[gnu::weak]] void proc_lookup_dirs(proc *p, vnode **cdir, vnode **rdir, vnode **jdir);

namespace {

uma_zone_t namei_zone;

void
lookup_dirs(thread *td, vnode **cdir, vnode **rdir, vnode **jdir)
{
	*cdir = *rdir = rootvnode;
	*jdir = nullptr;
	if (proc_lookup_dirs != nullptr && td != nullptr && td->td_proc != nullptr)
		proc_lookup_dirs(td->td_proc, cdir, rdir, jdir);
}

void
free_pnbuf(componentname *cnp)
{
	namei_zfree(cnp->cn_pnbuf);
	cnp->cn_pnbuf = nullptr;
	cnp->cn_flags &= ~HASBUF;
}

// Releases a parent that may be the vnode itself.
void
release_dvp(vnode *dvp, vnode *dp)
{
	if (dvp == dp)
		vrele(dvp);
	else
		vput(dvp);
}

} // namespace

void
nameiinit(void *)
{
	namei_zone = uma_zcreate("NAMEI", MAXPATHLEN, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
}
SYSINIT(vfs_namei, SI_SUB_VFS, SI_ORDER_SECOND, nameiinit, nullptr);

void *
namei_zalloc()
{
	return uma_zalloc(namei_zone, M_WAITOK);
}

void
namei_zfree(void *p)
{
	uma_zfree(namei_zone, p);
}

int
namei_follow_link(nameidata *ndp, thread *td)
{
	componentname *cnp = &ndp->ni_cnd;
	char *cp = ndp->ni_pathlen > 1 ? static_cast<char *>(namei_zalloc()) : cnp->cn_pnbuf;
	iovec aiov{cp, MAXPATHLEN};
	uio auio = kernel_uio(&aiov, 0, UIO_READ, td);
	int error = VOP_READLINK(ndp->ni_vp, &auio, cnp->cn_cred);
	u_int linklen = u_int(MAXPATHLEN - auio.uio_resid);
	if (error == 0 && linklen == 0)
		error = ENOENT;
	if (error == 0 && linklen + ndp->ni_pathlen >= MAXPATHLEN)
		error = ENAMETOOLONG;
	if (error != 0) {
		if (ndp->ni_pathlen > 1)
			namei_zfree(cp);
		return error;
	}
	if (ndp->ni_pathlen > 1) {
		bcopy(ndp->ni_next, cp + linklen, ndp->ni_pathlen);
		namei_zfree(cnp->cn_pnbuf);
		cnp->cn_pnbuf = cp;
	} else {
		cnp->cn_pnbuf[linklen] = '\0';
	}
	ndp->ni_pathlen += linklen;
	return 0;
}

int
namei(nameidata *ndp)
{
	componentname *cnp = &ndp->ni_cnd;
	thread *td = cnp->cn_thread;
	cnp->cn_cred = td != nullptr ? td->td_ucred : nullptr;
	if (lookup_shared == 0)
		cnp->cn_flags &= ~LOCKSHARED;
	if ((cnp->cn_flags & HASBUF) == 0)
		cnp->cn_pnbuf = static_cast<char *>(namei_zalloc());
	size_t len = 0;
	int error;
	if (ndp->ni_segflg == UIO_SYSSPACE)
		error = copystr(ndp->ni_dirp, cnp->cn_pnbuf, MAXPATHLEN, &len);
	else
		error = copyinstr(user_ptr<const void>::from_raw(ndp->ni_dirp), cnp->cn_pnbuf,
		    MAXPATHLEN, &len);
	ndp->ni_pathlen = u_int(len);
	if (error == 0 && *cnp->cn_pnbuf == '\0')
		error = ENOENT;
	if (error != 0) {
		free_pnbuf(cnp);
		ndp->ni_vp = nullptr;
		return error;
	}
	if (td != nullptr && KTRPOINT(td, KTR_NAMEI))
		ktrnamei(cnp->cn_pnbuf);
	ndp->ni_loopcnt = 0;
	vnode *dp, *jdir;
	lookup_dirs(td, &dp, &ndp->ni_rootdir, &jdir);
	ndp->ni_topdir = jdir;
	if (dp == nullptr || ndp->ni_rootdir == nullptr) {
		free_pnbuf(cnp);
		ndp->ni_vp = nullptr;
		return ENOENT;
	}
	vref(dp);
	for (;;) {
		cnp->cn_nameptr = cnp->cn_pnbuf;
		if (*cnp->cn_nameptr == '/') {
			vrele(dp);
			while (*cnp->cn_nameptr == '/') {
				cnp->cn_nameptr++;
				ndp->ni_pathlen--;
			}
			dp = ndp->ni_rootdir;
			vref(dp);
		}
		ndp->ni_startdir = dp;
		error = lookup(ndp);
		if (error != 0) {
			free_pnbuf(cnp);
			return error;
		}
		cnp->cn_flags &= ~GIANTHELD;
		if ((cnp->cn_flags & ISSYMLINK) == 0) {
			if ((cnp->cn_flags & (SAVENAME | SAVESTART)) == 0)
				free_pnbuf(cnp);
			else
				cnp->cn_flags |= HASBUF;
			return 0;
		}
		if (ndp->ni_loopcnt++ >= MAXSYMLINKS) {
			error = ELOOP;
			break;
		}
		if ((error = namei_follow_link(ndp, td)) != 0)
			break;
		vput(ndp->ni_vp);
		dp = ndp->ni_dvp;
	}
	free_pnbuf(cnp);
	vput(ndp->ni_vp);
	ndp->ni_vp = nullptr;
	vrele(ndp->ni_dvp);
	return error;
}

int
namei_vnode(thread *td, const char *path, int pathseg, u_long flags, vnode **vpp)
{
	nameidata nd;
	NDINIT(&nd, LOOKUP, flags, pathseg, path, td);
	int error = namei(&nd);
	if (error != 0)
		return error;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	*vpp = nd.ni_vp;
	return 0;
}

int
lookup(nameidata *ndp)
{
	componentname *cnp = &ndp->ni_cnd;
	thread *td = cnp->cn_thread;
	bool wantparent = (cnp->cn_flags & (LOCKPARENT | WANTPARENT)) != 0;
	bool docache = (cnp->cn_flags & NOCACHE) == 0;
	bool rdonly = (cnp->cn_flags & RDONLY) != 0;
	cnp->cn_flags &= ~(ISSYMLINK | GIANTHELD);
	if (cnp->cn_nameiop == DELETE ||
	    (wantparent && cnp->cn_nameiop != CREATE && cnp->cn_nameiop != LOOKUP))
		docache = false;
	ndp->ni_dvp = nullptr;
	cnp->cn_lkflags = lookup_shared ? LK_SHARED : LK_EXCLUSIVE;
	vnode *dp = ndp->ni_startdir;
	ndp->ni_startdir = nullptr;
	(void)vn_lock(dp, cnp->cn_lkflags | LK_RETRY, td);
	int error = 0;
	bool dp_released = false;	// dp already given back on a late failure
	bool after_lookup = false;	// a failure must release ni_dvp too
	for (;;) {
		bool trailing_slash = false;
		cnp->cn_consume = 0;
		char *cp = cnp->cn_nameptr;
		while (*cp != '\0' && *cp != '/')
			cp++;
		cnp->cn_namelen = cp - cnp->cn_nameptr;
		if (cnp->cn_namelen > MAXCOMPONENTLEN) {
			error = ENAMETOOLONG;
			goto bad;
		}
		ndp->ni_pathlen -= u_int(cnp->cn_namelen);
		ndp->ni_next = cp;
		if (*cp == '/' && (cp[1] == '/' || cp[1] == '\0')) {
			while (*cp == '/' && (cp[1] == '/' || cp[1] == '\0')) {
				cp++;
				ndp->ni_pathlen--;
				if (*cp == '\0') {
					trailing_slash = true;
					*ndp->ni_next = '\0';
				}
			}
			ndp->ni_next = cp;
		}
		cnp->cn_flags |= MAKEENTRY;
		if (*cp == '\0' && !docache)
			cnp->cn_flags &= ~MAKEENTRY;
		if (cnp->cn_namelen == 2 && cnp->cn_nameptr[0] == '.' && cnp->cn_nameptr[1] == '.')
			cnp->cn_flags |= ISDOTDOT;
		else
			cnp->cn_flags &= ~ISDOTDOT;
		if (*ndp->ni_next == '\0')
			cnp->cn_flags |= ISLASTCN;
		else
			cnp->cn_flags &= ~ISLASTCN;

		if (cnp->cn_nameptr[0] == '\0') {
			if (dp->v_type != VDIR) {
				error = ENOTDIR;
				goto bad;
			}
			if (cnp->cn_nameiop != LOOKUP) {
				error = EISDIR;
				goto bad;
			}
			if (wantparent) {
				ndp->ni_dvp = dp;
				vref(dp);
			}
			ndp->ni_vp = dp;
			if ((cnp->cn_flags & (LOCKPARENT | LOCKLEAF)) == 0)
				(void)VOP_UNLOCK(dp, 0, td);
			if (cnp->cn_flags & SAVESTART)
				panic("lookup: SAVESTART");
			return 0;
		}

		if (cnp->cn_flags & ISDOTDOT) {
			if ((cnp->cn_flags & ISLASTCN) &&
			    (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME)) {
				error = EINVAL;
				goto bad;
			}
			bool as_dot = false;
			for (;;) {
				if (dp == ndp->ni_rootdir || dp == ndp->ni_topdir || dp == rootvnode) {
					as_dot = true;
					break;
				}
				if ((dp->v_vflag & VV_ROOT) == 0 || (cnp->cn_flags & NOCROSSMOUNT))
					break;
				if (dp->v_iflag & VI_DOOMED) {
					error = EBADF;
					goto bad;
				}
				vnode *tdp = dp;
				dp = dp->v_mount->mnt_vnodecovered;
				vref(dp);
				vput(tdp);
				(void)vn_lock(dp, cnp->cn_lkflags | LK_RETRY, td);
			}
			if (as_dot) {
				ndp->ni_dvp = dp;
				ndp->ni_vp = dp;
				vref(dp);
				goto nextname;
			}
		}

	unionlookup:
		ndp->ni_dvp = dp;
		ndp->ni_vp = nullptr;
		if (VOP_ISLOCKED(dp, td) == int(LK_SHARED) && (cnp->cn_flags & ISLASTCN) &&
		    (cnp->cn_flags & LOCKPARENT))
			(void)vn_lock(dp, LK_UPGRADE | LK_RETRY, td);
		if ((cnp->cn_flags & (ISLASTCN | LOCKSHARED | LOCKLEAF)) == (ISLASTCN | LOCKLEAF))
			cnp->cn_lkflags = LK_EXCLUSIVE;
		error = VOP_LOOKUP(dp, &ndp->ni_vp, cnp);
		if (error != 0) {
			if (error == ENOENT && (dp->v_vflag & VV_ROOT) && dp->v_mount != nullptr &&
			    (dp->v_mount->mnt_flag & MNT_UNION)) {
				vnode *tdp = dp;
				dp = dp->v_mount->mnt_vnodecovered;
				vref(dp);
				vput(tdp);
				(void)vn_lock(dp, cnp->cn_lkflags | LK_RETRY, td);
				goto unionlookup;
			}
			if (error != EJUSTRETURN)
				goto bad;
			if (rdonly) {
				error = EROFS;
				goto bad;
			}
			if (trailing_slash && (cnp->cn_flags & WILLBEDIR) == 0) {
				error = ENOENT;
				goto bad;
			}
			if ((cnp->cn_flags & LOCKPARENT) == 0)
				(void)VOP_UNLOCK(dp, 0, td);
			if (cnp->cn_flags & SAVESTART) {
				ndp->ni_startdir = ndp->ni_dvp;
				vref(ndp->ni_startdir);
			}
			return 0;
		}
		if (cnp->cn_consume > 0) {
			cnp->cn_nameptr += cnp->cn_consume;
			ndp->ni_next += cnp->cn_consume;
			ndp->ni_pathlen -= u_int(cnp->cn_consume);
			cnp->cn_consume = 0;
		}
		dp = ndp->ni_vp;
		after_lookup = true;

		while (dp->v_type == VDIR && dp->v_mountedhere != nullptr &&
		    (cnp->cn_flags & NOCROSSMOUNT) == 0) {
			mount *mp = dp->v_mountedhere;
			if (vfs_busy(mp, 0, nullptr, td) != 0)
				continue;
			vput(dp);
			if (ndp->ni_dvp != dp)
				(void)VOP_UNLOCK(ndp->ni_dvp, 0, td);
			vnode *tdp;
			error = VFS_ROOT(mp, cnp->cn_lkflags, &tdp, td);
			vfs_unbusy(mp, td);
			(void)vn_lock(ndp->ni_dvp, cnp->cn_lkflags | LK_RETRY, td);
			if (error != 0) {
				dp_released = true;
				goto bad2;
			}
			ndp->ni_vp = dp = tdp;
		}

		if (dp->v_type == VLNK &&
		    ((cnp->cn_flags & FOLLOW) || trailing_slash || *ndp->ni_next == '/')) {
			cnp->cn_flags |= ISSYMLINK;
			if (dp->v_iflag & VI_DOOMED) {
				error = EBADF;
				goto bad2;
			}
			if (dp->v_mount != nullptr && (dp->v_mount->mnt_flag & MNT_NOSYMFOLLOW)) {
				error = EACCES;
				goto bad2;
			}
			if (ndp->ni_dvp != ndp->ni_vp)
				(void)VOP_UNLOCK(ndp->ni_dvp, 0, td);
			return 0;
		}
		if (trailing_slash && dp->v_type != VDIR) {
			error = ENOTDIR;
			goto bad2;
		}

	nextname:
		if (*ndp->ni_next == '/') {
			cnp->cn_nameptr = ndp->ni_next;
			while (*cnp->cn_nameptr == '/') {
				cnp->cn_nameptr++;
				ndp->ni_pathlen--;
			}
			release_dvp(ndp->ni_dvp, dp);
			ndp->ni_dvp = nullptr;
			after_lookup = false;
			continue;
		}
		if (rdonly && (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME)) {
			error = EROFS;
			after_lookup = true;
			goto bad2;
		}
		if (cnp->cn_flags & SAVESTART) {
			ndp->ni_startdir = ndp->ni_dvp;
			vref(ndp->ni_startdir);
		}
		if (!wantparent) {
			release_dvp(ndp->ni_dvp, dp);
			ndp->ni_dvp = nullptr;
		} else if ((cnp->cn_flags & LOCKPARENT) == 0 && ndp->ni_dvp != dp) {
			(void)VOP_UNLOCK(ndp->ni_dvp, 0, td);
		}
		if ((cnp->cn_flags & LOCKLEAF) == 0)
			(void)VOP_UNLOCK(dp, 0, td);
		return 0;
	}

bad2:
	if (after_lookup && ndp->ni_dvp != nullptr) {
		release_dvp(ndp->ni_dvp, dp_released ? nullptr : dp);
		ndp->ni_dvp = nullptr;
	}
bad:
	if (!dp_released)
		vput(dp);
	ndp->ni_vp = nullptr;
	return error;
}

int
relookup(vnode *dvp, vnode **vpp, componentname *cnp)
{
	thread *td = cnp->cn_thread;
	bool wantparent = (cnp->cn_flags & (LOCKPARENT | WANTPARENT)) != 0;
	bool rdonly = (cnp->cn_flags & RDONLY) != 0;
	cnp->cn_flags &= ~ISSYMLINK;
	cnp->cn_lkflags = LK_EXCLUSIVE;
	vnode *dp = dvp;
	(void)vn_lock(dp, LK_EXCLUSIVE | LK_RETRY, td);
	int error;
	if (cnp->cn_nameptr[0] == '\0') {
		if (cnp->cn_nameiop != LOOKUP || wantparent) {
			error = EISDIR;
			goto bad;
		}
		if (dp->v_type != VDIR) {
			error = ENOTDIR;
			goto bad;
		}
		if ((cnp->cn_flags & LOCKLEAF) == 0)
			(void)VOP_UNLOCK(dp, 0, td);
		*vpp = dp;
		if (cnp->cn_flags & SAVESTART)
			panic("lookup: SAVESTART");
		return 0;
	}
	if (cnp->cn_flags & ISDOTDOT)
		panic("relookup: lookup on dot-dot");
	if ((error = VOP_LOOKUP(dp, vpp, cnp)) != 0) {
		if (error != EJUSTRETURN)
			goto bad;
		if (rdonly) {
			error = EROFS;
			goto bad;
		}
		if (cnp->cn_flags & SAVESTART)
			vref(dvp);
		if ((cnp->cn_flags & LOCKPARENT) == 0)
			(void)VOP_UNLOCK(dp, 0, td);
		return 0;
	}
	dp = *vpp;
	if (rdonly && (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME)) {
		if (dvp == dp)
			vrele(dvp);
		else
			vput(dvp);
		error = EROFS;
		goto bad;
	}
	if ((cnp->cn_flags & LOCKPARENT) == 0 && dvp != dp) {
		if (wantparent)
			(void)VOP_UNLOCK(dvp, 0, td);
		else
			vput(dvp);
	} else if (!wantparent) {
		vrele(dvp);
	}
	if (cnp->cn_flags & SAVESTART)
		vref(dvp);
	if ((cnp->cn_flags & LOCKLEAF) == 0)
		(void)VOP_UNLOCK(dp, 0, td);
	return 0;
bad:
	vput(dp);
	*vpp = nullptr;
	return error;
}

void
NDFREE(nameidata *ndp, u_int flags)
{
	componentname *cnp = &ndp->ni_cnd;
	if ((flags & NDF_NO_FREE_PNBUF) == 0 && (cnp->cn_flags & HASBUF)) {
		namei_zfree(cnp->cn_pnbuf);
		cnp->cn_flags &= ~HASBUF;
	}
	bool unlock_vp = (flags & NDF_NO_VP_UNLOCK) == 0 && (cnp->cn_flags & LOCKLEAF) &&
	    ndp->ni_vp != nullptr;
	// A parent that is the leaf itself (a final ".", or ".." at a root)
	// holds one lock, the leaf's: decide before the leaf is cleared.
	bool unlock_dvp = (flags & NDF_NO_DVP_UNLOCK) == 0 && (cnp->cn_flags & LOCKPARENT) &&
	    ndp->ni_dvp != ndp->ni_vp;
	if ((flags & NDF_NO_VP_RELE) == 0 && ndp->ni_vp != nullptr) {
		if (unlock_vp)
			vput(ndp->ni_vp);
		else
			vrele(ndp->ni_vp);
		ndp->ni_vp = nullptr;
	} else if (unlock_vp) {
		(void)VOP_UNLOCK(ndp->ni_vp, 0, cnp->cn_thread);
	}
	if ((flags & NDF_NO_DVP_RELE) == 0 && (cnp->cn_flags & (LOCKPARENT | WANTPARENT)) &&
	    ndp->ni_dvp != nullptr) {
		if (unlock_dvp)
			vput(ndp->ni_dvp);
		else
			vrele(ndp->ni_dvp);
		ndp->ni_dvp = nullptr;
	} else if (unlock_dvp && ndp->ni_dvp != nullptr) {
		(void)VOP_UNLOCK(ndp->ni_dvp, 0, cnp->cn_thread);
	}
	if ((flags & NDF_NO_STARTDIR_RELE) == 0 && (cnp->cn_flags & SAVESTART) &&
	    ndp->ni_startdir != nullptr) {
		vrele(ndp->ni_startdir);
		ndp->ni_startdir = nullptr;
	}
}

int
kern_alternate_path(thread *td, const char *prefix, const char *path, int pathseg,
    char **pathbuf, int create)
{
	auto *buf = static_cast<char *>(malloc(MAXPATHLEN, M_TEMP, M_WAITOK));
	*pathbuf = buf;
	size_t len;
	if (copystr(prefix, buf, MAXPATHLEN, &len) != 0 || len >= MAXPATHLEN) {
		*pathbuf = nullptr;
		free(buf, M_TEMP);
		return EINVAL;
	}
	len--;	// the prefix without its NUL
	char *ptr = buf + len;
	int error;
	if (pathseg == UIO_SYSSPACE)
		error = copystr(path, ptr, MAXPATHLEN - len, nullptr);
	else
		error = copyinstr(user_ptr<const void>::from_raw(path), ptr, MAXPATHLEN - len,
		    nullptr);
	if (error != 0) {
		*pathbuf = nullptr;
		free(buf, M_TEMP);
		return error;
	}
	if (*ptr != '/') {
		error = EINVAL;
		goto keeporig;
	}
	{
		nameidata nd, ndroot;
		if (create) {
			char *cp = buf + strlen(buf);
			while (cp > ptr && *cp != '/')
				cp--;
			*cp = '\0';
			NDINIT(&nd, LOOKUP, FOLLOW | MPSAFE, UIO_SYSSPACE, buf, td);
			error = namei(&nd);
			*cp = '/';
			if (error != 0)
				goto keeporig;
		} else {
			NDINIT(&nd, LOOKUP, FOLLOW | MPSAFE, UIO_SYSSPACE, buf, td);
			error = namei(&nd);
			if (error != 0)
				goto keeporig;
			NDINIT(&ndroot, LOOKUP, FOLLOW | MPSAFE, UIO_SYSSPACE, prefix, td);
			error = namei(&ndroot);
			if (error == 0) {
				if (nd.ni_vp == ndroot.ni_vp)
					error = ENOENT;
				NDFREE(&ndroot, NDF_ONLY_PNBUF);
				vrele(ndroot.ni_vp);
			}
		}
		NDFREE(&nd, NDF_ONLY_PNBUF);
		vrele(nd.ni_vp);
	}
keeporig:
	if (error != 0)
		bcopy(ptr, buf, strlen(ptr) + 1);
	return error;
}

} // namespace kernel
