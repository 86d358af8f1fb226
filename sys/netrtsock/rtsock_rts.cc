// Route-statistics requests and the late replies of the forwarding layer.

#include "netrtsock/rtsock_rts.h"

#include "ifjournal/ifs_peer_report.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_stats.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_rnhs.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

constexpr uint16_t RTS_RQ_KERNEL = 0x1;
constexpr uint16_t RTS_RQ_MASKED = 0x2;
constexpr uint16_t RTS_MASK_BITS = 0x3ff;
constexpr uint32_t RTS_MAX_PLEN = 160;

uint32_t
pad4(uint32_t n)
{
	return (n + 3) & ~3u;
}

void
rts_block_fill(rts_rts_block *b, uint64_t first, uint64_t second)
{
	memset(b, 0, sizeof(*b));
	b->first = first;
	b->second = second;
	timeval tv;
	microuptime(&tv);
	b->sec = uint32_t(tv.tv_sec);
	b->usec = uint32_t(tv.tv_usec);
	b->two = 2;
	b->three = 3;
}

// The route owner's reading as one reply block: the byte count first and
// the packet count second, as in the forwarding engines' late replies.
int
rts_getstats(rtb *t, int op, uint8_t selector, uint16_t plen, const uint8_t *prefix,
    uint8_t type, uint32_t ifindex, uint16_t dkind, uint16_t dsub, rt **out,
    rts_rts_block *block)
{
	rt_stats_reply rec;
	rtcb *cb = current_rtcb;
	const net_request *req = rts_request_of(cb);
	// Where the engines' late reply goes.
	rts_asker asker = {cb != nullptr ? cb->rtcb_socket : nullptr,
	    cb != nullptr ? cb->rtcb_seq : 0, cb != nullptr ? cb->rtcb_curmsg : nullptr,
	    rts_rnhsm_reply, rts_rtsm_reply};
	int error = rt_getstats(req, cb != nullptr ? &asker : nullptr, t, op, selector, plen,
	    prefix, type, ifindex, dkind, dsub, out, &rec);
	if (error == 0)
		rts_block_fill(block, rec.rsr_bytes, rec.rsr_packets);
	return error;
}

// Appends one record when the receive buffer holds it; otherwise the
// reply is dropped (the daemon sees none).
void
rts_append_or_drop(socket *so, mbuf *m)
{
	if (sbspace(&so->so_rcv) < m_pkthdr(m).len) {
		m_freem(m);
		return;
	}
	m->flags |= M_EOR;
	SOCKBUF_LOCK(&so->so_rcv);
	sbappendrecord_locked(&so->so_rcv, m);
	sorwakeup_locked(so);
}

} // namespace

uint32_t
rts_rtsmlen(const rt *r, int nblocks)
{
	return 48 + 4 * ((r->rt_plen + 31) / 32 + 7 * uint32_t(nblocks));
}

uint32_t
rts_rtsmput(int op, uint32_t seq, int family, uint8_t selector, const rt *r,
    const rts_rts_block *blocks, int nblocks, uint8_t *buf)
{
	uint32_t len = rts_rtsmlen(r, nblocks);
	memset(buf, 0, len);
	auto *m = reinterpret_cast<rts_rtsm *>(buf);
	rts_plain_hdr(&m->hdr, RTS_RTS_VERSION, RTS_RTS_TYPE, op, seq,
	    rt_is_private(const_cast<rt *>(r)), len, sizeof(*m));
	m->hdr.rtm_aux = selector;
	m->table = r->rt_tableid;
	m->af = uint8_t(family);
	m->rt_type = r->rt_type;
	m->plen = r->rt_plen;
	m->ifindex = r->rt_ifindex;
	m->stats_len = uint8_t(sizeof(rts_rts_block) * nblocks);
	uint32_t pwords = (r->rt_plen + 31) / 32;
	memcpy(buf + sizeof(*m), r->rt_key, (r->rt_plen + 7) / 8);
	memcpy(buf + sizeof(*m) + 4 * pwords, blocks, sizeof(rts_rts_block) * nblocks);
	return len;
}

