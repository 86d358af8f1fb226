// Write gathering: version 2 writes wait on their socket for the gather
// delay, contiguous ones to the same file with the same credential are
// merged, and each merged group is written once and answered together.
//
// A socket's time queue (by due time, through nd_timeq_next) holds every
// gathered descriptor until its reply goes out; its delay hash (through
// nd_hash_next) holds those not yet written. A merged descriptor leaves
// both and hangs on its leader's merged list (through nd_timeq_next).
// Everything here is under nfsd_mtx, which the write itself drops.

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsserver/nfs_srvsubs.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mul_checked.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode_if.h"

namespace kernel {

namespace {

nfsrv_desc **
bucket_of(nfsrv_sock *slp, const fhandle *fh)
{
	uint32_t w;
	bcopy(fh->fh_fid.fid_data, &w, sizeof w);
	return &slp->wdelayhash[w % NFS_WDELAYHASHSIZ];
}

bool
same_fh(const nfsrv_desc *a, const nfsrv_desc *b)
{
	return bcmp(&a->nd_fh, &b->nd_fh, sizeof(fhandle)) == 0;
}

// A merged group is checked against the export once, with its leader's
// client address: only writes from that very address may join it.
bool
same_client(const nfsrv_desc *a, const nfsrv_desc *b)
{
	const sockaddr *x = a->nd_addr, *y = b->nd_addr;
	if (x == nullptr || y == nullptr)
		return x == y;
	return x->sa_len == y->sa_len && bcmp(x, y, x->sa_len) == 0;
}

// Lays the bytes of chain src over dst's from offset off on.
void
overlay(mbuf *dst, int off, const mbuf *src)
{
	for (const mbuf *m = src; m != nullptr; m = m->next) {
		if (m->len == 0)
			continue;
		m_copyback(dst, off, m->len, m->data);
		off += m->len;
	}
}

void
unlink_from(nfsrv_desc **head, nfsrv_desc *nd, nfsrv_desc *nfsrv_desc::*link)
{
	for (nfsrv_desc **pp = head; *pp != nullptr; pp = &((*pp)->*link))
		if (*pp == nd) {
			*pp = nd->*link;
			nd->*link = nullptr;
			return;
		}
}

// Into the time queue after every descriptor due earlier.
void
timeq_insert(nfsrv_sock *slp, nfsrv_desc *nd)
{
	nfsrv_desc **pp = &slp->timeq;
	while (*pp != nullptr && (*pp)->nd_due < nd->nd_due)
		pp = &(*pp)->nd_timeq_next;
	nd->nd_timeq_next = *pp;
	*pp = nd;
}

void
timeq_push(nfsrv_sock *slp, nfsrv_desc *nd)
{
	nd->nd_timeq_next = slp->timeq;
	slp->timeq = nd;
}

// The reply of one descriptor of a written group.
mbuf *
gather_reply(nfsrv_desc *nd, int error, int before_ret, const vattr *before, int after_ret,
    const vattr *after, int stable)
{
	mbuf *mb;
	caddr_t bpos;
	const bool v3 = nd_v3(nd);
	mbuf *m = nfs_rephead(v3 ? NFSX_V3WCCDATA + 4 * NFSX_UNSIGNED : NFSX_V2FATTR, nd, error,
	    &mb, &bpos);
	if (v3) {
		nfsm_srvwcc(nd, before_ret, before, after_ret, after, &mb, &bpos);
		if (error == 0) {
			uint32_t *tl = nfsm_srvbuild(4, &mb, &bpos);
			txdr_unsigned(tl, uint32_t(nd->nd_count));
			txdr_unsigned(tl + 1, uint32_t(stable));
			nfsrv_writeverf(tl + 2);
		}
	} else if (error == 0) {
		nfsm_srvfattr(nd, after, nfsm_build_xx(NFSX_V2FATTR, &mb, &bpos));
	}
	return m;
}

// Writes the leader's merged range and prepares every reply of its group.
void
gather_execute(nfsrv_sock *slp, nfsrv_desc *nd, thread *td)
{
	unlink_from(&slp->timeq, nd, &nfsrv_desc::nd_timeq_next);
	unlink_from(bucket_of(slp, &nd->nd_fh), nd, &nfsrv_desc::nd_hash_next);
	mbuf *mrep = nd->nd_mrep;
	nd->nd_mrep = nullptr;
	int before_ret = 1, after_ret = 1;
	vattr before, after;
	vnode *vp;
	int rdonly;
	nfsfh fh;
	bzero(&fh, sizeof fh);
	fh.fh_generic = nd->nd_fh;
	int error = nfsrv_fhtovp(&fh, 1, &vp, &nd->nd_cred, slp, nd->nd_addr, &rdonly, 1);
	if (error == 0) {
		if (nd_v3(nd)) {
			nfsrv_enter_fs();
			before_ret = VOP_GETATTR(vp, &before, &nd->nd_cred, td);
			nfsrv_leave_fs();
		}
		error = nfsrv_nonreg(nd, vp);
	} else {
		vp = nullptr;
	}
	mtx_unlock(&nfsd_mtx);
	mtx_lock(&Giant);
	if (error == 0)
		error = nfsrv_access_withgiant(vp, VWRITE, &nd->nd_cred, rdonly, td, 1);
	int64_t len = nd->nd_end_off - nd->nd_start_off;
	if (error == 0 && len > 0) {
		int count = 0;
		for (mbuf *m = mrep; m != nullptr; m = m->next)
			if (m->len > 0)
				count++;
		size_t bytes;
		if (!mul_checked(size_t(count), sizeof(iovec), &bytes)) {
			error = EIO;
		} else {
			auto *iv = static_cast<iovec *>(malloc(bytes, M_TEMP, M_WAITOK));
			int k = 0;
			for (mbuf *m = mrep; m != nullptr; m = m->next) {
				if (m->len == 0)
					continue;
				iv[k].iov_base = mtod<caddr_t>(m);
				iv[k].iov_len = size_t(m->len);
				k++;
			}
			uio io = kernel_uio(iv, k, nd->nd_start_off, len, UIO_WRITE, nullptr);
			mount *mntp = nullptr;
			if (vn_start_write(vp, &mntp, V_NOWAIT) != 0) {
				(void)VOP_UNLOCK(vp, 0, td);
				error = vn_start_write(nullptr, &mntp, V_WAIT);
				(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
			}
			if (error == 0) {
				error = VOP_WRITE(vp, &io, nfsrv_write_ioflags(nd->nd_stable_how),
				    &nd->nd_cred);
				nfsrvstats.vop_writes++;
				vn_finished_write(mntp);
			}
			free(iv, M_TEMP);
		}
	}
	m_freem(mrep);
	if (vp != nullptr) {
		after_ret = VOP_GETATTR(vp, &after, &nd->nd_cred, td);
		vput(vp);
	}
	mtx_unlock(&Giant);
	mtx_lock(&nfsd_mtx);
	// One outcome for the whole group, each reply with its own identifier.
	int stable = nd->nd_stable_how;
	nfsrv_desc *owp;
	while ((owp = nd->nd_merged) != nullptr) {
		nd->nd_merged = owp->nd_timeq_next;
		if (owp->nd_mrep != nullptr)
			panic("nfsrv_write: nd_mrep not free");
		owp->nd_reply = gather_reply(owp, error, before_ret, &before, after_ret, &after,
		    stable);
		owp->nd_due = 0;
		timeq_push(slp, owp);
	}
	nd->nd_reply = gather_reply(nd, error, before_ret, &before, after_ret, &after, stable);
	nd->nd_due = 0;
	timeq_push(slp, nd);
}

bool
samecred(const ucred *a, const ucred *b)
{
	if (a->cr_uid != b->cr_uid || a->cr_ngroups != b->cr_ngroups)
		return false;
	for (int i = 0; i < a->cr_ngroups && i < NGROUPS; i++)
		if (a->cr_groups[i] != b->cr_groups[i])
			return false;
	return true;
}

} // namespace

int
nfsrv_samecred(const ucred *a, const ucred *b)
{
	return samecred(a, b) ? 1 : 0;
}

void
nfsrvw_coalesce(nfsrv_sock *slp, nfsrv_desc *owp, nfsrv_desc *nfsd, bool newer)
{
	unlink_from(bucket_of(slp, &nfsd->nd_fh), nfsd, &nfsrv_desc::nd_hash_next);
	unlink_from(&slp->timeq, nfsd, &nfsrv_desc::nd_timeq_next);
	// Both ranges are at most a merged group long: the sums fit an int.
	if (nfsd->nd_end_off > owp->nd_end_off) {
		int64_t overlap = owp->nd_end_off - nfsd->nd_start_off;
		if (overlap < 0)
			panic("nfsrv_coalesce: bad off");
		if (overlap > 0 && newer)
			m_adj(owp->nd_mrep, -int(overlap));
		else if (overlap > 0)
			m_adj(nfsd->nd_mrep, int(overlap));
		mbuf *mp = owp->nd_mrep;
		while (mp->next != nullptr)
			mp = mp->next;
		mp->next = nfsd->nd_mrep;
		owp->nd_end_off = nfsd->nd_end_off;
	} else {
		// Inside the leader's range: a newer write's bytes replace the
		// leader's there.
		if (newer)
			overlay(owp->nd_mrep, int(nfsd->nd_start_off - owp->nd_start_off),
			    nfsd->nd_mrep);
		m_freem(nfsd->nd_mrep);
	}
	nfsd->nd_mrep = nullptr;
	if (nfsd->nd_stable_how == NFSV3WRITE_FILESYNC)
		owp->nd_stable_how = NFSV3WRITE_FILESYNC;
	else if (nfsd->nd_stable_how == NFSV3WRITE_DATASYNC &&
	    owp->nd_stable_how == NFSV3WRITE_UNSTABLE)
		owp->nd_stable_how = NFSV3WRITE_DATASYNC;
	// The follower and all merged into it get their replies with the leader.
	nfsrv_desc *p;
	while ((p = nfsd->nd_merged) != nullptr) {
		nfsd->nd_merged = p->nd_timeq_next;
		p->nd_timeq_next = owp->nd_merged;
		owp->nd_merged = p;
	}
	nfsd->nd_timeq_next = owp->nd_merged;
	owp->nd_merged = nfsd;
}

int
nfsrv_writegather(nfsrv_desc **ndp, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	kassert(mtx_owned(&nfsd_mtx));
	*mrq = nullptr;
	if (nfsrv_desc *nd = *ndp; nd != nullptr) {
		*ndp = nullptr;
		const bool v3 = nd_v3(nd);
		nd->nd_merged = nullptr;
		nd->nd_reply = nullptr;
		nd->nd_stable_how = NFSV3WRITE_FILESYNC;
		nd->nd_due = nfs_curusec() + uint64_t(v3 ? nfsrvw_procrastinate_v3 :
		    nfsrvw_procrastinate);
		mbuf *md = nd->nd_pos_mbuf;
		caddr_t dpos = nd->nd_pos;
		nfsfh fh;
		int error = nfsm_srvmtofh_xx(&fh, nd, &md, &dpos);
		int32_t len = 0;
		uint64_t off = 0;
		uint32_t *tl = nullptr;
		if (error == 0)
			tl = nfsm_srvwords(v3 ? 5 : 4, &md, &dpos);
		if (tl == nullptr) {
			error = EBADRPC;
		} else if (v3) {
			off = fxdr_hyper(tl);
			nd->nd_stable_how = int(fxdr_unsigned(tl + 3));
			len = int32_t(fxdr_unsigned(tl + 4));
		} else {
			off = fxdr_unsigned(tl + 1);
			len = int32_t(fxdr_unsigned(tl + 3));
			if (nfs_async)
				nd->nd_stable_how = NFSV3WRITE_UNSTABLE;
		}
		nd->nd_fh = fh.fh_generic;
		nd->nd_count = len;
		int count = 0;
		int have = error == 0 ? nfsrv_trimdata(nd->nd_mrep, md, dpos, len, &count) : 0;
		if (error != 0 || len > NFS_MAXDATA || len < 0 || have < len)
			error = EIO;
		else if (!nfsrv_range_ok(off, uint64_t(len)))
			error = EFBIG;
		nd->nd_start_off = error == 0 ? int64_t(off) : 0;
		nd->nd_end_off = nd->nd_start_off + (error == 0 ? len : 0);
		if (error != 0) {
			nfsrv_reqfree(nd);
			mbuf *mb;
			caddr_t bpos;
			nd->nd_reply = nfs_rephead(2 * NFSX_UNSIGNED, nd, error, &mb, &bpos);
			if (v3)
				nfsm_srvwcc(nd, 1, nullptr, 1, nullptr, &mb, &bpos);
			nd->nd_due = 0;
		}
		timeq_insert(slp, nd);
		if (nd->nd_mrep != nullptr) {
			// Into its bucket after the same file's writes that start
			// earlier; a predecessor there leads any write it now joins.
			nfsrv_desc **pp = bucket_of(slp, &nd->nd_fh), *owp = nullptr;
			while (*pp != nullptr && !same_fh(*pp, nd)) {
				owp = *pp;
				pp = &(*pp)->nd_hash_next;
			}
			while (*pp != nullptr && same_fh(*pp, nd) && (*pp)->nd_start_off <
			    nd->nd_start_off) {
				owp = *pp;
				pp = &(*pp)->nd_hash_next;
			}
			nd->nd_hash_next = *pp;
			*pp = nd;
			if (owp != nullptr && same_fh(owp, nd)) {
				// The new write came after every queued one: its
				// bytes win; a queued one behind it gives way.
				nfsrv_desc *p = nd;
				while (p != nullptr && owp->nd_end_off >= p->nd_start_off &&
				    same_fh(p, owp)) {
					nfsrv_desc *next = p->nd_hash_next;
					if (samecred(&owp->nd_cred, &p->nd_cred) &&
					    same_client(owp, p))
						nfsrvw_coalesce(slp, owp, p, p == nd);
					p = next;
				}
			}
		}
	}

	// Write every due group, then hand back the first prepared reply.
	for (;;) {
		uint64_t now = nfs_curusec();
		nfsrv_desc *nd;
		for (nd = slp->timeq; nd != nullptr && nd->nd_due <= now; nd = nd->nd_timeq_next)
			if (nd->nd_reply == nullptr)
				break;
		if (nd == nullptr || nd->nd_due > now)
			break;
		gather_execute(slp, nd, td);
	}
	for (nfsrv_desc *nd = slp->timeq; nd != nullptr; nd = nd->nd_timeq_next)
		if (nd->nd_reply != nullptr) {
			unlink_from(&slp->timeq, nd, &nfsrv_desc::nd_timeq_next);
			*mrq = nd->nd_reply;
			nd->nd_reply = nullptr;
			*ndp = nd;
			break;
		}
	return 0;
}

} // namespace kernel
