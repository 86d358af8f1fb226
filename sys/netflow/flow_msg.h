#pragma once
// How the flow families build their plain messages: each builder writes
// a zeroed flat buffer, which becomes an mbuf chain for a reply to the
// requester, a report or an ifstate-mode socket's record.

#include "ifjournal/ifs_flow_records.h"
#include "netrtsock/rtsock_registry.h"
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

// The plain header at the head of buf; returns len.
uint32_t flow_hdr(uint8_t *buf, uint8_t version, uint8_t type, int op, uint32_t seq,
    uint32_t len, uint32_t fixlen);
// A string of at most width - 1 characters, NUL-padded, at off.
void flow_put_str(uint8_t *buf, uint32_t off, const char *s, uint32_t width);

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

// A family's report of len bytes that put writes to its listener lists,
// when there are any; none built (no memory) moves their sequence for the
// type on, so that their readers see the loss. Reporters give 0.
struct rts_msg_family;
bool flow_report_wanted(const rts_msg_family &family);
void flow_report_msg(const rts_msg_family &family, uint8_t type, mbuf *m);
template <typename Put>
int
flow_report(const rts_msg_family &family, uint8_t type, uint32_t len, Put put, const char *what)
{
	if (flow_report_wanted(family))
		flow_report_msg(family, type, flow_msg(len, put, what));
	return 0;
}

// A change's record, by operation: an add's new record of the type and
// kind in the object's slot, a change of the record, or detach() for a
// delete (which hangs the object's snapshot on its record).
template <typename Detach>
void
flow_publish(int op, int ifs_type, rts_ifstate **slot, uint32_t kind, Detach detach)
{
	if (op == 1)
		flow_ifstate_attach(ifs_type, slot, kind);
	else if (op == 2)
		flow_ifstate_change(*slot);
	else
		detach();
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

// The header of a kept request of at least min bytes that a later
// answer is built from: false when there is no one or nothing to answer.
bool flow_answerable(const struct socket *so, const uint8_t *request, uint32_t len,
    uint32_t min, rts_msghdr *h);
// A later answer of len bytes that put writes, for the socket that asked
// while it is open and has room.
void flow_answer_msg(struct socket *so, mbuf *m);
template <typename Put>
void
flow_answer_later(struct socket *so, uint32_t len, Put put, const char *what)
{
	if (mbuf *m = flow_msg(len, put, what))
		flow_answer_msg(so, m);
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
