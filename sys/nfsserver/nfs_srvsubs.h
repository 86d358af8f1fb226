#pragma once
// What every server procedure shares: taking arguments out of a request,
// file handles under the export rules, name resolution, access checks,
// attribute and wcc encoding, and the mapping of errors to statuses.
// Unless a comment says otherwise, called holding nfsd_mtx.

#include "nfs/nfsm_subs.h"
#include "nfsserver/nfs_srv.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/vnode.h"

namespace kernel {

// The server's handle buffer: the 28-byte handle and 4 zero bytes, the
// version 2 size.
union nfsfh {
	fhandle fh_generic;
	uint8_t fh_bytes[NFSX_V2FH];
};
static_assert(sizeof(nfsfh) == NFSX_V2FH && sizeof(fhandle) == 28);
inline constexpr int NFSX_SRVFH = 28;

inline bool nd_v3(const nfsrv_desc *nd) { return (nd->nd_flags & ND_NFSV3) != 0; }

// Arguments; each moves the cursor on and gives EBADRPC on a short request.
[[nodiscard]] int nfsm_srvmtofh_xx(nfsfh *f, const nfsrv_desc *nd, mbuf **md, caddr_t *dpos);
[[nodiscard]] int nfsm_srvstrsiz_xx(int *s, int m, mbuf **md, caddr_t *dpos);
[[nodiscard]] int nfsm_srvnamesiz_xx(int *s, int m, mbuf **md, caddr_t *dpos);
// A version 3 sattr3 into va, whose fields the caller set to no value.
[[nodiscard]] int nfsm_srvsattr_xx(vattr *va, mbuf **md, caddr_t *dpos);
// Fixed words straight from the request, or null when it is short.
inline uint32_t *
nfsm_srvwords(int n, mbuf **md, caddr_t *dpos)
{
	return static_cast<uint32_t *>(nfsm_dissect_xx(n * NFSX_UNSIGNED, md, dpos));
}

// Encoders.
void nfsm_srvfhtom_xx(const nfsfh *f, bool v3, mbuf **mb, caddr_t *bpos);
void nfsm_srvpostop_fh_xx(const nfsfh *f, mbuf **mb, caddr_t *bpos);
void nfsm_srvfattr(const nfsrv_desc *nd, const vattr *vap, void *place);
void nfsm_srvpostopattr(const nfsrv_desc *nd, int after_ret, const vattr *after,
    mbuf **mb, caddr_t *bpos);
void nfsm_srvwcc(const nfsrv_desc *nd, int before_ret, const vattr *before, int after_ret,
    const vattr *after, mbuf **mb, caddr_t *bpos);
// Builds n words; as nfsm_build_xx but typed.
inline uint32_t *
nfsm_srvbuild(int n, mbuf **mb, caddr_t *bpos)
{
	return static_cast<uint32_t *>(nfsm_build_xx(n * NFSX_UNSIGNED, mb, bpos));
}

// Chains.
void nfsm_adj(mbuf *mp, int len, int nul);
caddr_t nfsm_clget_xx(uint32_t **tl, mbuf *mb, mbuf **mp, caddr_t *bp, caddr_t *be,
    caddr_t bpos, int droplock);

// Handles and access.
int nfs_ispublicfh(const nfsfh *f);
[[nodiscard]] int nfsrv_fhtovp(nfsfh *f, int lockflag, vnode **vpp, ucred *cred,
    nfsrv_sock *slp, sockaddr *nam, int *rdonlyp, int pubflag);
[[nodiscard]] int nfsrv_access_withgiant(vnode *vp, int flags, ucred *cred, int rdonly,
    thread *td, int override);
[[nodiscard]] int nfsrv_access(vnode *vp, int flags, ucred *cred, int rdonly, thread *td,
    int override);
[[nodiscard]] int nfs_namei(nameidata *ndp, nfsfh *fhp, int len, nfsrv_sock *slp,
    sockaddr *nam, mbuf **mdp, caddr_t *dposp, vnode **retdirp, int v3, vattr *retdirattrp,
    int *retdirattr_retp, thread *td, int pubflag);
// The handle of a vnode: the mount's id and the file system's identifier.
[[nodiscard]] int nfsrv_vptofh(vnode *vp, nfsfh *f);

// Statuses and credentials.
int nfsrv_errmap(const nfsrv_desc *nd, int err);
void nfsrvw_sort(gid_t *list, int num);
void nfsrv_setcred(const ucred *incred, ucred *outcred);
int netaddr_match(int family, const void *haddr, const sockaddr *nam);

// The locking rule: file-system work drops nfsd_mtx and takes Giant.
inline void nfsrv_enter_fs() { mtx_unlock(&nfsd_mtx); mtx_lock(&Giant); }
inline void nfsrv_leave_fs() { mtx_unlock(&Giant); mtx_lock(&nfsd_mtx); }
// Releases a vnode (put when locked) under the locking rule.
void nfsrv_vrele(vnode *vp, bool locked);

// Releases the request chain.
inline void
nfsrv_reqfree(nfsrv_desc *nd)
{
	if (nd->nd_mrep != nullptr)
		m_freem(nd->nd_mrep);
	nd->nd_mrep = nullptr;
}
// A handle or name that cannot be decoded: the reply is the error alone
// (garbage arguments for EBADRPC).
inline int
nfsrv_badarg(nfsrv_desc *nd, mbuf **mrq, int error)
{
	nfsrv_reqfree(nd);
	mbuf *mb;
	caddr_t bpos;
	*mrq = nfs_rephead(0, nd, error, &mb, &bpos);
	return 0;
}
// Any other argument cut short: no reply, the request is dropped.
inline int
nfsrv_short(nfsrv_desc *nd)
{
	nfsrv_reqfree(nd);
	return EBADRPC;
}

// Shared by the procedures that make and remove names.
int nfsrv_dirattr(vnode *dirp, vattr *va, ucred *cred, thread *td);
void nfsrv_ndinit(nameidata *nd_l, u_long op, u_long flags, ucred *cred, thread *td);
[[nodiscard]] int nfsrv_startwrite(const nfsfh *fh, mount **mpp);
void nfsrv_endwrite(mount *mp);

// The writes: the request chain trimmed to its len data bytes (nothing
// before the cursor, nothing after the data), giving the bytes held and
// in *count the mbufs that hold them; the error of a write to a vnode that
// is not a regular file; the I/O flags of a stability.
int nfsrv_trimdata(mbuf *mrep, mbuf *md, caddr_t dpos, int len, int *count);
int nfsrv_nonreg(const nfsrv_desc *nd, const vnode *vp);
int nfsrv_write_ioflags(int stable);

// Offsets and counts come off the wire unsigned, 64 bits wide, and a file
// offset is signed: true when off and off + count are both file offsets.
// Every offset a client sends is checked so before any sum is made of it.
inline constexpr uint64_t NFSRV_MAXOFF = ~uint64_t(0) >> 1;
[[nodiscard]] inline bool
nfsrv_range_ok(uint64_t off, uint64_t count)
{
	return off <= NFSRV_MAXOFF && count <= NFSRV_MAXOFF - off;
}
// The bytes a READ of reqlen (1 to the largest read) at off gives from a
// file of size bytes: none at or past the end, else what the file holds.
int nfsrv_readcount(uint64_t off, int reqlen, uint64_t size);
// The data of a reply read into its last filled bytes of a chain: cut to
// got rounded up to a word, the pad bytes zeroed.
void nfsrv_trimdata_reply(mbuf *m, int filled, int got);

// The write verifier of version 3 replies: the boot time.
void nfsrv_writeverf(uint32_t *tl);

} // namespace kernel
