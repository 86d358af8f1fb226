// Getting requests off the server's sockets: the receive upcall, record
// marking on streams, realignment, the RPC call header with its AUTH_UNIX
// credential, the reply header and the sending of replies.

#include "nfs/nfs_rpc.h"
#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsserver/nfs_srv.h"
#include "nfsserver/nfs_srvsubs.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// A system-space receive of whatever is there, without waiting.
int
srv_receive(socket *so, sockaddr **nam, mbuf **mp, int *got)
{
	// No iovec is given: the data comes back as an mbuf chain in *mp, and what is left of the byte
	// limit in the uio gives the count in *got.
	uio auio = kernel_uio(nullptr, 0, 0, NFSRV_MAXRECEIVE, UIO_READ, nullptr);
	*mp = nullptr;
	int flags = MSG_DONTWAIT;
	int error = so->so_proto->pr_usrreqs->pru_soreceive(so, nam, &auio, mp, nullptr,
	    &flags);
	*got = NFSRV_MAXRECEIVE - int(auio.uio_resid);
	return error;
}

nfsrv_inrec *
inrec_alloc(int waitflag)
{
	return static_cast<nfsrv_inrec *>(malloc(sizeof(nfsrv_inrec), M_NFSRVDESC,
	    (waitflag == NFSRV_WAIT ? M_WAITOK : M_NOWAIT) | M_ZERO));
}

} // namespace

// With NFSRV_NOWAIT nothing is read: sk_needrecv is set and an nfsd woken. Otherwise the socket is
// read with nfsd_mtx dropped around each receive, and whole requests end up on slp->recq, streams
// by way of nfsrv_getstream and datagrams directly.
void
nfsrv_rcv(socket *so, void *arg, int waitflag)
{
	auto *slp = static_cast<nfsrv_sock *>(arg);
	if ((slp->flag & sk_valid) == 0)
		return;
	mtx_lock(&nfsd_mtx);
	if (waitflag == NFSRV_NOWAIT) {
		// The upcall runs under socket locks: leave the bytes where they
		// are, so TCP flow control holds back a client that outruns us.
		slp->flag |= sk_needrecv;
	} else if (so->so_type == SOCK_STREAM) {
		mbuf *mp;
		int got;
		mtx_unlock(&nfsd_mtx);
		int error = srv_receive(so, nullptr, &mp, &got);
		mtx_lock(&nfsd_mtx);
		// No error but no data either means end of stream, so that case falls to sk_disconnect.
		// EWOULDBLOCK just means the socket is empty for now.
		if (error != 0 || mp == nullptr) {
			if (mp != nullptr)
				m_freem(mp);
			if (error == EWOULDBLOCK)
				slp->flag |= sk_needrecv;
			else
				slp->flag |= sk_disconnect;
		} else {
			if (slp->rawend != nullptr)
				slp->rawend->next = mp;
			else
				slp->raw = mp;
			slp->cc += got;
			while (mp->next != nullptr)
				mp = mp->next;
			slp->rawend = mp;
			error = nfsrv_getstream(slp, waitflag);
			// EPERM means a bad record mark; the start of the next record can then no longer be
			// found, so the connection has to go. Other errors leave the parse state intact for
			// another try.
			if (error == EPERM)
				slp->flag |= sk_disconnect;
			else if (error != 0)
				slp->flag |= sk_needrecv;
		}
	} else {
		for (;;) {
			mbuf *mp;
			sockaddr *nam = nullptr;
			int got;
			mtx_unlock(&nfsd_mtx);
			int error = srv_receive(so, &nam, &mp, &got);
			if (mp != nullptr) {
				nfsrv_inrec *rec = inrec_alloc(NFSRV_WAIT);
				mtx_lock(&nfsd_mtx);
				if (rec == nullptr) {
					if (nam != nullptr)
						free(nam, M_SONAME);
					m_freem(mp);
					continue;
				}
				// nfs_realign may drop the mutex, so the chain is realigned before the entry goes
				// on the queue, where another thread could take it.
				nfs_realign(&mp, 10 * NFSX_UNSIGNED);
				rec->nam = nam;
				rec->m = mp;
				slp->recq.insert_tail(rec);
			} else {
				if (nam != nullptr)
					free(nam, M_SONAME);
				mtx_lock(&nfsd_mtx);
			}
			if (error != 0) {
				if ((so->so_proto->pr_flags & PR_CONNREQUIRED) && error != EWOULDBLOCK)
					slp->flag |= sk_disconnect;
				break;
			}
			if (mp == nullptr)
				break;
		}
	}
	if (waitflag == NFSRV_NOWAIT &&
	    (!slp->recq.empty() || (slp->flag & (sk_needrecv | sk_disconnect))))
		nfsrv_wakenfsd(slp);
	mtx_unlock(&nfsd_mtx);
}

