// The procedures that make a name: CREATE (with its exclusive mode),
// MKNOD, MKDIR and SYMLINK; and the directory-attribute rule they share
// with the removing procedures.

#include "nfs/nfs_types.h"
#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsserver/nfs_srvsubs.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode_if.h"

namespace kernel {

// A non-zero return makes the reply mark the attributes absent. dirp must be referenced but not
// locked by this thread, since the vn_lock here would then wait for itself.
int
nfsrv_dirattr(vnode *dirp, vattr *va, ucred *cred, thread *td)
{
	if (dirp == nullptr)
		return 1;
	nfsrv_enter_fs();
	(void)vn_lock(dirp, LK_EXCLUSIVE | LK_RETRY, td);
	int ret = VOP_GETATTR(dirp, va, cred, td);
	(void)VOP_UNLOCK(dirp, 0, td);
	nfsrv_leave_fs();
	return ret;
}

void
nfsrv_ndinit(nameidata *nd_l, u_long op, u_long flags, ucred *cred, thread *td)
{
	*nd_l = nameidata{};
	nd_l->ni_cnd.cn_nameiop = op;
	nd_l->ni_cnd.cn_flags = flags;
	nd_l->ni_cnd.cn_cred = cred;
	nd_l->ni_cnd.cn_thread = td;
}

// Call this with no vnode locked, because it may sleep until a suspension of the file system ends.
// A zero return must be matched by nfsrv_endwrite; on ESTALE *mpp is null, which nfsrv_endwrite
// accepts.
int
nfsrv_startwrite(const nfsfh *fh, mount **mpp)
{
	*mpp = vfs_getvfs(const_cast<fsid_t *>(&fh->fh_generic.fh_fsid));
	if (*mpp == nullptr)
		return ESTALE;
	nfsrv_enter_fs();
	(void)vn_start_write(nullptr, mpp, V_WAIT);
	nfsrv_leave_fs();
	return 0;
}

void
nfsrv_endwrite(mount *mp)
{
	if (mp == nullptr)
		return;
	nfsrv_enter_fs();
	vn_finished_write(mp);
	nfsrv_leave_fs();
}

namespace {

// Looks the name of a lookup up again from its kept start directory, as
// a plain lookup with the leaf locked; the parent and the made vnode are
// released first. On success the result is the lookup's leaf.
int
relookup_made(nameidata *nd_l, vnode *made, ucred *cred, thread *td)
{
	if (made != nullptr)
		vput(made);
	// Cleared so that a failed second lookup leaves no vnode for NDFREE to release again.
	nd_l->ni_vp = nullptr;
	// lookup locks the start directory itself; a parent still locked here, which may be the same
	// vnode, would block it.
	if (nd_l->ni_dvp != nullptr) {
		vput(nd_l->ni_dvp);
		nd_l->ni_dvp = nullptr;
	}
	// The copied component name still points at the name buffer that SAVESTART kept, so the
	// caller's lookup needs that flag.
	nameidata again{};
	again.ni_cnd = nd_l->ni_cnd;
	again.ni_cnd.cn_nameiop = LOOKUP;
	again.ni_cnd.cn_flags = LOCKLEAF;
	again.ni_cnd.cn_cred = cred;
	again.ni_cnd.cn_thread = td;
	again.ni_segflg = UIO_SYSSPACE;
	again.ni_startdir = nd_l->ni_startdir;
	// lookup consumes a reference on its start directory; the first lookup's own reference stays
	// for free_lookup.
	vref(again.ni_startdir);
	again.ni_pathlen = u_int(strlen(again.ni_cnd.cn_nameptr) + 1);
	int error = lookup(&again);
	if (error == 0 && (again.ni_cnd.cn_flags & ISSYMLINK)) {
		vput(again.ni_vp);
		error = EINVAL;
	}
	if (error == 0)
		nd_l->ni_vp = again.ni_vp;
	// NDFREE goes by these flags: the parent is gone, and a found leaf is locked and needs vput.
	nd_l->ni_cnd.cn_flags = (nd_l->ni_cnd.cn_flags & ~LOCKPARENT) | LOCKLEAF;
	return error;
}

// The reply of CREATE, MKNOD and MKDIR.
void
reply_made(nfsrv_desc *nd, mbuf **mrq, int error, const nfsfh *fh, const vattr *va,
    int dirfor_ret, const vattr *dirfor, int diraft_ret, const vattr *diraft)
{
	mbuf *mb;
	caddr_t bpos;
	const bool v3 = nd_v3(nd);
	*mrq = nfs_rephead(v3 ? NFSX_SRVFH + 8 + NFSX_POSTOPATTR_V3 + NFSX_V3WCCDATA :
	    NFSX_V2FH + NFSX_V2FATTR, nd, error, &mb, &bpos);
	if (v3) {
		// fh and va are read only on success, which lets failing callers pass null. The
		// directory's attributes go out either way in version 3.
		if (error == 0) {
			nfsm_srvpostop_fh_xx(fh, &mb, &bpos);
			nfsm_srvpostopattr(nd, 0, va, &mb, &bpos);
		}
		nfsm_srvwcc(nd, dirfor_ret, dirfor, diraft_ret, diraft, &mb, &bpos);
	} else if (error == 0) {
		nfsm_srvfhtom_xx(fh, false, &mb, &bpos);
		nfsm_srvfattr(nd, va, nfsm_build_xx(NFSX_V2FATTR, &mb, &bpos));
	}
}

void
free_lookup(nameidata *nd_l)
{
	nfsrv_enter_fs();
	NDFREE(nd_l, 0);
	nfsrv_leave_fs();
}

// What the making procedures share: the arguments' place, the directory's
// handle, the write on its file system, the lookup of the new name and the
// directory's attributes before and after.
struct make_call {
	nfsrv_desc *nd;
	thread *td;
	const bool v3;
	// Read position in the request. begin moves it past the name, and the procedures bind
	// references to it to read on from there.
	mbuf *md;
	caddr_t dpos;
	nfsfh dfh;
	vattr dirfor, diraft;
	// 1 means not fetched, and the reply then marks those attributes absent.
	int dirfor_ret = 1, diraft_ret = 1;
	vnode *dirp = nullptr;
	mount *mp = nullptr;
	nameidata nd_l;
	nfsfh fh;	// the made file's handle and attributes
	vattr rva;

