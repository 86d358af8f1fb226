// The flow families' messages out of their flat buffers.

#include "netflow/flow_msg.h"

#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_ifs.h"
#include "netrtsock/rtsock_service_registry.h"
#include "netrtsock/rtsock_var.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"

namespace kernel {

int
flow_request_hdr(mbuf *m, uint8_t version, uint32_t fixed, rts_msghdr *h)
{
	if (m_pkthdr(m).len < int(sizeof *h))
		return EMSGSIZE;
	m_copydata(m, 0, sizeof *h, h);
	if (int e = rts_plain_check(*h, uint32_t(m_pkthdr(m).len), version, fixed, 0))
		return e;
	return h->rtm_msglen < fixed || h->rtm_fixlen < fixed ? EMSGSIZE : 0;
}

uint32_t
flow_hdr(uint8_t *buf, uint8_t version, uint8_t type, int op, uint32_t seq, uint32_t len,
    uint32_t fixlen)
{
	rts_msghdr h = {};
	rts_plain_hdr(&h, version, type, op, seq, false, len, uint16_t(fixlen));
	memcpy(buf, &h, sizeof h);
	return len;
}

void
flow_put_str(uint8_t *buf, uint32_t off, const char *s, uint32_t width)
{
	strlcpy(reinterpret_cast<char *>(buf + off), s, width);
}

mbuf *
flow_msg_copy(uint8_t *flat, uint32_t len)
{
	mbuf *m = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	if (m != nullptr) {
		m_copyback(m, 0, int(len), flat);
		m_pkthdr(m).len = int32_t(len);
	}
	free(flat, M_TEMP);
	return m;
}

bool
flow_report_wanted(const rts_msg_family &family)
{
	return *family.listeners != 0;
}

void
flow_report_msg(const rts_msg_family &family, uint8_t type, mbuf *m)
{
	if (m == nullptr)
		rts_service_lost(family.reporters, *family.listeners, type);
	else
		rts_msg_family_report(family, m);
}

void
flow_reply_append(mbuf **reply, mbuf *m)
{
	rtsm_list_append(reply, m);
}

bool
flow_answerable(const socket *so, const uint8_t *request, uint32_t len, uint32_t min,
    rts_msghdr *h)
{
	if (so == nullptr || request == nullptr || len < min || len < sizeof *h)
		return false;
	memcpy(h, request, sizeof *h);
	return true;
}

void
flow_answer_msg(socket *so, mbuf *m)
{
	rts_answer_later(so, m);
}

int
flow_deliver_msg(rts_ifstate_ident *ident, rtcb *cb, mbuf *m)
{
	if (m == nullptr)
		return ENOBUFS;
	int error = rts_inputifstate(m, ident, cb);
	if (error != 0)
		m_freem(m);
	return error;
}

} // namespace kernel