// Cuts complete records out of slp->raw and queues them. State between calls lives in slp: reclen
// is the body length still awaited, 0 when a mark comes next; frag and fraglen cover the fragments
// of the current record. The mutex is dropped for some allocations, and sk_parsing stays set
// through those gaps; entering again meanwhile panics.
int
nfsrv_getstream(nfsrv_sock *slp, int waitflag)
{
	kassert(mtx_owned(&nfsd_mtx));
	if (slp->flag & sk_parsing)
		panic("nfs getstream");
	slp->flag |= sk_parsing;
	int error = 0;
	for (;;) {
		if (slp->reclen == 0) {
			if (slp->cc < NFSX_UNSIGNED)
				break;
			// The mark may lie across mbufs; empty ones are skipped.
			uint8_t mark[4];
			mbuf *m = slp->raw;
			for (int i = 0; i < 4;) {
				if (m->len == 0) {
					mbuf *n = m->next;
					if (n == nullptr)
						panic("nfs getstream: short raw chain");
					m = n;
					continue;
				}
				mark[i++] = uint8_t(*m->data);
				m->data++;
				m->len--;
			}
			// Drop the empty mbufs now at the front.
			while (slp->raw != nullptr && slp->raw->len == 0 && slp->raw->next != nullptr)
				slp->raw = m_free(slp->raw);
			// The mark leaves cc at once, though its body may not have arrived. reclen keeps the
			// length, so a later call skips the mark and goes on with the body.
			slp->cc -= NFSX_UNSIGNED;
			// The top bit marks the last fragment and the other 31 bits give the length:
			// 0x80000064 is a last fragment of 100 bytes. Length 0 is refused below, which keeps
			// reclen == 0 free to mean that no mark has been read.
			uint32_t recmark = be32_get(mark);
			slp->reclen = int32_t(recmark & ~RPC_LASTFRAG);
			if (recmark & RPC_LASTFRAG)
				slp->flag |= sk_lastfrag;
			else
				slp->flag &= ~sk_lastfrag;
			// A record is never longer than the largest request, however
			// many fragments it comes in.
			if (slp->reclen <= 0 || slp->reclen > NFS_MAXPACKET ||
			    slp->fraglen + slp->reclen > NFS_MAXPACKET) {
				error = EPERM;
				break;
			}
			slp->fraglen += slp->reclen;
		}

		mbuf *recm;
		if (slp->cc == slp->reclen) {
			recm = slp->raw;
			slp->raw = slp->rawend = nullptr;
			slp->cc = slp->reclen = 0;
		} else if (slp->cc > slp->reclen) {
			// More is buffered than the fragment needs. With reclen 100 and mbufs of 60 and 80
			// bytes, the first goes whole, 40 bytes of the second are copied, and that mbuf stays
			// as raw with its data moved on by 40; cc falls from 140 to 40.
			int len = 0;
			mbuf *m = slp->raw, *om = nullptr;
			recm = nullptr;
			while (len < slp->reclen) {
				if (len + m->len > slp->reclen) {
					// The straddling mbuf: copy its front part.
					mtx_unlock(&nfsd_mtx);
					mbuf *m2 = m_copym(m, 0, slp->reclen - len,
					    waitflag == NFSRV_WAIT ? M_TRYWAIT : M_DONTWAIT);
					mtx_lock(&nfsd_mtx);
					// Nothing in raw, cc or reclen has been changed yet, so the same fragment can
					// be cut again on the next call. sk_parsing must be cleared here, or that call
					// would panic.
					if (m2 == nullptr) {
						slp->flag &= ~sk_parsing;
						return EWOULDBLOCK;
					}
					if (om != nullptr) {
						om->next = m2;
						recm = slp->raw;
					} else {
						recm = m2;
					}
					m->data += slp->reclen - len;
					m->len -= slp->reclen - len;
					len = slp->reclen;
				} else if (len + m->len == slp->reclen) {
					om = m;
					len += m->len;
					m = m->next;
					recm = slp->raw;
					om->next = nullptr;
				} else {
					om = m;
					len += m->len;
					m = m->next;
				}
			}
			slp->raw = m;
			slp->cc -= len;
			slp->reclen = 0;
		} else {
			break;
		}

		// The fragment joins the record being assembled.
		if (slp->frag == nullptr) {
			slp->frag = recm;
		} else {
			mbuf *m = slp->frag;
			while (m->next != nullptr)
				m = m->next;
			m->next = recm;
		}
		if (slp->flag & sk_lastfrag) {
			nfsrv_inrec *rec;
			if (waitflag == NFSRV_WAIT) {
				mtx_unlock(&nfsd_mtx);
				rec = inrec_alloc(waitflag);
				mtx_lock(&nfsd_mtx);
			} else {
				rec = inrec_alloc(waitflag);
			}
			// Without an entry the request is dropped but the stream stays in step, as its bytes
			// have already been taken from raw.
			if (rec == nullptr) {
				m_freem(slp->frag);
			} else {
				nfs_realign(&slp->frag, 10 * NFSX_UNSIGNED);
				rec->nam = nullptr;
				rec->m = slp->frag;
				slp->recq.insert_tail(rec);
			}
			slp->frag = nullptr;
			slp->fraglen = 0;
		}
	}
	slp->flag &= ~sk_parsing;
	return error;
}

