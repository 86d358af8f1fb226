// LOOKUP, with the public handle and its index file, and READLINK.

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsserver/nfs_srvsubs.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode_if.h"

namespace kernel {

// Answers two read requests: finding a name in a directory, and reading a symbolic link. Both
// parse the handle from the request mbufs through the md and dpos cursor, make their vnode
// operations between nfsrv_enter_fs and nfsrv_leave_fs, then build the reply at mb and bpos. File
// system errors travel inside the reply, and the handlers return 0 for them. The lookup also tries
// the index file when a public handle resolves to a directory, and it drops its vnodes before
// building the reply.
int
nfsrv_lookup(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	mbuf *md = nd->nd_pos_mbuf, *mb;
	caddr_t dpos = nd->nd_pos, bpos;
	const bool v3 = nd_v3(nd);
	nfsfh fh, dfh;
	int len, error;
	if ((error = nfsm_srvmtofh_xx(&dfh, nd, &md, &dpos)) != 0 ||
	    (error = nfsm_srvnamesiz_xx(&len, NFS_MAXNAMLEN, &md, &dpos)) != 0)
		return nfsrv_badarg(nd, mrq, error);
	int pubflag = nfs_ispublicfh(&dfh);
	nameidata nd_l{};
	nd_l.ni_cnd.cn_cred = &nd->nd_cred;
	nd_l.ni_cnd.cn_nameiop = LOOKUP;
	nd_l.ni_cnd.cn_flags = LOCKLEAF | SAVESTART;
	nd_l.ni_cnd.cn_thread = td;
	vnode *dirp = nullptr;
	vattr dirattr, va;
	// Nonzero means no attributes were obtained, so a lookup that fails early still yields a
	// well-formed reply.
	int dirattr_ret = 1;
	error = nfs_namei(&nd_l, &dfh, len, slp, nd->nd_addr, &md, &dpos, &dirp, v3, &dirattr,
	    &dirattr_ret, td, pubflag);
	// The request can go now: nfs_namei has taken the name from md and dpos.
	nfsrv_reqfree(nd);
	vnode *vp = nullptr;
	if (error == 0 && pubflag) {
		nfsrv_enter_fs();
		vp = nd_l.ni_vp;
		if (vp->v_type == VDIR && nfs_pub.np_index != nullptr) {
			// The index file of the public directory, when there is one.
			nameidata ind = nd_l;
			(void)VOP_UNLOCK(vp, 0, td);
			// The length counts the terminating null: a ten-character index name gives 11.
			ind.ni_pathlen = u_int(strlen(nfs_pub.np_index) + 1);
			ind.ni_cnd.cn_nameptr = ind.ni_cnd.cn_pnbuf = nfs_pub.np_index;
			ind.ni_startdir = vp;
			vref(vp);
			// The name buffer belongs to nfs_pub, so HASBUF is cleared in the copy to keep it from
			// being freed as a namei buffer.
			ind.ni_cnd.cn_flags &= ~(HASBUF | SAVESTART);
			int e = lookup(&ind);
			if (e == 0) {
				// The index file is the result; the directory takes the
				// place of the directory vnode.
				vrele(vp);
				if (dirp != nullptr)
					vrele(dirp);
				dirp = vp;
				vp = ind.ni_vp;
				if (nd_l.ni_startdir != nullptr)
					vrele(nd_l.ni_startdir);
				nd_l.ni_startdir = nullptr;
				nd_l.ni_vp = vp;
			} else {
				(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
			}
		}
		// Tested after the index lookup, so an index file on another mount is refused as well.
		if (error == 0 && vp->v_mount != nfs_pub.np_mount) {
			vput(vp);
			vp = nullptr;
			nd_l.ni_vp = nullptr;
			error = EPERM;
		}
		nfsrv_leave_fs();
	}
	if (error != 0) {
		if (nd_l.ni_startdir != nullptr)
			nfsrv_vrele(nd_l.ni_startdir, false);
		if (dirp != nullptr)
			nfsrv_vrele(dirp, false);
		if (nd_l.ni_cnd.cn_pnbuf != nullptr && (nd_l.ni_cnd.cn_flags & HASBUF))
			namei_zfree(nd_l.ni_cnd.cn_pnbuf);
		*mrq = nfs_rephead(2 * NFSX_UNSIGNED, nd, error, &mb, &bpos);
		if (v3)
			nfsm_srvpostopattr(nd, dirattr_ret, &dirattr, &mb, &bpos);
		return 0;
	}
	vp = nd_l.ni_vp;
	nfsrv_enter_fs();
	// The handle and attributes are read while vp is still locked, before vput gives it up.
	error = nfsrv_vptofh(vp, &fh);
	if (error == 0)
		error = VOP_GETATTR(vp, &va, &nd->nd_cred, td);
	vput(vp);
	if (nd_l.ni_startdir != nullptr)
		vrele(nd_l.ni_startdir);
	if (dirp != nullptr)
		vrele(dirp);
	if (nd_l.ni_cnd.cn_flags & HASBUF)
		namei_zfree(nd_l.ni_cnd.cn_pnbuf);
	nfsrv_leave_fs();
	*mrq = nfs_rephead(v3 ? NFSX_SRVFH + 4 + 2 * NFSX_POSTOPATTR_V3 :
	    NFSX_V2FH + NFSX_V2FATTR, nd, error, &mb, &bpos);
	if (error != 0) {
		if (v3)
			nfsm_srvpostopattr(nd, dirattr_ret, &dirattr, &mb, &bpos);
		return 0;
	}
	nfsm_srvfhtom_xx(&fh, v3, &mb, &bpos);
	if (v3) {
		// The 0 is right because a failed VOP_GETATTR has already returned above.
		nfsm_srvpostopattr(nd, 0, &va, &mb, &bpos);
		nfsm_srvpostopattr(nd, dirattr_ret, &dirattr, &mb, &bpos);
	} else {
		nfsm_srvfattr(nd, &va, nfsm_build_xx(NFSX_V2FATTR, &mb, &bpos));
	}
	return 0;
}

int
nfsrv_readlink(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	mbuf *md = nd->nd_pos_mbuf, *mb;
	caddr_t dpos = nd->nd_pos, bpos;
	const bool v3 = nd_v3(nd);
	nfsfh fh;
	int error;
	if ((error = nfsm_srvmtofh_xx(&fh, nd, &md, &dpos)) != 0)
		return nfsrv_badarg(nd, mrq, error);
	// The link text is read straight into the mbufs of the reply.
	constexpr int maxlen = NFS_MAXPATHLEN;
	iovec iv[(maxlen + MLEN - 1) / MLEN];
	int n = 0, len = 0;
	mbuf *mp3 = nullptr, *mp = nullptr;
	// These allocations may sleep, so nfsd_mtx is dropped around the loop.
	mtx_unlock(&nfsd_mtx);
	while (len < maxlen) {
		mbuf *m = m_get(M_TRYWAIT, MT_DATA);
		m_clget(m, M_TRYWAIT);
		m->len = m_trailingspace(m);
		// Clips the last buffer so the chain holds exactly maxlen bytes.
		if (len + m->len > maxlen)
			m->len = maxlen - len;
		if (mp3 == nullptr)
			mp3 = m;
		else
			mp->next = m;
		mp = m;
		iv[n].iov_base = mtod<caddr_t>(m);
		iv[n].iov_len = size_t(m->len);
		n++;
		len += m->len;
	}
	mtx_lock(&nfsd_mtx);
	uio io = kernel_uio(iv, n, 0, maxlen, UIO_READ, nullptr);
	vnode *vp;
	int rdonly;
	error = nfsrv_fhtovp(&fh, 1, &vp, &nd->nd_cred, slp, nd->nd_addr, &rdonly, 1);
	nfsrv_reqfree(nd);
	if (error != 0) {
		m_freem(mp3);
		*mrq = nfs_rephead(2 * NFSX_UNSIGNED, nd, error, &mb, &bpos);
		if (v3)
			nfsm_srvpostopattr(nd, 1, nullptr, &mb, &bpos);
		return 0;
	}
	vattr attr;
	nfsrv_enter_fs();
	if (vp->v_type != VLNK)
		error = v3 ? EINVAL : ENXIO;
	else
		error = VOP_READLINK(vp, &io, &nd->nd_cred);
	// Read even when the link could not be, and kept apart from error, so a version 3 error reply
	// can carry attributes.
	int getret = VOP_GETATTR(vp, &attr, &nd->nd_cred, td);
	vput(vp);
	nfsrv_leave_fs();
	*mrq = nfs_rephead(NFSX_POSTOPATTR_V3 + NFSX_UNSIGNED, nd, error, &mb, &bpos);
	if (v3)
		nfsm_srvpostopattr(nd, getret, &attr, &mb, &bpos);
	if (error != 0) {
		m_freem(mp3);
		return 0;
	}
	// uio_resid is the space left unused: a 12-byte link leaves maxlen - 12, so len is 12.
	len = maxlen - int(io.uio_resid);
	if (len == 0) {
		m_freem(mp3);
		mp3 = nullptr;
	} else {
		nfsrv_trimdata_reply(mp3, maxlen, len);
	}
	txdr_unsigned(nfsm_srvbuild(1, &mb, &bpos), uint32_t(len));
	// Linked last, because the length word must first be appended to mb, ahead of the text.
	mb->next = mp3;
	return 0;
}

} // namespace kernel