	make_call(nfsrv_desc *d, thread *t, u_long flags)
	    : nd(d), td(t), v3(nd_v3(d)), md(d->nd_pos_mbuf), dpos(d->nd_pos)
	{
		// nd_l keeps a pointer to the descriptor's credential, so nd must outlive this object.
		nfsrv_ndinit(&nd_l, CREATE, flags, &nd->nd_cred, td);
	}

	// Reads the directory's handle and the name and looks the name up,
	// within a write of the directory's file system. False: the procedure
	// returns *ret (a bad argument, or a stale handle answered). True:
	// *error is the lookup's; version 2 keeps no directory.
	bool begin(nfsrv_sock *slp, mbuf **mrq, int *ret, int *error)
	{
		int len;
		if ((*error = nfsm_srvmtofh_xx(&dfh, nd, &md, &dpos)) != 0) {
			*ret = nfsrv_badarg(nd, mrq, *error);
			return false;
		}
		// Started before the lookup locks a vnode, and so before the name's length is read; a bad
		// length must therefore end the write itself.
		if (nfsrv_startwrite(&dfh, &mp) != 0) {
			nfsrv_reqfree(nd);
			reply_made(nd, mrq, ESTALE, nullptr, nullptr, 1, nullptr, 1, nullptr);
			*ret = 0;
			return false;
		}
		if ((*error = nfsm_srvnamesiz_xx(&len, NFS_MAXNAMLEN, &md, &dpos)) != 0) {
			nfsrv_endwrite(mp);
			*ret = nfsrv_badarg(nd, mrq, *error);
			return false;
		}
		*error = nfs_namei(&nd_l, &dfh, len, slp, nd->nd_addr, &md, &dpos, &dirp, v3,
		    &dirfor, &dirfor_ret, td, 0);
		// Version 2 replies carry no directory attributes, so the reference goes at once. The null
		// then keeps the later steps from using or releasing it again.
		if (dirp != nullptr && !v3) {
			nfsrv_vrele(dirp, false);
			dirp = nullptr;
		}
		// A lookup error is not a false return: start answers it, while SYMLINK takes it to its
		// own exit.
		return true;
	}

