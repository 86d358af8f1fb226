// Opaque queries from daemons (type 79): a device's engines asked with a
// payload the kernel does not read, and, when the daemon asks for it, one
// answer listing every engine's reply.

#include "netrtsock/rtsock_async_opaque.h"

#include "ifjournal/ifs_async_opaque.h"
#include "ifjournal/ifs_pic_event.h"
#include "net/if_var.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

rts_async_opaque_modem_fn rts_async_opaque_modem;

namespace {

// The family's refusal lines, one per request however many come.
rts_log_limit opaque_log_limit;

constexpr uint8_t RTS_ASYNC_OPAQUE_MSG_TYPE = 79;
enum : uint8_t { OPAQUE_SUB_QUERY = 5, OPAQUE_SUB_MODEM = 7, OPAQUE_SUB_QUERY2 = 8 };

// The answer replacing the request: -1 with it, or 55 without a buffer.
int
answer(const rts_msghdr &h, uint8_t subtype, const async_opaque_replies &q,
    const uint8_t *head, mbuf **reply)
{
	const uint32_t len = ASYNC_OPAQUE_REPLY_LIST_FIXED + q.total;
	mbuf *r = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	if (r == nullptr) {
		kern_log(LOG_ERR, "%s: couldn't allocate memory for reply\n", "rts_async_opaqueproc");
		return ENOBUFS;
	}
	const uint32_t n = rts_async_opaque_reply_list_mput(h.rtm_op, h.rtm_seq, subtype, &q, head,
	    mtod<uint8_t *>(r));
	if (n != len)
		panic("%s(): length mismatch, expected %u, received %u", "rts_async_opaqueproc", len, n);
	m_pkthdr(r).len = int32_t(len);
	rtsm_list_append(reply, r);
	return -1;
}

} // namespace

int
rts_async_opaqueproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	const auto *h = mtod<const rts_msghdr *>(m);
	if (int e = rts_plain_check(*h, uint32_t(m->len), RTS_ASYNC_OPAQUE_VERSION,
	    RTS_ASYNC_OPAQUE_FIXLEN, 0))
		return e;
	// The fields are read from every request: an older layout must still
	// hold them.
	if (h->rtm_msglen < RTS_ASYNC_OPAQUE_FIXLEN)
		return EMSGSIZE;
	uint8_t *bytes = mtod<uint8_t *>(m);
	uint32_t ao_flags, payload_len;
	memcpy(&ao_flags, bytes + 24, 4);
	memcpy(&payload_len, bytes + 28, 4);
	const uint32_t at = h->rtm_fixlen;
	// A payload of the length it claims, at least the block's head with
	// the device index, and the data the head counts.
	if (payload_len < ASYNC_OPAQUE_HEAD_LEN || payload_len > h->rtm_msglen - at)
		return EINVAL;
	uint8_t *block = bytes + at;
	uint16_t ifindex, data_len;
	memcpy(&ifindex, block + ASYNC_OPAQUE_HEAD_IFD, 2);
	memcpy(&data_len, block + ASYNC_OPAQUE_HEAD_LEN_FIELD, 2);
	const uint8_t subtype = bytes[23];
	const int op = h->rtm_op;
	const bool wait = (ao_flags & ASYNC_OPAQUE_MSG_ACK_REQD) != 0;
	if (wait && (ao_flags & ASYNC_OPAQUE_NONBLOCKING)) {
		if (rts_log_allowed(&opaque_log_limit))
			kern_log(LOG_ERR, "%s(): op %s IFLINDEX %d, setting "
			    "ASYNC_OPAQUE_MSG_ACK_REQD is not supported for a non-blocking socket \n",
			    "rts_async_opaqueproc", rtm_op_str(op), int(ifindex));
		return EWOULDBLOCK;
	}
	rts_request_scope scope(cb, RTS_ASYNC_OPAQUE_MSG_TYPE, op, false);
	ifd *d = ifd_by_index(ifindex);
	if (d == nullptr) {
		if (rts_log_allowed(&opaque_log_limit))
			kern_log(LOG_DEBUG, "%s(): op %s IFLINDEX %d IFD not found\n",
			    "rts_async_opaqueproc", rtm_op_str(op), int(ifindex));
		return ENOENT;
	}
	if (op != 1 && op != 4)
		return EOPNOTSUPP;
	if (subtype == OPAQUE_SUB_MODEM) {
		// A modem command has its own head: no data length at 8.
		if (rts_async_opaque_modem == nullptr)
			return EOPNOTSUPP;
		return rts_async_opaque_modem(block, payload_len);
	}
	if (subtype != OPAQUE_SUB_QUERY && subtype != OPAQUE_SUB_QUERY2) {
		if (rts_log_allowed(&opaque_log_limit))
			kern_log(LOG_ERR, "%s: unknown subtype=%u\n", "rts_async_opaqueproc",
			    unsigned(subtype));
		return EOPNOTSUPP;
	}
	if (uint32_t(data_len) + ASYNC_OPAQUE_HEAD_LEN > payload_len)
		return EINVAL;
	if (pfe_async_opaque == nullptr || pfe_async_opaque->query == nullptr)
		return wait ? ENXIO : 0;
	async_opaque_replies q = {};
	int error = pfe_async_opaque->query(subtype, d, op, h->rtm_seq, wait, block,
	    ASYNC_OPAQUE_HEAD_LEN + data_len, &q);
	if (error == 0 && wait)
		error = answer(*h, subtype, q, block, reply);
	async_opaque_replies_free(&q);
	return error;
}

} // namespace kernel
