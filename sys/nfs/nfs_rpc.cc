// The RPC frame of the version 2/3 client: call headers, transaction
// identifiers, the stream record mark and the reply header.

#include "nfs/nfs_rpc.h"

#include "nfs/nfsm_subs.h"
#include "nfs/nfsproto.h"
#include "nfs/xdr_subs.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

// Version 2 numbers of the version 3 procedures; what version 2 lacks is
// sent as its null-effect procedure.
const int nfsv2_procid[NFS_NPROCS] = {
	0, 1, 2, 4, NFSV2PROC_ROOT, 5, 6, 8, 9, 14, 13, 9, 10, 15, 11, 12, 16,
	NFSV2PROC_ROOT, 17, NFSV2PROC_ROOT, NFSV2PROC_ROOT, NFSV2PROC_ROOT, NFSV2PROC_ROOT,
};
const int nfsv3_procid_count = NFS_NPROCS;

static uint32_t nfs_xid;
static bool nfs_xid_seeded;

uint32_t
nfs_xid_gen()
{
	if (!nfs_xid_seeded) {
		nfs_xid = arc4random();
		nfs_xid_seeded = true;
	}
	if (++nfs_xid == 0)
		nfs_xid = 1;
	return nfs_xid;
}

void
nfs_xid_set(uint32_t v)
{
	nfs_xid = v;
	nfs_xid_seeded = true;
}

int
nfs_authunix_len(const ucred *cr, int max_groups)
{
	int groups = cr->cr_ngroups - 1;
	if (max_groups > RPC_MAXGROUPS)
		max_groups = RPC_MAXGROUPS;
	if (groups > max_groups)
		groups = max_groups;
	if (groups < 0)
		groups = 0;
	return 4 * groups + 5 * NFSX_UNSIGNED;
}

mbuf *
nfsm_rpchead(const ucred *cr, bool v3, int procid, uint32_t auth_type, int auth_len,
    mbuf *mrest, int mrest_len, mbuf **mbp, uint32_t **xidpp)
{
	KASSERT(procid >= 0 && procid < NFS_NPROCS, ("nfsm_rpchead: procedure %d", procid));
	int authsiz = nfsm_rndup(auth_len);
	int hsiz = authsiz + 10 * NFSX_UNSIGNED;
	mbuf *mb;
	int room;
	if (hsiz > MHLEN) {
		mb = m_getcl(M_TRYWAIT, MT_DATA, M_PKTHDR);
		room = MCLBYTES;
	} else {
		mb = m_gethdr(M_TRYWAIT, MT_DATA);
		room = MHLEN;
	}
	// The header ends where the data area ends: the front stays free for
	// the record mark of a stream socket.
	mb->data = m_storage(mb) + room - hsiz;
	mb->len = hsiz;
	auto *tl = reinterpret_cast<uint32_t *>(mb->data);

	*xidpp = tl;
	txdr_unsigned(tl++, nfs_xid_gen());
	*tl++ = rpc_call;
	*tl++ = rpc_vers;
	txdr_unsigned(tl++, NFS_PROG);
	txdr_unsigned(tl++, v3 ? NFS_VER3 : NFS_VER2);
	txdr_unsigned(tl++, uint32_t(v3 ? procid : nfsv2_procid[procid]));
	txdr_unsigned(tl++, auth_type);
	txdr_unsigned(tl++, uint32_t(auth_len));
	if (auth_type == RPCAUTH_UNIX) {
		int ngroups = auth_len / NFSX_UNSIGNED - 5;
		KASSERT(ngroups >= 0 && ngroups <= RPC_MAXGROUPS && ngroups < cr->cr_ngroups,
		    ("nfsm_rpchead: %d groups", ngroups));
		*tl++ = 0;		// stamp
		*tl++ = 0;		// machine name, empty
		txdr_unsigned(tl++, cr->cr_uid);
		txdr_unsigned(tl++, cr->cr_groups[0]);
		txdr_unsigned(tl++, uint32_t(ngroups));
		for (int i = 1; i <= ngroups; i++)
			txdr_unsigned(tl++, cr->cr_groups[i]);
	} else {
		bzero(tl, authsiz);
		tl += authsiz / NFSX_UNSIGNED;
	}
	txdr_unsigned(tl++, RPCAUTH_NULL);	// verifier
	*tl = 0;

	mb->next = mrest;
	pkthdr &ph = m_pkthdr(mb);
	ph.len = hsiz + mrest_len;
	ph.rcv_ifl_index = 0;
	*mbp = mb;
	return mb;
}

mbuf *
nfs_record_mark(mbuf *m, int how)
{
	KASSERT(m->flags & M_PKTHDR, ("nfs_record_mark: no packet header"));
	int len = m_pkthdr(m).len;
	if (m_leadingspace(m) >= NFSX_UNSIGNED) {
		m->data -= NFSX_UNSIGNED;
		m->len += NFSX_UNSIGNED;
	} else {
		m = m_prepend(m, NFSX_UNSIGNED, how);
		if (m == nullptr)
			return nullptr;
	}
	m_pkthdr(m).len = len + NFSX_UNSIGNED;
	txdr_unsigned(m->data, RPC_LASTFRAG | uint32_t(len));
	return m;
}

int
nfs_reply_header(mbuf **md, caddr_t *dpos, bool v3, int *nfs_status)
{
	*nfs_status = 0;
	// The reply status and the word after it: a verifier flavour when
	// accepted, the reason when denied (a denial may be that short).
	auto *tl = static_cast<uint32_t *>(nfsm_dissect_xx(2 * NFSX_UNSIGNED, md, dpos));
	if (tl == nullptr)
		return EBADRPC;
	// Words are read bytewise: a reply's mbufs need not be aligned.
	uint32_t rstat = fxdr_unsigned(tl), next = fxdr_unsigned(tl + 1);
	if (rstat != RPC_MSGACCEPTED) {
		if (rstat != RPC_MSGDENIED)
			return EBADRPC;
		return next == RPC_MISMATCH ? EOPNOTSUPP : EACCES;
	}
	tl = static_cast<uint32_t *>(nfsm_dissect_xx(NFSX_UNSIGNED, md, dpos));
	if (tl == nullptr)
		return EBADRPC;
	uint32_t verflen = fxdr_unsigned(tl);
	if (verflen & 0x80000000u)
		return EBADRPC;
	if (verflen > 0) {
		if (verflen > 400)	// RPC bounds opaque_auth bodies at 400 bytes
			return EBADRPC;
		if (int error = nfsm_adv_xx(nfsm_rndup(int(verflen)), md, dpos); error != 0)
			return error;
	}
	tl = static_cast<uint32_t *>(nfsm_dissect_xx(NFSX_UNSIGNED, md, dpos));
	if (tl == nullptr)
		return EBADRPC;
	if (fxdr_unsigned(tl) != 0)
		return EPROTONOSUPPORT;
	tl = static_cast<uint32_t *>(nfsm_dissect_xx(NFSX_UNSIGNED, md, dpos));
	if (tl == nullptr)
		return EBADRPC;
	uint32_t status = fxdr_unsigned(tl);
	if (status == 0)
		return 0;
	// A status that would read as the reply-kept mark is no status.
	if (status & 0x80000000u)
		return EBADRPC;
	*nfs_status = int(status);
	return v3 ? (int(status) | NFSERR_RETERR) : int(status);
}

} // namespace kernel