// Words are decoded in place, so each mbuf must start on a 4-byte boundary and hold a multiple of
// 4 bytes. Aligned mbufs at the front are kept; pm ends at the link to the first bad one, where
// the copy is hung. A held nfsd_mtx is dropped while memory is awaited, so no other thread may be
// able to reach the chain.
void
nfs_realign(mbuf **pm, int)
{
	++nfsrv_realign_test;
	mbuf *m;
	while ((m = *pm) != nullptr) {
		if ((m->len & 0x3) || (uintptr_t(m->data) & 0x3))
			break;
		pm = &m->next;
	}
	if (m == nullptr)
		return;
	// Copy the misaligned mbuf and all behind it into an aligned chain.
	bool locked = mtx_owned(&nfsd_mtx);
	if (locked)
		mtx_unlock(&nfsd_mtx);
	mbuf *n = m_get(M_TRYWAIT, MT_DATA);
	if (m->len >= MINCLSIZE)
		m_clget(n, M_TRYWAIT);
	n->len = 0;
	int off = 0;
	while (m != nullptr) {
		m_copyback(n, off, m->len, m->data);
		off += m->len;
		m = m->next;
	}
	if (locked)
		mtx_lock(&nfsd_mtx);
	m_freem(*pm);
	*pm = n;
	++nfsrv_realign_count;
}

// Takes the oldest request off the queue and parses its header. ENOBUFS means nothing to do now,
// also when the reply queue is full, so that requests wait instead of adding replies. On success
// the descriptor owns the mbufs and the address; on failure nfs_getreq has freed the mbufs and the
// rest is freed here.
int
nfsrv_dorec(nfsrv_sock *slp, nfsd_rec *nfsd, nfsrv_desc **ndp)
{
	kassert(mtx_owned(&nfsd_mtx));
	*ndp = nullptr;
	if ((slp->flag & sk_valid) == 0 || slp->recq.empty() || nfsrv_replies_full(slp))
		return ENOBUFS;
	nfsrv_inrec *rec = slp->recq.first();
	slp->recq.remove(rec);
	sockaddr *nam = rec->nam;
	mbuf *m = rec->m;
	free(rec, M_NFSRVDESC);
	mtx_unlock(&nfsd_mtx);
	auto *nd = static_cast<nfsrv_desc *>(malloc(sizeof(nfsrv_desc), M_NFSRVDESC, M_WAITOK));
	mtx_lock(&nfsd_mtx);
	bzero(nd, sizeof(*nd));
	nd->nd_mrep = m;
	nd->nd_pos_mbuf = m;
	nd->nd_pos = mtod<caddr_t>(m);
	nd->nd_dgram_addr = nam;
	int error = nfs_getreq(nd, nfsd, 1);
	if (error != 0) {
		if (nam != nullptr)
			free(nam, M_SONAME);
		free(nd, M_NFSRVDESC);
		return error;
	}
	*ndp = nd;
	nfsd->nd = nd;
	return 0;
}

