// Fuzz target for the NFS server's request side. Bytes: a flag byte (bit 0:
// the bytes are a TCP stream, else one datagram), a count (1 + byte % 8)
// of cut bytes and the cuts (each mbuf takes 1 + (cut & 63) bytes, the
// cuts repeat, at most 512 mbufs), then the bytes. A stream goes through
// the record splitter; every record (or the datagram, realigned) goes
// through the call-header parser, then the argument decoders of its
// procedure in protocol order (handles, names, set-attribute lists, the
// fixed words), then the reply header of its status. Whatever the bytes,
// no decoder reads past the chain, the cursor stays on it, names and
// lengths stay inside their limits, replies stay under the largest
// packet, and every mbuf taken is given back.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nfs_chain_fuzz.h"

#include "machine/host_mbuf.h"
#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsserver/nfs_srv.h"
#include "nfsserver/nfs_srvsubs.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"

using namespace nfsfuzz;

namespace {

mbuf *
build(const uint8_t *cuts, size_t ncuts, const uint8_t *p, size_t n)
{
	mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), *m = top;
	m->len = 0;
	size_t i = 0;
	int count = 0;
	while (n > 0) {
		size_t take = 1 + (cuts[i++ % ncuts] & 63);
		if (take > n)
			take = n;
		if (m->len != 0 || m != top) {
			if (++count > 512)
				take = n;
			mbuf *x = m_get(M_DONTWAIT, MT_DATA);
			if (take > size_t(MLEN))
				m_clget(x, M_DONTWAIT);
			x->len = 0;
			m->next = x;
			m = x;
		} else if (take > size_t(MHLEN)) {
			take = MHLEN;
		}
		if (take > size_t(m_trailingspace(m)))
			take = size_t(m_trailingspace(m));
		std::memcpy(m->data, p, take);
		m->len = int(take);
		p += take;
		n -= take;
	}
	return top;
}

// The procedure's arguments in protocol order; stops at the first failure.
int
arguments(nfsrv_desc *nd, mbuf *top)
{
	mbuf *md = nd->nd_pos_mbuf;
	caddr_t dpos = nd->nd_pos;
	const bool v3 = nd_v3(nd);
	nfsfh fh;
	int len, error;
	auto fh_ = [&]() { return nfsm_srvmtofh_xx(&fh, nd, &md, &dpos); };
	auto name = [&]() {
		if ((error = nfsm_srvnamesiz_xx(&len, NFS_MAXNAMLEN, &md, &dpos)) != 0)
			return error;
		check(len > 0 && len <= NFS_MAXNAMLEN, "name length outside its bounds");
		return nfsm_adv_xx(nfsm_rndup(len), &md, &dpos);
	};
	auto sattr = [&]() {
		vattr va = va_null;
		return nfsm_srvsattr_xx(&va, &md, &dpos);
	};
	auto words = [&](int n) { return nfsm_srvwords(n, &md, &dpos) != nullptr ? 0 : EBADRPC; };
	error = 0;
	switch (nd->nd_proc) {
	case NFSPROC_NULL:
	case NFSPROC_NOOP:
		return 0;
	case NFSPROC_GETATTR:
	case NFSPROC_READLINK:
	case NFSPROC_FSSTAT:
	case NFSPROC_FSINFO:
	case NFSPROC_PATHCONF:
		error = fh_();
		break;
	case NFSPROC_SETATTR:
		if ((error = fh_()) == 0)
			error = v3 ? (sattr() ?: words(1)) : words(8);
		break;
	case NFSPROC_ACCESS:
		if ((error = fh_()) == 0)
			error = words(1);
		break;
	case NFSPROC_LOOKUP:
	case NFSPROC_REMOVE:
	case NFSPROC_RMDIR:
		if ((error = fh_()) == 0)
			error = name();
		break;
	case NFSPROC_READ:
		if ((error = fh_()) == 0 && (error = words(v3 ? 2 : 1)) == 0) {
			error = nfsm_srvstrsiz_xx(&len, NFS_MAXDATA, &md, &dpos);
			if (error == 0)
				check(len > 0 && len <= NFS_MAXDATA, "read count outside its bounds");
		}
		break;
	case NFSPROC_WRITE:
		if ((error = fh_()) == 0 && (error = words(v3 ? 4 : 3)) == 0) {
			uint32_t *tl = nfsm_srvwords(1, &md, &dpos);
			if (tl == nullptr)
				return EBADRPC;
			int32_t n = int32_t(fxdr_unsigned(tl));
			if (n < 0 || n > NFS_MAXDATA)
				return EIO;
			error = nfsm_adv_xx(n, &md, &dpos);
		}
		break;
	case NFSPROC_CREATE:
	case NFSPROC_MKDIR:
		if ((error = fh_()) == 0 && (error = name()) == 0)
			error = v3 ? sattr() : words(nd->nd_proc == NFSPROC_MKDIR ? 1 : 8);
		break;
	case NFSPROC_SYMLINK:
		if ((error = fh_()) == 0 && (error = name()) == 0 && (!v3 || (error = sattr()) == 0) &&
		    (error = nfsm_srvnamesiz_xx(&len, NFS_MAXPATHLEN, &md, &dpos)) == 0) {
			check(len > 0 && len <= NFS_MAXPATHLEN, "link text outside its bounds");
			error = nfsm_adv_xx(nfsm_rndup(len), &md, &dpos);
		}
		break;
	case NFSPROC_MKNOD:
		if ((error = fh_()) == 0 && (error = name()) == 0 && (error = words(1)) == 0 &&
		    (error = sattr()) == 0)
			error = words(2);
		break;
	case NFSPROC_RENAME:
		if ((error = fh_()) == 0 && (error = name()) == 0 && (error = fh_()) == 0)
			error = name();
		break;
	case NFSPROC_LINK:
		if ((error = fh_()) == 0 && (error = fh_()) == 0)
			error = name();
		break;
	case NFSPROC_READDIR:
		if ((error = fh_()) == 0)
			error = words(v3 ? 5 : 2);
		break;
	case NFSPROC_READDIRPLUS:
		if ((error = fh_()) == 0)
			error = words(6);
		break;
	case NFSPROC_COMMIT:
		if ((error = fh_()) == 0)
			error = words(3);
		break;
	default:
		check(false, "procedure number outside the table");
	}
	// A failed decoder leaves the cursor anywhere; the server then
	// releases the chain without reading on.
	if (error == 0)
		check_cursor(top, md, dpos);
	return error;
}

