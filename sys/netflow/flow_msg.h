#pragma once
// How the flow families build their plain messages: each builder writes
// a zeroed flat buffer, which becomes an mbuf chain for a reply to the
// requester, a report or an ifstate-mode socket's record.

#include "rtsmsg/rtsock_msg.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

struct mbuf;
struct rtcb;
struct rts_ifstate_ident;

// The header of a request, after the checks every plain request passes
// in their order; as the fixed fields are read from every request, an
// older layout must still carry them all (40).
[[nodiscard]] int flow_request_hdr(mbuf *m, uint8_t version, uint32_t fixed, rts_msghdr *h);

// The flat message as a chain from rts_getbuf (freeing flat); null
// without mbufs.
mbuf *flow_msg_copy(uint8_t *flat, uint32_t len);

// A message of len bytes that put writes; null without memory. A put
// whose length differs is fatal with the text what.
template <typename Put>
mbuf *
flow_msg(uint32_t len, Put put, const char *what)
{
	auto *flat = static_cast<uint8_t *>(malloc(len, M_TEMP, M_NOWAIT | M_ZERO));
	if (flat == nullptr)
		return nullptr;
	const uint32_t put_len = put(flat);
	if (put_len != len)
		panic("%s: length mismatch len=%u:put=%u", what, unsigned(len), unsigned(put_len));
	return flow_msg_copy(flat, len);
}

// The message in the reply slot for the requester alone: -1, or 55
// without mbufs.
void flow_reply_append(mbuf **reply, mbuf *m);
template <typename Put>
int
flow_reply(mbuf **reply, uint32_t len, Put put, const char *what)
{
	mbuf *m = flow_msg(len, put, what);
	if (m == nullptr)
		return ENOBUFS;
	flow_reply_append(reply, m);
	return -1;
}

// The message to the ifstate-mode socket being served: 0, 55 without
// mbufs, or the delivery's error (the message released).
int flow_deliver_msg(rts_ifstate_ident *ident, rtcb *cb, mbuf *m);
template <typename Put>
int
flow_deliver(rts_ifstate_ident *ident, rtcb *cb, uint32_t len, Put put, const char *what)
{
	return flow_deliver_msg(ident, cb, flow_msg(len, put, what));
}

} // namespace kernel