// There are two kinds of refusal: fail frees the request and returns EBADRPC, while noop returns 0
// with nd_status set and NFSPROC_NOOP as the procedure, so that nfs_rephead can turn the status
// into an error reply.
int
nfs_getreq(nfsrv_desc *nd, nfsd_rec *, int has_header)
{
	mbuf *md = nd->nd_pos_mbuf;
	caddr_t dpos = nd->nd_pos;
	auto fail = [&]() {
		m_freem(nd->nd_mrep);
		nd->nd_mrep = nullptr;
		return EBADRPC;
	};
	// Ten words reach from the xid through call type, RPC version, program, version, procedure,
	// credential flavour and length to the stamp and the length of the machine name. Without the
	// xid and call type there are eight.
	const int words = has_header ? 10 : 8;
	auto *tl = static_cast<uint32_t *>(nfsm_dissect_xx(words * NFSX_UNSIGNED, &md, &dpos));
	if (tl == nullptr)
		return fail();
	if (has_header) {
		nd->nd_xid = fxdr_unsigned(tl++);
		if (*tl++ != nfsrv_rpc_call)
			return fail();
	}
	nd->nd_status = 0;
	nd->nd_flags = 0;
	nd->nd_proc = 0;
	auto noop = [&](int status) {
		nd->nd_status = status;
		nd->nd_proc = NFSPROC_NOOP;
		nd->nd_pos_mbuf = md;
		nd->nd_pos = dpos;
		return 0;
	};
	if (*tl++ != nfsrv_rpc_vers)
		return noop(ERPCMISMATCH_);
	if (*tl != nfsrv_nfs_prog)
		return noop(EPROGUNAVAIL_);
	tl++;
	uint32_t nfsvers = fxdr_unsigned(tl++);
	if (nfsvers < NFS_VER2 || nfsvers > NFS_VER3)
		return noop(EPROGMISMATCH_);
	uint32_t proc = fxdr_unsigned(tl++);
	nd->nd_proc = int(proc);
	// Returns before the credential is read, so neither nd_cred nor ND_NFSV3 is set for a null
	// call.
	if (proc == NFSPROC_NULL) {
		nd->nd_pos_mbuf = md;
		nd->nd_pos = dpos;
		return 0;
	}
	if (nfsvers == NFS_VER3) {
		nd->nd_flags = ND_NFSV3;
		if (proc >= uint32_t(NFS_NPROCS))
			return noop(EPROCUNAVAIL_);
	} else {
		if (proc > 17)
			return noop(EPROCUNAVAIL_);
		nd->nd_proc = nfsrv_nfsv3_procid[proc];
	}
	uint32_t auth_type = *tl++;
	uint32_t len = fxdr_unsigned(tl++);
	if (len > uint32_t(RPCAUTH_MAXSIZ))
		return fail();
	if (auth_type != nfsrv_rpc_auth_unix)
		return noop(NFSERR_AUTHERR | AUTH_REJECTCRED);
	// The stamp, then the machine name, skipped with its padding.
	tl++;
	uint32_t namelen = fxdr_unsigned(tl);
	if (namelen > uint32_t(NFS_MAXNAMLEN))
		return fail();
	if (nfsm_adv_xx(nfsm_rndup(int(namelen)), &md, &dpos) != 0)
		return fail();
	tl = static_cast<uint32_t *>(nfsm_dissect_xx(3 * NFSX_UNSIGNED, &md, &dpos));
	if (tl == nullptr)
		return fail();
	ucred *cr = &nd->nd_cred;
	bzero(cr, sizeof(*cr));
	cr->cr_ref = 1;
	cr->cr_uid = fxdr_unsigned(tl++);
	cr->cr_groups[0] = fxdr_unsigned(tl++);
	uint32_t ngroups = fxdr_unsigned(tl);
	if (ngroups > uint32_t(RPC_MAXGROUPS))
		return fail();
	// Two words more than the groups: the verifier's flavour and length. With 3 groups, 5 words
	// are taken and cr_ngroups becomes 4, since the gid already fills slot 0. Groups that do not
	// fit in NGROUPS are read past but not kept.
	tl = static_cast<uint32_t *>(
	    nfsm_dissect_xx(int(ngroups + 2) * NFSX_UNSIGNED, &md, &dpos));
	if (tl == nullptr)
		return fail();
	for (uint32_t i = 0; i < ngroups; i++) {
		gid_t g = fxdr_unsigned(tl++);
		if (i < uint32_t(NGROUPS) - 1)
			cr->cr_groups[i + 1] = g;
	}
	cr->cr_ngroups = short(ngroups >= uint32_t(NGROUPS) ? NGROUPS : ngroups + 1);
	if (cr->cr_ngroups > 1)
		nfsrvw_sort(cr->cr_groups, cr->cr_ngroups);
	// The verifier: flavour unchecked, body skipped.
	tl++;
	len = fxdr_unsigned(tl);
	if (len > uint32_t(RPCAUTH_MAXSIZ))
		return fail();
	if (len > 0 && nfsm_adv_xx(nfsm_rndup(int(len)), &md, &dpos) != 0)
		return fail();
	nd->nd_pos_mbuf = md;
	nd->nd_pos = dpos;
	return 0;
}

