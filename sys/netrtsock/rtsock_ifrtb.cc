// Interface route-table binding requests. The record is 36 bytes and its
// header says so: type 30, the type's version and a fixed length of 36.

#include "netrtsock/rtsock_ifrtb.h"

#include "net/route/route.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_plain.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

uint32_t
rts_ifrtbmlen()
{
	return sizeof(rts_ifrtbm);
}

// The buffer must hold rts_ifrtbmlen bytes. It is cleared first, so fields not set here go out as
// zero.
uint32_t
rts_ifrtbmput(int op, uint32_t seq, int family, uint32_t iflidx, uint16_t table, uint8_t *buf)
{
	auto *m = reinterpret_cast<rts_ifrtbm *>(buf);
	memset(m, 0, sizeof(*m));
	rts_plain_hdr(&m->hdr, RTS_IFRTB_VERSION, RTS_IFRTB_TYPE, op, seq, false, sizeof(*m),
	    sizeof(*m));
	m->ifl_index = iflidx;
	m->table = table;
	m->family = uint8_t(family);
	return sizeof(*m);
}

// The message is an mbuf chain here, not a flat record. The result is an errno value, 0 for
// success without a reply, or -1 with a reply appended.
int
rts_ifrtbmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	int framelen = m_pkthdr(m).len;
	if (framelen < int(sizeof(rts_msghdr)))
		return EMSGSIZE;
	rts_ifrtbm rq;
	memset(&rq, 0, sizeof(rq));
	// A short frame fills only the front of the cleared record: 32 bytes leave the last 4 at zero.
	// The frame was checked to hold a full header, so the header fields can be read.
	m_copydata(m, 0, framelen < int(sizeof(rq)) ? framelen : int(sizeof(rq)), &rq);
	const rts_msghdr &h = rq.hdr;
	bool current = h.rtm_version >= RTS_IFRTB_VERSION;
	// Only a current version must carry all 36 bytes. A message length of 32 fails here for it,
	// while an older version passes if its fixed length and the frame agree. Bytes in the frame
	// beyond the message length are allowed.
	if ((current && h.rtm_msglen < sizeof(rq)) || h.rtm_msglen < h.rtm_fixlen ||
	    uint32_t(framelen) < h.rtm_msglen)
		return EMSGSIZE;
	if ((current && h.rtm_fixlen < sizeof(rq)) || h.rtm_fixlen < sizeof(rts_msghdr))
		return EINVAL;
	int op = h.rtm_op;
	if (op == RTM_ADD_AND_GET || op == RTM_CHANGE_AND_GET)
		return EOPNOTSUPP;
	if (rq.family < 1 || rq.family > AF_MAX_RT)
		return ENOPROTOOPT;
	rts_request_scope scope(cb, RTS_IFRTB_TYPE, op, false);
	uint32_t iflidx = rq.ifl_index;
	rtb *t = nullptr;
	// The index goes in and comes back through iflidx, so the reply uses that variable and not the
	// one in the request.
	int error = rt_table_if_request(op, rq.family, iflidx, rq.table, &iflidx, &t);
	if (error != 0 || (op != RTM_GET && op != RTM_GETNEXT))
		return error;
	mbuf *r = rts_getbuf(int(rts_ifrtbmlen()), nullptr, M_DONTWAIT);
	if (r == nullptr)
		return ENOBUFS;
	// A request that succeeds without finding a table is answered with RTS_IFRTB_NOTABLE.
	uint32_t n = rts_ifrtbmput(op, h.rtm_seq, rq.family, iflidx,
	    t != nullptr ? t->rtb_index : RTS_IFRTB_NOTABLE, mtod<uint8_t *>(r));
	// The buffer was sized by rts_ifrtbmlen and written by rts_ifrtbmput, so a change to the size
	// in one must be made in the other.
	if (n != rts_ifrtbmlen())
		panic("rts_rtbmproc length mismatch");
	r->len = int32_t(n);
	m_pkthdr(r).len = int32_t(n);
	rtsm_list_append(reply, r);
	return -1;
}

} // namespace kernel