int
rts_rtsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	int len = m_pkthdr(m).len;
	if (len < int(sizeof(rts_msghdr)))
		return EMSGSIZE;
	rts_rtsm rq;
	memset(&rq, 0, sizeof(rq));
	m_copydata(m, 0, len < int(sizeof(rq)) ? len : int(sizeof(rq)), &rq);
	const rts_msghdr &h = rq.hdr;
	bool v91 = h.rtm_version >= 91;
	if ((v91 && h.rtm_msglen < sizeof(rq)) || h.rtm_msglen < h.rtm_fixlen ||
	    uint32_t(len) < h.rtm_msglen)
		return EMSGSIZE;
	// The request's fields sit in the 48-byte fixed part whatever the
	// version, so a shorter one cannot be read.
	if (h.rtm_fixlen < sizeof(rq))
		return EINVAL;
	if (rq.plen > RTS_MAX_PLEN)
		return EINVAL;
	uint32_t pbytes = 4 * ((rq.plen + 31) / 32);
	if (h.rtm_msglen < h.rtm_fixlen + pbytes + pad4(rq.stats_len) + pad4(rq.extra_len))
		return EMSGSIZE;
	if (rq.af > 58)
		return EPFNOSUPPORT;
	rtb *t = rt_table_find(rq.af, rq.table);
	if (t == nullptr)
		return EPFNOSUPPORT;
	if (h.rtm_op != RTM_GET && h.rtm_op != RTM_GETNEXT)
		return EOPNOTSUPP;
	rq.req_flags |= RTS_RQ_KERNEL;
	if ((rq.req_flags & RTS_RQ_MASKED) && (rq.mask & RTS_MASK_BITS) == 0)
		return EINVAL;
	uint8_t prefix[RTS_MAX_PLEN / 8] = {};
	m_copydata(m, h.rtm_fixlen, int(pbytes), prefix);
	rts_request_scope scope(cb, RTS_RTS_TYPE, h.rtm_op, false);
	rt *r = nullptr;
	rts_rts_block block;
	int error = rts_getstats(t, h.rtm_op, h.rtm_aux, rq.plen, prefix, rq.rt_type,
	    rq.ifindex, rq.dkind, rq.dsubkind, &r, &block);
	if (error == -1)
		return 0;
	if (error != 0)
		return error;
	if (cb != nullptr && !rts_rtcb_op_ok(cb, rt_is_private(r), RTM_GET))
		return ENOENT;
	uint32_t rlen = rts_rtsmlen(r, 1);
	mbuf *out = rts_getbuf(int(rlen), nullptr, M_NOWAIT);
	if (out == nullptr)
		return ENOBUFS;
	uint8_t buf[48 + 4 * (RTS_MAX_PLEN / 32) + 2 * sizeof(rts_rts_block)];
	if (rts_rtsmput(h.rtm_op, h.rtm_seq, rq.af, h.rtm_aux, r, &block, 1, buf) != rlen)
		panic("rts_rtsmproc length mismatch");
	m_copyback(out, 0, int(rlen), buf);
	rtsm_list_append(reply, out);
	return -1;
}

void
rt_pfe_rts_reply(rt *r, rts_pfe_stats_req *rq)
{
	if (rq == nullptr || rq->so == nullptr || rq->msg == nullptr || r == nullptr)
		return;
	rts_rtsm h;
	memset(&h, 0, sizeof(h));
	int have = m_pkthdr(rq->msg).len;
	m_copydata(rq->msg, 0, have < int(sizeof(h)) ? have : int(sizeof(h)), &h);
	rts_rts_block blocks[2];
	rts_block_fill(&blocks[0], rq->counters[0][0], rq->counters[0][1]);
	rts_block_fill(&blocks[1], rq->counters[1][0], rq->counters[1][1]);
	int n = r->rt_pfeproto == RTS_RTS_TWO_BLOCK_PROTO ? 2 : 1;
	uint32_t len = rts_rtsmlen(r, n);
	mbuf *m = rts_getbuf(int(len), nullptr, M_NOWAIT);
	if (m == nullptr)
		return;
	uint8_t buf[48 + 4 * (RTS_MAX_PLEN / 32) + 2 * sizeof(rts_rts_block)];
	rts_rtsmput(h.hdr.rtm_op, h.hdr.rtm_seq, h.af, h.hdr.rtm_aux, r, blocks, n, buf);
	m_copyback(m, 0, int(len), buf);
	rts_append_or_drop(rq->so, m);
}

void
rts_rtsm_reply(socket *so, rt *r, mbuf *msg, const uint64_t counters[2][2])
{
	rts_pfe_stats_req reply = {};
	reply.so = rts_open_socket(so);
	reply.msg = msg;
	reply.route = r;
	for (int i = 0; i < 2; i++) {
		reply.counters[i][0] = counters[i][0];
		reply.counters[i][1] = counters[i][1];
	}
	rt_pfe_rts_reply(r, &reply);
}

void
rts_rnhsm_reply(socket *so, rnh *nh, const uint64_t sums[2], uint32_t seq)
{
	so = rts_open_socket(so);
	if (so == nullptr || nh == nullptr)
		return;
	mbuf *m = rts_rnhsmput(nh, sums[0], sums[1], seq);
	if (m != nullptr)
		rts_append_or_drop(so, m);
}

} // namespace kernel