// Builds the reply header and leaves *mbp and *bposp at the point where the results are appended.
// siz is a size hint for choosing a cluster; a failed version 2 call has no results, hence 0.
mbuf *
nfs_rephead(int siz, nfsrv_desc *nd, int err, mbuf **mbp, caddr_t *bposp)
{
	nd->nd_status = err;
	if (err != 0 && (nd->nd_flags & ND_NFSV3) == 0)
		siz = 0;
	bool locked = mtx_owned(&nfsd_mtx);
	if (locked)
		mtx_unlock(&nfsd_mtx);
	mbuf *mreq = m_gethdr(M_TRYWAIT, MT_DATA);
	mreq->len = 6 * NFSX_UNSIGNED;
	if (max_hdr + siz + 28 >= MINCLSIZE) {
		m_clget(mreq, M_TRYWAIT);
	} else {
		// Room is left in front for the headers of the lower layers, at most max_hdr and rounded
		// down to 4 so that the words stay aligned.
		int lead = m_trailingspace(mreq) - 6 * NFSX_UNSIGNED;
		if (lead > max_hdr)
			lead = max_hdr;
		mreq->data += lead & ~3;
	}
	if (locked)
		mtx_lock(&nfsd_mtx);
	mbuf *mb = mreq;
	auto *tl = mtod<uint32_t *>(mreq);
	caddr_t bpos = reinterpret_cast<caddr_t>(tl) + mreq->len;
	*tl++ = be32(nd->nd_xid);
	*tl++ = nfsrv_rpc_reply;
	if (err == ERPCMISMATCH_ || (err & NFSERR_AUTHERR)) {
		*tl++ = nfsrv_rpc_msgdenied;
		if (err & NFSERR_AUTHERR) {
			*tl++ = nfsrv_rpc_autherr;
			txdr_unsigned(tl, uint32_t(err & ~NFSERR_AUTHERR));
			// An authentication refusal has 5 words, not 6: xid, reply, denied, auth error and the
			// reason. Length and write position both step back by one word.
			mreq->len -= NFSX_UNSIGNED;
			bpos -= NFSX_UNSIGNED;
		} else {
			*tl++ = nfsrv_rpc_mismatch;
			txdr_unsigned(tl++, 2);
			txdr_unsigned(tl, 2);
		}
	} else {
		*tl++ = nfsrv_rpc_msgaccepted;
		*tl++ = 0;
		*tl++ = 0;
		switch (err) {
		case EPROGUNAVAIL_:
			txdr_unsigned(tl, 1);
			break;
		case EPROGMISMATCH_: {
			// Accept status 2 is followed by the lowest and highest version served, 2 and 3.
			txdr_unsigned(tl, 2);
			auto *t2 = static_cast<uint32_t *>(nfsm_build_xx(2 * NFSX_UNSIGNED, &mb,
			    &bpos));
			txdr_unsigned(t2, 2);
			txdr_unsigned(t2 + 1, 3);
			break;
		}
		case EPROCUNAVAIL_:
			txdr_unsigned(tl, 3);
			break;
		case EBADRPC:
			txdr_unsigned(tl, 4);
			break;
		default:
			*tl = 0;
			if (err != NFSERR_RETVOID) {
				auto *t2 = static_cast<uint32_t *>(nfsm_build_xx(NFSX_UNSIGNED, &mb,
				    &bpos));
				*t2 = err != 0 ? be32(uint32_t(nfsrv_errmap(nd, err))) : 0;
			}
			break;
		}
	}
	*mbp = mb;
	*bposp = bpos;
	if (err != 0 && err != NFSERR_RETVOID)
		nfsrvstats.srv_rpc_errors++;
	return mreq;
}