	// begin, a lookup refused answered.
	bool start(nfsrv_sock *slp, mbuf **mrq, int *ret)
	{
		int error;
		if (!begin(slp, mrq, ret, &error))
			return false;
		if (error != 0) {
			*ret = refuse(mrq, error);
			return false;
		}
		return true;
	}

	// A lookup refused, answered.
	int refuse(mbuf **mrq, int error)
	{
		nfsrv_reqfree(nd);
		// The attributes before may have been fetched even though the lookup failed; those after
		// are absent, as nothing changed.
		reply_made(nd, mrq, error, nullptr, nullptr, dirfor_ret, &dirfor, 1, nullptr);
		if (dirp != nullptr)
			nfsrv_vrele(dirp, false);
		nfsrv_endwrite(mp);
		return 0;
	}

	// Lets the lookup, the directory and the write go.
	void release()
	{
		free_lookup(&nd_l);
		if (dirp != nullptr)
			nfsrv_vrele(dirp, false);
		nfsrv_endwrite(mp);
	}

	// Arguments cut short after the lookup.
	int drop()
	{
		release();
		return nfsrv_short(nd);
	}

	// The lookup let go and the directory's attributes after, the
	// directory released.
	void finish_dir()
	{
		// The lookup goes first: it may hold the same directory locked, and nfsrv_dirattr would
		// then wait for its own thread's lock.
		free_lookup(&nd_l);
		if (dirp != nullptr) {
			diraft_ret = nfsrv_dirattr(dirp, &diraft, &nd->nd_cred, td);
			nfsrv_vrele(dirp, false);
		}
	}