void
one_request(mbuf *m, sockaddr *nam)
{
	nfsrv_desc nd{};
	nd.nd_mrep = nd.nd_pos_mbuf = m;
	nd.nd_pos = mtod<caddr_t>(m);
	nd.nd_dgram_addr = nam;
	int error = nfs_getreq(&nd, nullptr, 1);
	if (error != 0) {
		check(error == EBADRPC && nd.nd_mrep == nullptr, "header refused without its chain");
		return;
	}
	check(nd.nd_proc >= 0 && nd.nd_proc < NFS_NPROCS, "procedure outside the table");
	check(nd.nd_cred.cr_ngroups >= 0 && nd.nd_cred.cr_ngroups <= NGROUPS, "too many groups");
	check_cursor(m, nd.nd_pos_mbuf, nd.nd_pos);
	int status = arguments(&nd, m);
	m_freem(nd.nd_mrep);
	nd.nd_mrep = nullptr;
	mbuf *mb;
	caddr_t bpos;
	mtx_lock(&nfsd_mtx);
	mbuf *rep = nfs_rephead(0, &nd, nd.nd_status != 0 ? nd.nd_status : status, &mb, &bpos);
	mtx_unlock(&nfsd_mtx);
	int total = 0;
	for (mbuf *x = rep; x != nullptr; x = x->next)
		total += x->len;
	check(total >= 20 && total <= NFS_MAXPACKET, "reply header of a wrong size");
	m_freem(rep);
}

void
build_world()
{
	target_name = "nfsrv_request_fuzz";
	host_mbuf_boot();
	mtx_init(&nfsd_mtx, "nfsd_mtx", nullptr, MTX_DEF);
	nfsrv_xdr_init();
}

} // namespace

FUZZ_TARGET(build_world, 3, 0x12000)
{
	bool stream = data[0] & 1;
	size_t ncuts = 1 + data[1] % 8;
	if (size < 2 + ncuts + 1)
		return;
	const uint8_t *cuts = data + 2;
	const uint8_t *p = data + 2 + ncuts;
	size_t n = size - 2 - ncuts;
	u_int mbufs = mbstat.m_mbufs;
	mbuf *top = build(cuts, ncuts, p, n);
	if (stream) {
		nfsrv_sock slp{};
		slp.recq.init();
		slp.flag = sk_valid;
		slp.raw = top;
		mbuf *last = top;
		int cc = 0;
		for (mbuf *m = top; m != nullptr; m = m->next) {
			cc += m->len;
			last = m;
		}
		slp.rawend = last;
		slp.cc = cc;
		mtx_lock(&nfsd_mtx);
		int error = nfsrv_getstream(&slp, NFSRV_WAIT);
		mtx_unlock(&nfsd_mtx);
		check(error == 0 || error == EPERM || error == EWOULDBLOCK, "splitter error");
		check(slp.fraglen <= NFS_MAXPACKET, "a record past the largest request");
		while (nfsrv_inrec *r = slp.recq.first()) {
			slp.recq.remove(r);
			int len = 0;
			for (mbuf *m = r->m; m != nullptr; m = m->next)
				len += m->len;
			check(len > 0 && len <= NFS_MAXPACKET, "record length outside its bounds");
			one_request(r->m, nullptr);
			free(r, M_NFSRVDESC);
		}
		if (slp.raw != nullptr)
			m_freem(slp.raw);
		if (slp.frag != nullptr)
			m_freem(slp.frag);
	} else {
		mtx_lock(&nfsd_mtx);
		nfs_realign(&top, 0);
		mtx_unlock(&nfsd_mtx);
		one_request(top, nullptr);
	}
	check(mbstat.m_mbufs == mbufs, "mbufs leaked");
}
