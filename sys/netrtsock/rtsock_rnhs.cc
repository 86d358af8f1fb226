// Next-hop statistics requests.

#include "netrtsock/rtsock_rnhs.h"

#include "net/rnh.h"
#include "netpfe/rt_pfe_nh.h"
#include "netrtsock/rtsock_family.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

extern uint32_t vlx_re_type_word;	// the routing-engine type; 0 without one

namespace {

constexpr uint8_t RNHS_SRC_KERNEL = 0x1;
constexpr uint8_t RNHS_SRC_PFE = 0x2;
constexpr uint8_t RNHS_SRC_NOEXPAND = 0x10;
constexpr uint16_t RNHS_RQ_KERNEL = 0x1;
constexpr uint16_t RNHS_RQ_MASKED = 0x2;
constexpr uint16_t RNHS_MASK_BITS = 0x3ff;

uint32_t
pad4(uint32_t n)
{
	return (n + 3) & ~3u;
}

bool
rts_rnhs_engines()
{
	return vlx_re_type_word != 0 || tnp_chassis_id != 0;
}

} // namespace

mbuf *
rts_rnhsmput(rnh *nh, uint64_t packets, uint64_t bytes, uint32_t seq)
{
	mbuf *m = rts_getbuf(int(sizeof(rts_rnhsm)), nullptr, M_NOWAIT);
	if (m == nullptr)
		return nullptr;
	auto *r = mtod<rts_rnhsm *>(m);
	memset(r, 0, sizeof(*r));
	r->hdr.rtm_version = RTS_RNHS_VERSION;
	r->hdr.rtm_type = RTS_RNHS_TYPE;
	r->hdr.rtm_op = RTM_GET;
	r->hdr.rtm_flags = rnh_is_private(nh) ? RTM_F_PRIVATE : 0;
	r->hdr.rtm_msglen = sizeof(*r);
	r->hdr.rtm_seq = seq;
	r->hdr.rtm_fixlen = sizeof(*r);
	r->nh_index = nh->rnh_index;
	r->bytes = bytes;
	r->packets = packets;
	r->source = nh->rnh_afbyte;
	r->af = nh->rnh_af;
	r->nh_type = nh->rnh_type;
	r->lookup = nh->rnh_flags;
	m->len = int32_t(sizeof(*r));
	m_pkthdr(m).len = int32_t(sizeof(*r));
	return m;
}

int
rts_rnhsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	int len = m_pkthdr(m).len;
	if (len < int(sizeof(rts_msghdr)))
		return EMSGSIZE;
	rts_rnhsm rq;
	memset(&rq, 0, sizeof(rq));
	m_copydata(m, 0, len < int(sizeof(rq)) ? len : int(sizeof(rq)), &rq);
	const rts_msghdr &h = rq.hdr;
	uint32_t minlen = h.rtm_version >= 93 ? sizeof(rq) : sizeof(rts_msghdr);
	if (h.rtm_msglen < minlen || h.rtm_msglen < h.rtm_fixlen || uint32_t(len) < h.rtm_msglen)
		return EMSGSIZE;
	if (h.rtm_fixlen < minlen || h.rtm_fixlen < sizeof(rq))
		return EINVAL;
	uint32_t need = h.rtm_fixlen + pad4(rq.addr_len) + pad4(rq.tag_len) + pad4(rq.info_len);
	if (h.rtm_msglen < need)
		return EMSGSIZE;
	if (rq.af < 1 || rq.af > 58)
		return EPFNOSUPPORT;
	if (h.rtm_op != RTM_GET)
		return EOPNOTSUPP;
	switch (rq.info_kind) {
	case 0:
		break;
	case 3: case 4:
		// Member lists are read through the list kinds, not built here.
		if (rq.info_len == 0 || (rq.info_kind == 4 && rq.nh_type != RNH_INDEXED))
			return EINVAL;
		return EOPNOTSUPP;
	default:
		return EINVAL;
	}
	if (rq.source & ~(RNHS_SRC_KERNEL | RNHS_SRC_PFE | RNHS_SRC_NOEXPAND) ||
	    (rq.source & 0x3) == 0)
		return EINVAL;
	// Without a routing-engine type or a chassis there are no forwarding
	// engines: their counters alone cannot be had.
	bool engines = rts_rnhs_engines();
	if (!engines && (rq.source & 0x3) == RNHS_SRC_PFE)
		return EOPNOTSUPP;
	rq.req_flags |= RNHS_RQ_KERNEL;
	if ((rq.req_flags & RNHS_RQ_MASKED) && (rq.mask & RNHS_MASK_BITS) == 0)
		return EINVAL;
	// Finding a next hop by its address is the unicast kind's; a request
	// names it by index.
	if (rq.nh_index == 0)
		return rq.addr_len ? EOPNOTSUPP : ENOENT;
	rts_request_scope scope(cb, RTM_TYPE_RT, h.rtm_op, false);
	rnh *nh = rnh_lookup(rq.nh_index);
	if (nh == nullptr)
		return ENOENT;
	if (cb != nullptr && !rts_rtcb_op_ok(cb, rnh_is_private(nh), RTM_GET))
		return ENOENT;
	nh->rnh_afbyte = rq.source;
	uint64_t packets = 0, bytes = 0;
	if (rq.source & RNHS_SRC_KERNEL) {
		packets = nh->rnh_packets;
		bytes = nh->rnh_bytes;
	}
	// The engines' counters are summed on by the forwarding layer, which
	// replies once they are in.
	if (engines && (rq.source & RNHS_SRC_PFE) && nh->rnh_pfe && !rnh_is_private(nh)) {
		uint32_t index = nh->rnh_index;
		return rt_pfe_nh_get_stats(cb != nullptr ? cb->rtcb_socket : nullptr, h.rtm_seq, 1,
		    nh, &index, packets, bytes);
	}
	mbuf *r = rts_rnhsmput(nh, packets, bytes, h.rtm_seq);
	if (r == nullptr)
		return ENOBUFS;
	rtsm_list_append(reply, r);
	return -1;
}

} // namespace kernel