// EINTR, ERESTART, EWOULDBLOCK and EPIPE are handed back; other errors end up as 0. A connected
// socket gets no address. A datagram lost for want of buffers counts as sent, because that
// transport promises no delivery anyway.
int
nfsrv_send(socket *so, sockaddr *nam, mbuf *top)
{
	sockaddr *sendnam = ((so->so_proto->pr_flags & PR_CONNREQUIRED) ||
	    (so->so_state & SS_ISCONNECTED)) ? nullptr : nam;
	int flags = so->so_type == SOCK_SEQPACKET ? MSG_EOR : 0;
	int error = so->so_proto->pr_usrreqs->pru_sosend(so, sendnam, nullptr, top, nullptr,
	    flags, curthread);
	if (error == ENOBUFS && so->so_type == SOCK_DGRAM)
		error = 0;
	if (error != 0) {
		kern_log(LOG_INFO, "nfsd send error %d\n", error);
		if (error != EINTR && error != ERESTART && error != EWOULDBLOCK && error != EPIPE)
			error = 0;
	}
	return error;
}

// Takes over m in every case. One thread at a time sends, marked by sk_sending; others append
// their reply and return 0 at once, leaving it to that thread. Replies thus do not mix on the
// stream and go out in queue order, although the mutex is dropped during each send.
int
nfsrv_sendstream(nfsrv_sock *slp, mbuf *m)
{
	kassert(mtx_owned(&nfsd_mtx));
	if ((slp->flag & sk_valid) == 0) {
		m_freem(m);
		return EPIPE;
	}
	m->nextpkt = nullptr;
	if (slp->replyq_tail != nullptr)
		slp->replyq_tail->nextpkt = m;
	else
		slp->replyq = m;
	slp->replyq_tail = m;
	slp->replyq_len++;
	if (slp->flag & sk_sending)
		return 0;
	slp->flag |= sk_sending;
	int error = 0;
	while ((slp->flag & sk_valid) && (m = slp->replyq) != nullptr) {
		slp->replyq = m->nextpkt;
		if (slp->replyq == nullptr)
			slp->replyq_tail = nullptr;
		m->nextpkt = nullptr;
		slp->replyq_len--;
		mtx_unlock(&nfsd_mtx);
		error = nfsrv_send(slp->so, nullptr, m);
		mtx_lock(&nfsd_mtx);
		if (error != 0)
			break;
	}
	slp->flag &= ~sk_sending;
	if ((slp->flag & sk_valid) == 0) {
		// Torn down meanwhile: the close was left to this thread.
		nfsrv_zapsock(slp);
		return EPIPE;
	}
	if (error == EWOULDBLOCK) {
		// The send waited its bound for room: the client reads nothing.
		// Reset rather than close, so no data is left to push at it.
		printf("nfsd: client does not drain its replies, dropped\n");
		linger l{1, 0};
		mtx_unlock(&nfsd_mtx);
		(void)so_setsockopt(slp->so, SOL_SOCKET, SO_LINGER, &l, sizeof l);
		mtx_lock(&nfsd_mtx);
		return EPIPE;
	}
	// Requests held back while the queue was full are served again.
	if (!nfsrv_replies_full(slp) &&
	    ((slp->flag & sk_needrecv) || !slp->recq.empty()))
		nfsrv_wakenfsd(slp);
	return error;
}

} // namespace kernel