	// The reply of CREATE, MKNOD and MKDIR; the write ends.
	int reply(mbuf **mrq, int error)
	{
		finish_dir();
		reply_made(nd, mrq, error, &fh, &rva, dirfor_ret, &dirfor, diraft_ret, &diraft);
		nfsrv_endwrite(mp);
		return 0;
	}
};

} // namespace

int
nfsrv_create(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	// SAVESTART keeps the name and start directory for relookup_made, and LOCKLEAF keeps an
	// existing file locked for the access check and size change.
	make_call c(nd, td, LOCKPARENT | LOCKLEAF | SAVESTART);
	mbuf *&md = c.md;
	caddr_t &dpos = c.dpos;
	const bool v3 = c.v3;
	nameidata &nd_l = c.nd_l;
	vattr va = va_null;
	int ret, error = 0;
	uint8_t cverf[NFSX_V3CREATEVERF] = {};
	bool exclusive = false;
	uint32_t rdev = 0;
	if (!c.start(slp, mrq, &ret))
		return ret;
	uint32_t *tl;
	if (v3) {
		if ((tl = nfsm_srvwords(1, &md, &dpos)) == nullptr)
			return c.drop();
		switch (fxdr_unsigned(tl)) {
		case NFSV3CREATE_GUARDED:
			// An existing name ends a guarded create before its attributes are read; otherwise it
			// goes on as an unchecked one.
			if (nd_l.ni_vp != nullptr) {
				error = EEXIST;
				break;
			}
			[[fallthrough]];
		case NFSV3CREATE_UNCHECKED:
			if (nfsm_srvsattr_xx(&va, &md, &dpos) != 0)
				return c.drop();
			// A size past every file offset is refused.
			if (va.va_size != uint64_t(VNOVAL) && !nfsrv_range_ok(va.va_size, 0))
				error = EINVAL;
			break;
		case NFSV3CREATE_EXCLUSIVE:
			if ((tl = nfsm_srvwords(2, &md, &dpos)) == nullptr)
				return c.drop();
			bcopy(tl, cverf, sizeof cverf);
			exclusive = true;
			break;
		default:
			break;
		}
		va.va_type = VREG;
	} else {
		uint32_t *sp = nfsm_srvwords(NFSX_V2SATTR / NFSX_UNSIGNED, &md, &dpos);
		if (sp == nullptr)
			return c.drop();
		uint32_t mode = fxdr_unsigned(sp);
		// Version 2 has no type argument, so the mode's top bits give it. Mode 0100644 yields VREG
		// and 0644; no type bits also mean VREG.
		va.va_type = iftovt(mode & 0xf000);
		if (va.va_type == VNON)
			va.va_type = VREG;
		va.va_mode = uint16_t(mode & 0xfff);
		uint32_t sz = fxdr_unsigned(sp + 3);
		switch (va.va_type) {
		case VREG:
			// Unsigned on the wire, as every size.
			if (sz != 0xffffffffu)
				va.va_size = sz;
			break;
		case VCHR:
		case VBLK:
		case VFIFO:
			rdev = sz;
			break;
		default:
			break;
		}
	}
	nfsrv_reqfree(nd);
	vnode *vp = nullptr;
	if (error == 0) {
		nfsrv_enter_fs();
		if (nd_l.ni_vp == nullptr) {
			// A mode not given becomes 0; left as VNOVAL, it would be taken for permission bits.
			// An exclusive create of a new file comes this way, as it carries no attributes.
			if (va.va_mode == uint16_t(VNOVAL))
				va.va_mode = 0;
			if (va.va_type == VREG || va.va_type == VSOCK) {
				error = VOP_CREATE(nd_l.ni_dvp, &nd_l.ni_vp, &nd_l.ni_cnd, &va);
				if (error == 0 && exclusive) {
					vattr xva = va_null;
					// The verifier is kept in the access time, where the check before the reply
					// finds it. A retry with the same bytes matches; different bytes give EEXIST.
					bcopy(cverf, &xva.va_atime, sizeof cverf);
					error = VOP_SETATTR(nd_l.ni_vp, &xva, &nd->nd_cred, td);
				}
			} else if (va.va_type == VCHR || va.va_type == VBLK ||
			    va.va_type == VFIFO) {
				// Version 2 clients ask for a FIFO as a character device numbered all ones. Turned
				// into VFIFO here, it also skips the superuser check that devices need.
				if (va.va_type == VCHR && rdev == 0xffffffffu)
					va.va_type = VFIFO;
				if (va.va_type != VFIFO &&
				    (error = suser_cred(&nd->nd_cred, 0)) != 0) {
					// refused
				} else {
					va.va_rdev = dev_t(rdev);
					vnode *made = nullptr;
					error = VOP_MKNOD(nd_l.ni_dvp, &made, &nd_l.ni_cnd, &va);
					if (error == 0)
						error = relookup_made(&nd_l, made, &nd->nd_cred, td);
				}
			} else {
				error = ENXIO;
			}
		} else if (va.va_size != uint64_t(VNOVAL)) {
			int rdonly = (nd_l.ni_cnd.cn_flags & RDONLY) ? 1 : 0;
			error = nfsrv_access_withgiant(nd_l.ni_vp, VWRITE, &nd->nd_cred, rdonly,
			    td, 0);
			if (error == 0) {
				// Only the size touches an existing file. A request with size 0 and mode 0600
				// truncates it and leaves its mode alone.
				uint64_t size = va.va_size;
				va = va_null;
				va.va_size = size;
				error = VOP_SETATTR(nd_l.ni_vp, &va, &nd->nd_cred, td);
			}
		} else {
			exclusive = exclusive && true;
		}
		vp = nd_l.ni_vp;
		if (error == 0 && vp != nullptr) {
			// Both are taken while the leaf is still locked; c.reply releases it and then sends
			// these copies.
			error = nfsrv_vptofh(vp, &c.fh);
			if (error == 0)
				error = VOP_GETATTR(vp, &c.rva, &nd->nd_cred, td);
		}
		nfsrv_leave_fs();
	}
	// A retransmitted exclusive create finds its own file by the verifier.
	if (v3 && exclusive && error == 0 && bcmp(cverf, &c.rva.va_atime, sizeof cverf) != 0)
		error = EEXIST;
	return c.reply(mrq, error);
}

int
nfsrv_mknod(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	if (!nd_v3(nd))
		panic("nfsrv_mknod: v3 proc called on a v2 connection");
	make_call c(nd, td, LOCKPARENT | LOCKLEAF | SAVESTART);
	mbuf *&md = c.md;
	caddr_t &dpos = c.dpos;
	nameidata &nd_l = c.nd_l;
	vattr va = va_null;
	int ret, error = 0;
	if (!c.start(slp, mrq, &ret))
		return ret;
	uint32_t *tl = nfsm_srvwords(1, &md, &dpos);
	if (tl == nullptr)
		return c.drop();
	vtype vtyp = nv3tov_type[fxdr_unsigned(tl) & 7];
	uint32_t major = 0, minor = 0;
	if (vtyp != VCHR && vtyp != VBLK && vtyp != VSOCK && vtyp != VFIFO) {
		error = NFSERR_BADTYPE;
	} else {
		if (nfsm_srvsattr_xx(&va, &md, &dpos) != 0)
			return c.drop();
		if (vtyp == VCHR || vtyp == VBLK) {
			if ((tl = nfsm_srvwords(2, &md, &dpos)) == nullptr)
				return c.drop();
			major = fxdr_unsigned(tl);
			minor = fxdr_unsigned(tl + 1);
		}
	}
	nfsrv_reqfree(nd);
	if (error == 0 && nd_l.ni_vp != nullptr)
		error = EEXIST;
	if (error == 0) {
		va.va_type = vtyp;
		if (va.va_mode == uint16_t(VNOVAL))
			va.va_mode = 0;
		nfsrv_enter_fs();
		// VOP_CREATE returns the new vnode locked in ni_vp, so a socket needs no second lookup as
		// the VOP_MKNOD types do.
		if (vtyp == VSOCK) {
			error = VOP_CREATE(nd_l.ni_dvp, &nd_l.ni_vp, &nd_l.ni_cnd, &va);
		} else {
			if (vtyp != VFIFO)
				error = suser_cred(&nd->nd_cred, 0);
			if (error == 0) {
				// Major 4 and minor 65 give 1089; a FIFO has 0 for both.
				va.va_rdev = dev_t((major << 8) | minor);
				vnode *made = nullptr;
				error = VOP_MKNOD(nd_l.ni_dvp, &made, &nd_l.ni_cnd, &va);
				if (error == 0)
					error = relookup_made(&nd_l, made, td->td_ucred, td);
			}
		}
		if (error == 0 && nd_l.ni_vp != nullptr) {
			error = nfsrv_vptofh(nd_l.ni_vp, &c.fh);
			if (error == 0)
				error = VOP_GETATTR(nd_l.ni_vp, &c.rva, &nd->nd_cred, td);
		}
		nfsrv_leave_fs();
	}
	return c.reply(mrq, error);
}

int
nfsrv_mkdir(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	// No SAVESTART here: VOP_MKDIR hands back the new vnode, so the name is not looked up again.
	make_call c(nd, td, LOCKPARENT);
	nameidata &nd_l = c.nd_l;
	vattr va = va_null;
	int ret, error = 0;
	if (!c.start(slp, mrq, &ret))
		return ret;
	if (c.v3) {
		if (nfsm_srvsattr_xx(&va, &c.md, &c.dpos) != 0)
			return c.drop();
	} else {
		uint32_t *tl = nfsm_srvwords(1, &c.md, &c.dpos);
		if (tl == nullptr)
			return c.drop();
		va.va_mode = uint16_t(fxdr_unsigned(tl) & 07777);
	}
	nfsrv_reqfree(nd);
	va.va_type = VDIR;
	if (nd_l.ni_vp != nullptr) {
		error = EEXIST;
	} else {
		if (va.va_mode == uint16_t(VNOVAL))
			va.va_mode = 0;
		nfsrv_enter_fs();
		vnode *vp = nullptr;
		error = VOP_MKDIR(nd_l.ni_dvp, &vp, &nd_l.ni_cnd, &va);
		if (error == 0) {
			error = nfsrv_vptofh(vp, &c.fh);
			if (error == 0)
				error = VOP_GETATTR(vp, &c.rva, &nd->nd_cred, td);
			// vp is held here and not in nd_l, so c.reply would not release it.
			vput(vp);
		}
		nfsrv_leave_fs();
	}
	return c.reply(mrq, error);
}

int
nfsrv_symlink(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	make_call c(nd, td, LOCKPARENT | SAVESTART);
	mbuf *&md = c.md, *mb;
	caddr_t &dpos = c.dpos, bpos;
	const bool v3 = c.v3;
	nameidata &nd_l = c.nd_l;
	vattr va = va_null;
	int ret, len2, error;
	char *pathcp = nullptr;
	if (!c.begin(slp, mrq, &ret, &error))
		return ret;
	if (error != 0) {
		nfsrv_reqfree(nd);
		goto out;
	}
	if (v3 && nfsm_srvsattr_xx(&va, &md, &dpos) != 0)
		goto drop;
	if ((error = nfsm_srvnamesiz_xx(&len2, NFS_MAXPATHLEN, &md, &dpos)) != 0) {
		c.release();
		return nfsrv_badarg(nd, mrq, error);
	}
	{
		// M_WAITOK may sleep, which is not allowed with a mutex held. The extra byte is for the
		// closing zero.
		mtx_unlock(&nfsd_mtx);
		pathcp = static_cast<char *>(malloc(size_t(len2) + 1, M_TEMP, M_WAITOK));
		mtx_lock(&nfsd_mtx);
		// iv and io live in this block so that the earlier goto out does not jump over their
		// initializers, which C++ forbids.
		iovec iv{pathcp, size_t(len2)};
		uio io = kernel_uio(&iv, 0, UIO_READ, nullptr);
		if (nfsm_mbuftouio(&md, &io, len2, &dpos) != 0 || io.uio_resid != 0)
			goto drop;
		pathcp[len2] = '\0';
	}
	if (!v3) {
		// Version 2 puts the attributes after the path, version 3 before it.
		uint32_t *sp = nfsm_srvwords(NFSX_V2SATTR / NFSX_UNSIGNED, &md, &dpos);
		if (sp == nullptr)
			goto drop;
		va.va_mode = uint16_t(fxdr_unsigned(sp) & 07777);
	}
	nfsrv_reqfree(nd);
	if (nd_l.ni_vp != nullptr) {
		error = EEXIST;
	} else {
		if (va.va_mode == uint16_t(VNOVAL))
			va.va_mode = 0;
		nfsrv_enter_fs();
		vnode *vp = nullptr;
		error = VOP_SYMLINK(nd_l.ni_dvp, &vp, &nd_l.ni_cnd, &va, pathcp);
		// A version 2 reply is a bare status, so the link needs no handle or attributes.
		if (error == 0 && !v3) {
			vput(vp);
		} else if (error == 0) {
			// Find the link again for its handle and attributes.
			error = relookup_made(&nd_l, vp, &nd->nd_cred, td);
			if (error == 0) {
				error = nfsrv_vptofh(nd_l.ni_vp, &c.fh);
				if (error == 0)
					error = VOP_GETATTR(nd_l.ni_vp, &c.rva, &nd->nd_cred, td);
			}
		}
		nfsrv_leave_fs();
	}
out:
	if (pathcp != nullptr) {
		mtx_unlock(&nfsd_mtx);
		free(pathcp, M_TEMP);
		mtx_lock(&nfsd_mtx);
	}
	// This fetches the directory's attributes after the attempt, so it must run before nfsm_srvwcc
	// uses diraft.
	c.finish_dir();
	*mrq = nfs_rephead(NFSX_SRVFH + 8 + NFSX_POSTOPATTR_V3 + NFSX_V3WCCDATA, nd, error, &mb,
	    &bpos);
	if (v3) {
		if (error == 0) {
			nfsm_srvpostop_fh_xx(&c.fh, &mb, &bpos);
			nfsm_srvpostopattr(nd, 0, &c.rva, &mb, &bpos);
		}
		nfsm_srvwcc(nd, c.dirfor_ret, &c.dirfor, c.diraft_ret, &c.diraft, &mb, &bpos);
	}
	nfsrv_endwrite(c.mp);
	return 0;
drop:
	if (pathcp != nullptr)
		free(pathcp, M_TEMP);
	return c.drop();
}

} // namespace kernel
