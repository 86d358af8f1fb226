// Peer information and peer statistics requests: the checks, the
// question to the peer layer and the replies built from its answers.

#include "netrtsock/rtsock_pfe_msg.h"

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/pfe_query.h"
#include "net/rnh/rnh.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_statrq.h"
#include "netrtsock/rtsock_var.h"
#include "sys/endian.h"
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
deliver(socket *so, pfestats_context *r)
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
rts_pfesmput(mbuf **out, pfestats_context *ctx)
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
	pfestats_context *answer = nullptr;
	int error = pfe_queries->stats(op, rq.hdr.rtm_seq, rq.hdr.rtm_aux, rq.hdr.rtm_reserved,
	    rq.peer_index, rq.peer_type, &origin, &answer);
	if (error == EAGAIN)
		return 0;
	if (error != 0)
		return error;
	error = rts_pfesmput(reply, answer);
	return error != 0 ? error : -1;
}

uint32_t
rts_pfe_dwn_map_rsp_len(const uint8_t *answer, uint32_t len)
{
	if (answer == nullptr || len < 4)
		return RTS_DWN_FIXLEN;
	uint16_t n, l;
	memcpy(&n, answer, 2);
	memcpy(&l, answer + 2, 2);
	return RTS_DWN_FIXLEN + 4 + RTS_DWN_ENTRY * uint32_t(n) + l;
}

namespace {

// One entry of the response: what the kernel knows of next hop index.
void
dwn_map_entry(uint32_t index, uint8_t *e)
{
	memset(e, 0, RTS_DWN_ENTRY);
	host16_put(e + 44, 0xffff);	// no owning route known
	rnh *nh = nhid_lookup_idx(index);
	ifl *l = nh != nullptr ? ifl_by_index(nh->rnh_iflidx) : nullptr;
	if (nh == nullptr || l == nullptr) {
		host16_put(e + 44, 0);
		return;
	}
	host32_put(e + 16, l->ifl_index);
	// The interface model keeps no device MTU: the next hop's family's.
	if (nh->rnh_iff != nullptr)
		host32_put(e + 40, nh->rnh_iff->iff_mtu);
	e[49] = 1;
	e[50] = (l->ifl_flags & 0x10) != 0;
}

} // namespace

int
rts_pfe_dwn_mapmput(uint32_t cookie, int status, const uint8_t *answer, uint32_t len,
    mbuf *chain, uint32_t total)
{
	uint16_t n = 0, l = 0;
	if (answer != nullptr && len >= 4) {
		memcpy(&n, answer, 2);
		memcpy(&l, answer + 2, 2);
		if (4 + 4 * uint32_t(n) + l > len)
			return EINVAL;	// an answer shorter than it says
	}
	auto *work = static_cast<uint8_t *>(malloc(total, M_TEMP, M_NOWAIT | M_ZERO));
	if (work == nullptr)
		return ENOMEM;
	rts_pfe_dwn_mapm h{};
	rts_plain_hdr(&h.hdr, RTS_DWN_VERSION, RTS_DWN_TYPE, RTM_GET, 0, false, total,
	    RTS_DWN_FIXLEN);
	h.hdr.rtm_aux = uint8_t(status);
	h.payload_len = uint16_t(total - RTS_DWN_FIXLEN);
	h.cookie = cookie;
	memcpy(work, &h, sizeof(h));
	if (total > RTS_DWN_FIXLEN) {
		host16_put(work + 40, n);
		host16_put(work + 42, l);
		for (uint32_t i = 0; i < n; i++)
			dwn_map_entry(host32_get(answer + 4 + 4 * i), work + 44 + RTS_DWN_ENTRY * i);
		memcpy(work + 44 + RTS_DWN_ENTRY * uint32_t(n), answer + 4 + 4 * uint32_t(n), l);
	}
	rts_plain_writer w(chain);
	w.put(work, total);
	free(work, M_TEMP);
	return 0;
}

void
rts_pfe_dwn_map_send_rsp(uint32_t cookie, void *requester, int status, const uint8_t *answer,
    uint32_t len)
{
	auto *cb = static_cast<rtcb *>(requester);
	if (cb == nullptr)
		return;
	const uint32_t total = rts_pfe_dwn_map_rsp_len(answer, len);
	mbuf *m = rts_getbuf(int(total), nullptr, M_DONTWAIT);
	if (m == nullptr) {
		kern_log(LOG_DEBUG, "%s: Failed to get rts buf\n", "rts_pfe_dwn_map_send_rsp");
		return;
	}
	if (rts_pfe_dwn_mapmput(cookie, status, answer, len, m, total) != 0) {
		m_freem(m);
		return;
	}
	m_pkthdr(m).len = int32_t(total);
	if (rts_sbspace(cb) < m_pkthdr(m).len) {
		m_freem(m);
		return;
	}
	cb->rtcb_seq++;
	mtod<rts_msghdr *>(m)->rtm_seq = cb->rtcb_seq;
	rts_sockappend(cb, m);
}

int
rts_pfe_dwn_map_proc(void *message, mbuf **, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	const uint32_t len = uint32_t(m_pkthdr(m).len);
	if (len < RTS_DWN_FIXLEN)
		return EMSGSIZE;
	auto *msg = static_cast<uint8_t *>(malloc(len, M_TEMP, M_NOWAIT));
	if (msg == nullptr)
		return ENOBUFS;
	m_copydata(m, 0, int(len), msg);
	rts_pfe_dwn_mapm rq;
	memcpy(&rq, msg, sizeof(rq));
	int error = 0;
	if (rq.payload_len == 0)
		error = EINVAL;
	else if (rq.hdr.rtm_op != RTM_GET)
		error = EOPNOTSUPP;
	else if (RTS_DWN_FIXLEN + uint32_t(rq.payload_len) > len)
		error = EMSGSIZE;	// the payload runs past the message
	else if (pfe_queries == nullptr || pfe_queries->dwn_map == nullptr)
		error = EOPNOTSUPP;
	if (error == 0) {
		// The source unit, the payload's word at 36.
		uint32_t src = 0;
		if (rq.payload_len >= 40)
			src = host32_get(msg + 76);
		if (rq.payload_len < 40 || ifl_by_index(src) == nullptr) {
			kern_log(LOG_INFO, "%s: Invalid src iflindex (%d) provided\n",
			    "rts_pfe_dwn_map_proc", int(src));
			error = EINVAL;
		}
	}
	if (error == 0) {
		rts_request_scope scope(cb, RTS_DWN_TYPE, RTM_GET, false);
		error = pfe_queries->dwn_map(rq.tnpaddr, msg, len, cb);
	}
	free(msg, M_TEMP);
	return error;
}

void
rts_pfe_dwn_map_delete_listener(rtcb *cb)
{
	if (pfe_queries != nullptr && pfe_queries->dwn_map_forget != nullptr)
		pfe_queries->dwn_map_forget(cb);
}

void
rts_pfe_socket_gone(rtcb *cb)
{
	rts_pfe_dwn_map_delete_listener(cb);
	if (cb != nullptr && pfe_queries != nullptr && pfe_queries->stats_forget != nullptr)
		pfe_queries->stats_forget(cb->rtcb_socket);
}

void
rts_pfe_msg_init(void *)
{
	pfestats_deliver = deliver;
	pfe_dwn_map_respond = rts_pfe_dwn_map_send_rsp;
}
SYSINIT(rts_pfe_msg_init, SI_SUB_IFSTATE, SI_ORDER_ANY, rts_pfe_msg_init, nullptr);

} // namespace kernel
