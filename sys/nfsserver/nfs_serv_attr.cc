// The server procedures on attributes and on the exported file system:
// NULL, the no-op, GETATTR, SETATTR, ACCESS, FSSTAT, FSINFO, PATHCONF.

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsserver/nfs_srvsubs.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "sys/vnode_if.h"

namespace kernel {

namespace {

// RFC 1813 ACCESS bits.
enum : uint32_t { ACCESS3_READ = 0x01, ACCESS3_LOOKUP = 0x02, ACCESS3_MODIFY = 0x04,
	ACCESS3_EXTEND = 0x08, ACCESS3_DELETE = 0x10, ACCESS3_EXECUTE = 0x20 };

// A version 3 failure that carries post-operation attributes marked absent.
int
reply_status_noattr(nfsrv_desc *nd, mbuf **mrq, int error, int siz)
{
	mbuf *mb;
	caddr_t bpos;
	*mrq = nfs_rephead(siz, nd, error, &mb, &bpos);
	if (nd_v3(nd))
		nfsm_srvpostopattr(nd, 1, nullptr, &mb, &bpos);
	return 0;
}

// The start of ACCESS, FSSTAT, FSINFO and PATHCONF: the file's handle and
// what args reads after it, then the file, locked; the request is freed.
// False: the procedure returns *ret (a bad or short argument, or the
// file's error answered without attributes). A procedure of version 3
// alone names itself as v3_proc.
template <typename Args>
bool
open_file(nfsrv_desc *nd, nfsrv_sock *slp, mbuf **mrq, const char *v3_proc, vnode **vp,
    int *rdonly, int *ret, Args args)
{
	if (v3_proc != nullptr && !nd_v3(nd))
		panic("%s: v3 proc called on a v2 connection", v3_proc);
	mbuf *md = nd->nd_pos_mbuf;
	caddr_t dpos = nd->nd_pos;
	nfsfh fh;
	if (int error = nfsm_srvmtofh_xx(&fh, nd, &md, &dpos); error != 0) {
		*ret = nfsrv_badarg(nd, mrq, error);
		return false;
	}
	// args continues from the end of the handle and must copy what it needs: the request, and any
	// pointer into it, is gone a few lines below.
	if (!args(&md, &dpos)) {
		*ret = nfsrv_short(nd);
		return false;
	}
	int error = nfsrv_fhtovp(&fh, 1, vp, &nd->nd_cred, slp, nd->nd_addr, rdonly, 1);
	nfsrv_reqfree(nd);
	if (error != 0) {
		*ret = reply_status_noattr(nd, mrq, error, NFSX_UNSIGNED);
		return false;
	}
	// The caller now owns the locked vnode, which the procedures below release through
	// attrs_after.
	return true;
}

bool
no_more_args(mbuf **, caddr_t *)
{
	return true;
}

// The file's attributes once the work is done; the file is let go.
int
attrs_after(nfsrv_desc *nd, vnode *vp, vattr *va, thread *td)
{
	// The caller must be inside nfsrv_enter_fs, since this leaves that section. vput drops lock
	// and reference, so vp is dead afterwards, and only a zero return means va was filled.
	int getret = VOP_GETATTR(vp, va, &nd->nd_cred, td);
	vput(vp);
	nfsrv_leave_fs();
	return getret;
}

} // namespace

int
nfsrv_null(nfsrv_desc *nd, nfsrv_sock *, thread *, mbuf **mrq)
{
	nfsrv_reqfree(nd);
	mbuf *mb;
	caddr_t bpos;
	*mrq = nfs_rephead(0, nd, NFSERR_RETVOID, &mb, &bpos);
	return NFSERR_RETVOID;
}

int
nfsrv_noop(nfsrv_desc *nd, nfsrv_sock *, thread *, mbuf **mrq)
{
	// A status already on the descriptor wins; a zero one becomes procedure unavailable.
	int error = nd->nd_status != 0 ? nd->nd_status : EPROCUNAVAIL_;
	nfsrv_reqfree(nd);
	mbuf *mb;
	caddr_t bpos;
	*mrq = nfs_rephead(0, nd, error, &mb, &bpos);
	return 0;
}

int
nfsrv_getattr(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	mbuf *md = nd->nd_pos_mbuf, *mb;
	caddr_t dpos = nd->nd_pos, bpos;
	nfsfh fh;
	// open_file does not fit here: its failure reply marks absent attributes in version 3, while a
	// failed GETATTR answers with a bare status.
	if (int error = nfsm_srvmtofh_xx(&fh, nd, &md, &dpos); error != 0)
		return nfsrv_badarg(nd, mrq, error);
	vnode *vp;
	int rdonly;
	int error = nfsrv_fhtovp(&fh, 1, &vp, &nd->nd_cred, slp, nd->nd_addr, &rdonly, 1);
	nfsrv_reqfree(nd);
	if (error != 0) {
		*mrq = nfs_rephead(0, nd, error, &mb, &bpos);
		return 0;
	}
	vattr va;
	nfsrv_enter_fs();
	error = VOP_GETATTR(vp, &va, &nd->nd_cred, td);
	vput(vp);
	nfsrv_leave_fs();
	*mrq = nfs_rephead(nd_v3(nd) ? NFSX_V3FATTR : NFSX_V2FATTR, nd, error, &mb, &bpos);
	if (error != 0)
		return 0;
	nfsm_srvfattr(nd, &va, nfsm_build_xx(nd_v3(nd) ? NFSX_V3FATTR : NFSX_V2FATTR, &mb, &bpos));
	return 0;
}

int
nfsrv_setattr(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	mbuf *md = nd->nd_pos_mbuf, *mb;
	caddr_t dpos = nd->nd_pos, bpos;
	const bool v3 = nd_v3(nd);
	// Non-zero means not fetched, so an exit before the VOP_GETATTR calls sends both sets of
	// attributes as absent.
	int preat_ret = 1, postat_ret = 1;
	vattr va, preat;
	vnode *vp = nullptr;
	mount *mp = nullptr;
	bool guard = false;
	timespec guardtime{};
	int error;
	nfsfh fh;
	if ((error = nfsm_srvmtofh_xx(&fh, nd, &md, &dpos)) != 0)
		return nfsrv_badarg(nd, mrq, error);
	// The write starts before the vnode is looked up, because sleeping in vn_start_write with a
	// vnode locked could deadlock against a file system being suspended. From then on each exit
	// must pass vn_finished_write.
	if ((mp = vfs_getvfs(&fh.fh_generic.fh_fsid)) == nullptr) {
		error = ESTALE;
		nfsrv_reqfree(nd);
		goto out;
	}
	nfsrv_enter_fs();
	(void)vn_start_write(nullptr, &mp, V_WAIT);
	nfsrv_leave_fs();
	va = va_null;
	if (v3) {
		if (nfsm_srvsattr_xx(&va, &md, &dpos) != 0)
			goto short_req;
		uint32_t *tl = nfsm_srvwords(1, &md, &dpos);
		if (tl == nullptr)
			goto short_req;
		guard = fxdr_unsigned(tl) != 0;
		if (guard) {
			if ((tl = nfsm_srvwords(2, &md, &dpos)) == nullptr)
				goto short_req;
			guardtime = { int32_t(fxdr_unsigned(tl)), int32_t(fxdr_unsigned(tl + 1)) };
		}
	} else {
		uint32_t *sp = nfsm_srvwords(NFSX_V2SATTR / NFSX_UNSIGNED, &md, &dpos);
		if (sp == nullptr)
			goto short_req;
		uint32_t mode = fxdr_unsigned(sp);
		// Testing 16 bits lets both 0xffff and 0xffffffff mean no change. Mode 0100644 sets 0644,
		// as the mask drops the file type.
		if ((mode & 0xffff) != 0xffff)
			va.va_mode = uint16_t(mode & 07777);
		// These words are compared as they arrived; all ones leaves the field at its va_null
		// value, which VOP_SETATTR takes as no change.
		if (sp[1] != nfsrv_nfs_xdrneg1)
			va.va_uid = fxdr_unsigned(sp + 1);
		if (sp[2] != nfsrv_nfs_xdrneg1)
			va.va_gid = fxdr_unsigned(sp + 2);
		if (sp[3] != nfsrv_nfs_xdrneg1)
			va.va_size = fxdr_unsigned(sp + 3);
		if (sp[4] != nfsrv_nfs_xdrneg1)
			va.va_atime = { int32_t(fxdr_unsigned(sp + 4)), 0 };
		if (sp[6] != nfsrv_nfs_xdrneg1) {
			// Microseconds become nanoseconds: 250000 gives 250000000. All ones counts as 0.
			uint32_t usec = fxdr_unsigned(sp + 7);
			va.va_mtime = { int32_t(fxdr_unsigned(sp + 6)),
				usec == 0xffffffffu ? 0 : int32_t(usec * 1000) };
		}
	}
	{
		// A size past every file offset is refused before the file
		// system sees it.
		if (va.va_size != uint64_t(VNOVAL) && !nfsrv_range_ok(va.va_size, 0)) {
			error = EINVAL;
			nfsrv_reqfree(nd);
			goto out;
		}
		int rdonly;
		error = nfsrv_fhtovp(&fh, 1, &vp, &nd->nd_cred, slp, nd->nd_addr, &rdonly, 1);
		nfsrv_reqfree(nd);
		if (error != 0) {
			vp = nullptr;
			goto out;
		}
		if (v3) {
			nfsrv_enter_fs();
			// These attributes serve twice: the guard checks their change time and the reply sends
			// them as the state before. A guard of 100 s 5 ns against a ctime of 100 s 6 ns gives
			// NFSERR_NOT_SYNC with nothing modified.
			error = preat_ret = VOP_GETATTR(vp, &preat, &nd->nd_cred, td);
			nfsrv_leave_fs();
			if (error == 0 && guard && (preat.va_ctime.tv_sec != guardtime.tv_sec ||
			    preat.va_ctime.tv_nsec != guardtime.tv_nsec))
				error = NFSERR_NOT_SYNC;
			if (error != 0)
				goto out;
		}
		// Without a new size, only a read-only export or mount is refused here. A new size is a
		// write to the file's data, so a directory is refused and other types need VWRITE; rdonly
		// goes to nfsrv_access instead.
		if (va.va_size == uint64_t(VNOVAL)) {
			if (rdonly || (vp->v_mount->mnt_flag & MNT_RDONLY)) {
				error = EROFS;
				goto out;
			}
		} else if (vp->v_type == VDIR) {
			error = EISDIR;
			goto out;
		} else if ((error = nfsrv_access(vp, VWRITE, &nd->nd_cred, rdonly, td, 0)) != 0) {
			goto out;
		}
		nfsrv_enter_fs();
		error = VOP_SETATTR(vp, &va, &nd->nd_cred, td);
		// Fetched even after a failed VOP_SETATTR, as a version 3 failure also reports the state
		// after. va now holds the file's attributes, not the requested ones, and the first error
		// is kept.
		postat_ret = VOP_GETATTR(vp, &va, &nd->nd_cred, td);
		if (error == 0)
			error = postat_ret;
		nfsrv_leave_fs();
	}
out:
	if (vp != nullptr)
		nfsrv_vrele(vp, true);
	*mrq = nfs_rephead(v3 ? NFSX_V3WCCDATA : NFSX_V2FATTR, nd, error, &mb, &bpos);
	if (v3)
		nfsm_srvwcc(nd, preat_ret, &preat, postat_ret, &va, &mb, &bpos);
	else if (error == 0)
		nfsm_srvfattr(nd, &va, nfsm_build_xx(NFSX_V2FATTR, &mb, &bpos));
	if (mp != nullptr) {
		nfsrv_enter_fs();
		vn_finished_write(mp);
		nfsrv_leave_fs();
	}
	return 0;
// Reached from argument reading alone: a write is open, no vnode is held yet and the request is
// not yet freed.
short_req:
	nfsrv_enter_fs();
	vn_finished_write(mp);
	nfsrv_leave_fs();
	return nfsrv_short(nd);
}

int
nfsrv3_access(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	mbuf *mb;
	caddr_t bpos;
	uint32_t nfsmode = 0;
	vnode *vp;
	int rdonly, ret;
	auto mode_arg = [&](mbuf **md, caddr_t *dpos) {
		uint32_t *tl = nfsm_srvwords(1, md, dpos);
		if (tl != nullptr)
			nfsmode = fxdr_unsigned(tl);
		return tl != nullptr;
	};
	if (!open_file(nd, slp, mrq, "nfsrv3_access", &vp, &rdonly, &ret, mode_arg))
		return ret;
	int error = 0;
	ucred *cred = &nd->nd_cred;
	vattr va;
	nfsrv_enter_fs();
	// nfsmode starts as the bits asked for and loses those refused. If a file is asked for 0x05,
	// read and modify, and writing is refused, 0x05 & ~0x0c leaves 0x01.
	if ((nfsmode & ACCESS3_READ) &&
	    nfsrv_access_withgiant(vp, VREAD, cred, rdonly, td, 0) != 0)
		nfsmode &= ~ACCESS3_READ;
	// One VWRITE test settles the whole group. Deletion belongs to it for a directory, where
	// removing a name writes the directory.
	uint32_t testmode = vp->v_type == VDIR ?
	    (ACCESS3_MODIFY | ACCESS3_EXTEND | ACCESS3_DELETE) : (ACCESS3_MODIFY | ACCESS3_EXTEND);
	if ((nfsmode & testmode) && nfsrv_access_withgiant(vp, VWRITE, cred, rdonly, td, 0) != 0)
		nfsmode &= ~testmode;
	// VEXEC means search on a directory and execution elsewhere, so the type picks the bit it
	// answers.
	testmode = vp->v_type == VDIR ? ACCESS3_LOOKUP : ACCESS3_EXECUTE;
	if ((nfsmode & testmode) && nfsrv_access_withgiant(vp, VEXEC, cred, rdonly, td, 0) != 0)
		nfsmode &= ~testmode;
	int getret = attrs_after(nd, vp, &va, td);
	*mrq = nfs_rephead(NFSX_POSTOPATTR_V3 + NFSX_UNSIGNED, nd, error, &mb, &bpos);
	nfsm_srvpostopattr(nd, getret, &va, &mb, &bpos);
	txdr_unsigned(nfsm_srvbuild(1, &mb, &bpos), nfsmode);
	return 0;
}

int
nfsrv_statfs(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	mbuf *mb;
	caddr_t bpos;
	const bool v3 = nd_v3(nd);
	vnode *vp;
	int rdonly, ret;
	if (!open_file(nd, slp, mrq, nullptr, &vp, &rdonly, &ret, no_more_args))
		return ret;
	int error = 0;
	statfs sf;
	vattr va;
	nfsrv_enter_fs();
	error = __vfs_statfs(vp->v_mount, &sf, td);
	int getret = attrs_after(nd, vp, &va, td);
	*mrq = nfs_rephead(v3 ? NFSX_POSTOPATTR_V3 + 52 : 20, nd, error, &mb, &bpos);
	if (v3)
		nfsm_srvpostopattr(nd, getret, &va, &mb, &bpos);
	// A failed version 3 reply still carries the attributes; the figures follow only on success.
	if (error != 0)
		return 0;
	if (v3) {
		uint32_t *tl = nfsm_srvbuild(13, &mb, &bpos);
		uint64_t bsize = sf.f_bsize;
		// Version 3 counts space in bytes: 1000 blocks of 4096 give 4096000. The 64-bit bsize
		// keeps the product from being computed in 32 bits.
		txdr_hyper(tl, sf.f_blocks * bsize);
		txdr_hyper(tl + 2, sf.f_bfree * bsize);
		// f_bavail can be negative once the reserved space is in use; unsigned, it would read as a
		// huge amount of room.
		txdr_hyper(tl + 4, sf.f_bavail < 0 ? 0 : uint64_t(sf.f_bavail) * bsize);
		txdr_hyper(tl + 6, uint32_t(sf.f_files));
		txdr_hyper(tl + 8, uint32_t(sf.f_ffree));
		txdr_hyper(tl + 10, uint32_t(sf.f_ffree));
		tl[12] = 0;
	} else {
		uint32_t *tl = nfsm_srvbuild(5, &mb, &bpos);
		txdr_unsigned(tl, NFS_V2MAXDATA_XFER);
		txdr_unsigned(tl + 1, uint32_t(sf.f_bsize));
		txdr_unsigned(tl + 2, uint32_t(sf.f_blocks));
		txdr_unsigned(tl + 3, uint32_t(sf.f_bfree));
		txdr_unsigned(tl + 4, sf.f_bavail < 0 ? 0 : uint32_t(sf.f_bavail));
	}
	return 0;
}

int
nfsrv_fsinfo(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	mbuf *mb;
	caddr_t bpos;
	vnode *vp;
	int rdonly, ret;
	if (!open_file(nd, slp, mrq, "nfsrv_fsinfo", &vp, &rdonly, &ret, no_more_args))
		return ret;
	statfs sf;
	vattr va;
	nfsrv_enter_fs();
	(void)__vfs_statfs(vp->v_mount, &sf, td);
	// The limit grows with the block size: 4096 gives 2^31 * 4096 - 1 = 8796093022207.
	uint64_t maxfsize = (uint64_t(1) << 31) * sf.f_bsize - 1;
	int getret = attrs_after(nd, vp, &va, td);
	*mrq = nfs_rephead(NFSX_POSTOPATTR_V3 + 48, nd, 0, &mb, &bpos);
	nfsm_srvpostopattr(nd, getret, &va, &mb, &bpos);
	// The socket type picks the transfer size, and that one value then serves reads, writes and
	// directory reads.
	uint32_t pref = slp->so->so_type == SOCK_DGRAM ? NFS_MAXDGRAMDATA : NFS_MAXDATA;
	uint32_t *tl = nfsm_srvbuild(12, &mb, &bpos);
	txdr_unsigned(tl, pref);		// rtmax
	txdr_unsigned(tl + 1, pref);		// rtpref
	txdr_unsigned(tl + 2, 512);		// rtmult
	txdr_unsigned(tl + 3, pref);		// wtmax
	txdr_unsigned(tl + 4, pref);		// wtpref
	txdr_unsigned(tl + 5, 512);		// wtmult
	txdr_unsigned(tl + 6, pref);		// dtpref
	txdr_hyper(tl + 7, maxfsize);
	txdr_unsigned(tl + 9, 0);		// time delta: 0 s, 1 ns
	txdr_unsigned(tl + 10, 1);
	txdr_unsigned(tl + 11, 0x1b);		// links, symlinks, homogeneous, cansettime
	return 0;
}

int
nfsrv_pathconf(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	mbuf *mb;
	caddr_t bpos;
	vnode *vp;
	int rdonly, ret;
	if (!open_file(nd, slp, mrq, "nfsrv_pathconf", &vp, &rdonly, &ret, no_more_args))
		return ret;
	int error = 0;
	register_t linkmax = 0, namemax = 0, chownres = 0, notrunc = 0;
	vattr va;
	nfsrv_enter_fs();
	// The queries run until one fails, and a failure sends no values at all, so the client never
	// sees a partly filled answer.
	error = VOP_PATHCONF(vp, _PC_LINK_MAX_, &linkmax);
	if (error == 0)
		error = VOP_PATHCONF(vp, _PC_NAME_MAX_, &namemax);
	if (error == 0)
		error = VOP_PATHCONF(vp, _PC_CHOWN_RESTRICTED_, &chownres);
	if (error == 0)
		error = VOP_PATHCONF(vp, _PC_NO_TRUNC_, &notrunc);
	int getret = attrs_after(nd, vp, &va, td);
	*mrq = nfs_rephead(NFSX_POSTOPATTR_V3 + 24, nd, error, &mb, &bpos);
	nfsm_srvpostopattr(nd, getret, &va, &mb, &bpos);
	if (error != 0)
		return 0;
	uint32_t *tl = nfsm_srvbuild(6, &mb, &bpos);
	txdr_unsigned(tl, uint32_t(linkmax));
	txdr_unsigned(tl + 1, uint32_t(namemax));
	// The wire order puts notrunc before chownres, the reverse of the queries. Both constants are
	// already in network order, so they are stored directly.
	tl[2] = notrunc ? nfsrv_nfs_true : nfsrv_nfs_false;
	tl[3] = chownres ? nfsrv_nfs_true : nfsrv_nfs_false;
	tl[4] = nfsrv_nfs_false;	// case insensitive
	tl[5] = nfsrv_nfs_true;		// case preserving
	return 0;
}

} // namespace kernel
