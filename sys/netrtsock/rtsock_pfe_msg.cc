// Peer information and peer statistics requests: the checks, the
// question to the peer layer and the replies built from its answers.

#include "netrtsock/rtsock_pfe_msg.h"

#include "net/pfe_query.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_statrq.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t PFEI_REPLY_LEN = RTS_PFEI_FIXLEN + PFEINFO_BLOCK_LEN;

// A late answer, to the socket that asked, when it has room.
void
deliver(socket *so, pfestats_reply *r)
{
	mbuf *m = nullptr;
	if (rts_pfesmput(&m, r) != 0 || m == nullptr)
		return;
	rtcb *cb = sotortcb(so);
	if (cb == nullptr || rts_sbspace(cb) < m_pkthdr(m).len) {
		m_freem(m);
		return;
	}
	rts_sockappend(cb, m);
}

} // namespace

uint32_t
rts_pfeimput(int op, uint32_t seq, const uint8_t *block, uint8_t *buf)
{
	const uint32_t len = block != nullptr ? PFEI_REPLY_LEN : RTS_PFEI_FIXLEN;
	rts_pfeim h{};
	rts_plain_hdr(&h.hdr, RTS_PFEI_VERSION, RTS_PFEI_TYPE, op, seq, false, len,
	    RTS_PFEI_FIXLEN);
	if (block != nullptr) {
		uint16_t index, type;
		memcpy(&index, block, 2);
		memcpy(&type, block + 2, 2);
		h.hdr.rtm_aux = uint8_t(type);
		h.peer_index = uint8_t(index);
		h.info_len = uint16_t(PFEINFO_BLOCK_LEN);
		memcpy(buf + RTS_PFEI_FIXLEN, block, PFEINFO_BLOCK_LEN);
	}
	memcpy(buf, &h, sizeof(h));
	return len;
}

int
rts_pfeimproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	if (m_pkthdr(m).len < int(RTS_PFEI_FIXLEN))
		return EMSGSIZE;
	rts_pfeim rq;
	if (int error = rts_plain_copy(m, &rq, sizeof(rq)))
		return error;
	const int op = rq.hdr.rtm_op;
	if (op != RTM_GET && op != RTM_GETNEXT)
		return EOPNOTSUPP;
	if (pfe_queries == nullptr || pfe_queries->info == nullptr)
		return EOPNOTSUPP;
	rts_request_scope scope(cb, RTS_PFEI_TYPE, op, false);
	auto *block = static_cast<uint8_t *>(malloc(PFEINFO_BLOCK_LEN, M_TEMP, M_NOWAIT));
	if (block == nullptr)
		return ENOMEM;
	int error = pfe_queries->info(op, rq.hdr.rtm_aux, rq.peer_index, block);
	if (error == 0) {
		// Longer than a cluster: built flat, then copied into the chain.
		auto *flat = static_cast<uint8_t *>(malloc(PFEI_REPLY_LEN, M_TEMP, M_NOWAIT));
		if (flat == nullptr) {
			error = ENOMEM;
		} else {
			const uint32_t len = rts_pfeimput(op, rq.hdr.rtm_seq, block, flat);
			if (len != PFEI_REPLY_LEN)
				panic("rts_pfeimputgeneric length mismatch, allocated %d bytes, wrote %d "
				    "bytes", int(PFEI_REPLY_LEN), int(len));
			error = rts_plain_chain(len, reply, [&](rts_plain_writer &w) {
				w.put(flat, len);
				return w.written();
			});
			free(flat, M_TEMP);
		}
	}
	free(block, M_TEMP);
	return error != 0 ? error : -1;
}

int
rts_pfesmput(mbuf **out, pfestats_reply *ctx)
{
	if (ctx == nullptr) {
		kern_log(LOG_ERR, "%s: null pfe context structure (pfes)\n", "rts_pfesmput");
		return EINVAL;
	}
	const uint32_t n = ctx->data != nullptr ? ctx->data_len : 0;
	const uint32_t len = RTS_PFES_FIXLEN + rts_pad4(n);
	rts_pfesm h{};
	rts_plain_hdr(&h.hdr, RTS_PFES_VERSION, RTS_PFES_TYPE, ctx->op, ctx->seq, false, len,
	    RTS_PFES_FIXLEN);
	h.hdr.rtm_reserved = ctx->stats_type;
	h.hdr.rtm_aux = ctx->who;
	h.peer_type = uint8_t(ctx->peer_type);
	h.peer_index = uint8_t(ctx->peer_index);
	h.data_len = uint16_t(n);
	int error = rts_plain_chain(len, out, [&](rts_plain_writer &w) {
		w.put(&h, sizeof(h));
		w.block(ctx->data, n);
		return w.written();
	});
	if (pfe_queries != nullptr && pfe_queries->release != nullptr)
		pfe_queries->release(ctx);
	return error;
}

int
rts_pfesmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	if (m_pkthdr(m).len < int(RTS_PFES_FIXLEN))
		return EMSGSIZE;
	rts_pfesm rq;
	if (int error = rts_plain_copy(m, &rq, sizeof(rq)))
		return error;
	const int op = rq.hdr.rtm_op;
	if (op != RTM_GET && op != RTM_GETNEXT)
		return EOPNOTSUPP;
	if (pfe_queries == nullptr || pfe_queries->stats == nullptr)
		return EOPNOTSUPP;
	// One statistics request of a socket at a time.
	if (cb != nullptr && cb->rtcb_stats != nullptr)
		return EBUSY;
	rts_pfestat_ctx ctx = {rq.cflags, rq.relay_id, RTS_PFES_TYPE};
	rts_request_scope scope(cb, RTS_PFES_TYPE, op, false);
	rts_pfestat_scope stat(cb, &ctx);
	pfestats_origin origin = {rq.cflags, rq.relay_id,
	    cb != nullptr ? cb->rtcb_socket : nullptr, cb != nullptr ? cb->rtcb_curmsg : nullptr};
	pfestats_reply *answer = nullptr;
	int error = pfe_queries->stats(op, rq.hdr.rtm_seq, rq.hdr.rtm_aux, rq.hdr.rtm_reserved,
	    rq.peer_index, rq.peer_type, &origin, &answer);
	if (error == EAGAIN)
		return 0;
	if (error != 0)
		return error;
	error = rts_pfesmput(reply, answer);
	return error != 0 ? error : -1;
}

void
rts_pfe_msg_init(void *)
{
	pfestats_deliver = deliver;
}
SYSINIT(rts_pfe_msg_init, SI_SUB_IFSTATE, SI_ORDER_ANY, rts_pfe_msg_init, nullptr);

} // namespace kernel
