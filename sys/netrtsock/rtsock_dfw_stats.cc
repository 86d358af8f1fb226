// Firewall statistics and log requests: the checks of the plain families,
// the request's statistics context for the engines' side, and replies that
// deal their data out into a series when one reply cannot hold it.

#include "netrtsock/rtsock_dfw_stats.h"

#include "net/dfw/dfw_store.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_statrq.h"
#include "netrtsock/rtsock_var.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"

namespace kernel {

namespace {

uint32_t
chain_len(const mbuf *m)
{
	uint32_t n = 0;
	for (; m != nullptr; m = m->next)
		n += uint32_t(m->len);
	return n;
}

// Appends one reply: the head (fixed part and name, already padded),
// then the data mbufs from first up to (not including) end, zero-padded
// to 4. patch(head copy, data length) sets the reply's own length fields.
template <typename Patch>
int
put_one(const uint8_t *head, uint32_t head_len, const mbuf *first, const mbuf *end,
    uint32_t data_len, mbuf **list, Patch patch)
{
	const uint32_t len = head_len + rts_pad4(data_len);
	uint8_t copy[RTS_DFWL_FIXLEN + RTS_DFW_NAME_MAX + 1];
	memcpy(copy, head, head_len);
	auto *h = reinterpret_cast<rts_msghdr *>(copy);
	h->rtm_msglen = len;
	patch(copy, data_len);
	return rts_plain_chain(len, list, [&](rts_plain_writer &w) {
		w.put(copy, head_len);
		for (const mbuf *m = first; m != end; m = m->next)
			w.put(m->data, uint32_t(m->len));
		w.zero(rts_pad4(data_len) - data_len);
		return w.written();
	});
}

// The reply or its series into the reply slot; the data is consumed.
// cont_at is the head's continuation byte; patch sets the data length
// (and what follows from it) in each reply's head.
template <typename Patch>
int
put_series(const uint8_t *head, uint32_t head_len, uint32_t cont_at, mbuf **reply, mbuf *data,
    Patch patch)
{
	mbuf *list = nullptr;
	const uint32_t total = chain_len(data);
	int error = 0;
	if (head_len + total <= RTS_DFW_REPLY_MAX) {
		error = put_one(head, head_len, data, nullptr, total, &list,
		    [&](uint8_t *h, uint32_t n) {
			h[cont_at] = RTS_DFW_SINGLE;
			patch(h, n);
		});
	} else {
		for (const mbuf *m = data; m != nullptr && error == 0;) {
			const mbuf *first = m;
			uint32_t n = 0;
			// Whole mbufs while the reply stays within its limit (at
			// least one, so the series always moves on).
			do {
				n += uint32_t(m->len);
				m = m->next;
			} while (m != nullptr && head_len + n + uint32_t(m->len) <= RTS_DFW_REPLY_MAX);
			const uint8_t cont = m == nullptr ? RTS_DFW_LAST : RTS_DFW_MORE;
			error = put_one(head, head_len, first, m, n, &list, [&](uint8_t *h, uint32_t k) {
				h[cont_at] = cont;
				patch(h, k);
			});
		}
	}
	m_freem(data);
	if (error != 0) {
		rts_free_mbuf_pktlist(list);
		return ENOBUFS;
	}
	rtsm_list_append(reply, list);
	return 0;
}

// The side a request is served from: without an engine-side routing
// engine type, outside a switch-card chassis, the kernel answers.
int
served_side(int side)
{
	if (side == RTS_DFW_SIDE_ENGINES && vlx_re_type == 0 && tnp_chassis_id != 16)
		return RTS_DFW_SIDE_KERNEL;
	return side;
}

// Fields at or beyond the request's fixed part were not written by an
// older writer: they read as zero.
void
zero_beyond_fixed(void *rq, uint32_t size)
{
	const uint16_t fixlen = static_cast<const rts_msghdr *>(rq)->rtm_fixlen;
	if (fixlen < size)
		memset(static_cast<uint8_t *>(rq) + fixlen, 0, size - fixlen);
}

// The request's statistics context and what the engines are asked with.
struct dfw_ctx {
	rts_pfestat_ctx ctx;
	dfw_stat_origin origin;
};

// The statistics context of the request being served, as the engines'
// side reads it.
bool
current_origin(dfw_stat_origin *out)
{
	rtcb *cb = current_rtcb;
	const rts_pfestat_ctx *ctx = rts_current_pfestat();
	if (cb == nullptr || ctx == nullptr)
		return false;
	if (ctx->type == RTS_DFWS_TYPE || ctx->type == RTS_DFWL_TYPE) {
		// The context is the first member of the handler's dfw_ctx.
		*out = reinterpret_cast<const dfw_ctx *>(ctx)->origin;
	} else {
		// Another family's statistics request (route classes) asks
		// as a blocking request of its own.
		*out = {};
		out->type = ctx->type;
	}
	out->raw = cb->rtcb_curmsg;
	return true;
}

} // namespace

void
rts_dfw_stats_init(void *)
{
	dfw_stat_origin_get = current_origin;
}
SYSINIT(rts_dfw_stats_init, SI_SUB_IFSTATE, SI_ORDER_ANY, rts_dfw_stats_init, nullptr);

int
rts_dfwsmput(int op, uint32_t seq, int side, int af, uint8_t flag, uint16_t index,
    uint32_t name_len, const char *name, mbuf **reply, mbuf *data)
{
	uint8_t head[RTS_DFWS_FIXLEN + RTS_DFW_NAME_MAX + 1] = {};
	auto *msg = reinterpret_cast<rts_dfwsm *>(head);
	uint32_t n = 0;
	if (name != nullptr)
		n = uint32_t(strnlen(name, name_len < RTS_DFW_NAME_MAX ? name_len : RTS_DFW_NAME_MAX));
	const uint32_t head_len = RTS_DFWS_FIXLEN + (n != 0 ? rts_pad4(n + 1) : 0);
	rts_plain_hdr(&msg->hdr, RTS_DFWS_REPLY_VERSION, RTS_DFWS_TYPE, op, seq, false, head_len,
	    RTS_DFWS_FIXLEN);
	msg->hdr.rtm_aux = uint8_t(side);
	msg->af = uint8_t(af);
	msg->index = index;
	msg->flag = flag;
	if (n != 0) {
		memcpy(head + RTS_DFWS_FIXLEN, name, n);
		msg->name_len = uint8_t(n + 1);
	}
	return put_series(head, head_len, offsetof(rts_dfwsm, cont), reply, data,
	    [](uint8_t *h, uint32_t k) { reinterpret_cast<rts_dfwsm *>(h)->data_len = uint16_t(k); });
}

int
rts_dfwlmput(int op, uint32_t seq, int side, int selector, uint64_t cursor, uint16_t index,
    uint32_t value, uint32_t count, mbuf **reply, mbuf *data)
{
	(void)count;	// each reply counts its own entries
	uint8_t head[RTS_DFWL_FIXLEN] = {};
	auto *msg = reinterpret_cast<rts_dfwlm *>(head);
	rts_plain_hdr(&msg->hdr, RTS_DFWS_REPLY_VERSION, RTS_DFWS_TYPE, op, seq, false,
	    RTS_DFWL_FIXLEN, RTS_DFWL_FIXLEN);
	msg->hdr.rtm_aux = uint8_t(side);
	msg->selector = uint8_t(selector);
	memcpy(msg->cursor, &cursor, sizeof(cursor));
	msg->value = value;
	msg->index = index;
	return put_series(head, RTS_DFWL_FIXLEN, offsetof(rts_dfwlm, cont), reply, data,
	    [](uint8_t *h, uint32_t k) {
		auto *r = reinterpret_cast<rts_dfwlm *>(h);
		r->data_len = uint16_t(k);
		r->count = uint16_t(k / RTS_DFW_LOG_ENTRY);
	});
}

int
rts_dfwsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	rts_dfwsm rq;
	if (int error = rts_statrq_in(m, &rq, RTS_DFWS_VERSION,
	    rts_op_bits(RTM_GET, RTM_GETNEXT, RTM_CLEAR), [](const rts_dfwsm &r) {
		return rts_pad4(r.name_len) + rts_pad4(r.data_len) + rts_pad4(r.plist_len);
	}))
		return error;
	zero_beyond_fixed(&rq, sizeof(rq));
	// The variable parts, one after the other, each padded to 4.
	const uint32_t name_at = rq.hdr.rtm_fixlen;
	const uint32_t clist_at = name_at + rts_pad4(rq.name_len);
	const uint32_t plist_at = clist_at + rts_pad4(rq.data_len);
	char name[256] = {}, clist[RTS_DFW_LIST_MAX] = {}, plist[RTS_DFW_LIST_MAX] = {};
	if (rq.data_len > sizeof(clist) || rq.plist_len > sizeof(plist))
		return EMSGSIZE;
	m_copydata(m, int(name_at), rq.name_len, name);
	m_copydata(m, int(clist_at), rq.data_len, clist);
	m_copydata(m, int(plist_at), rq.plist_len, plist);
	uint32_t fname_len = rq.name_len != 0 ? uint32_t(strnlen(name, rq.name_len)) : 0;
	if (cb != nullptr && cb->rtcb_stats != nullptr)
		return EBUSY;
	const int op = rq.hdr.rtm_op, side = served_side(rq.hdr.rtm_aux);
	const uint8_t kind = rq.hdr.rtm_reserved;
	dfw_ctx ctx = {{rq.cflags, rq.relay_id, RTS_DFWS_TYPE},
	    {rq.cflags, rq.relay_id, RTS_DFWS_TYPE, kind, rq.first, rq.value, nullptr}};
	rts_request_scope scope(cb, RTS_DFWS_TYPE, op, false);
	rts_pfestat_scope stat(cb, &ctx.ctx);
	if (op == RTM_CLEAR)
		return dfwstats_reset(side, rq.af, int(fname_len), rq.data_len, name, clist);
	// Policer statistics are asked when policers are named.
	const bool psa = rq.plist_len != 0;
	uint16_t index = rq.index;
	uint8_t name_io = uint8_t(fname_len > 128 ? 128 : fname_len);
	uint8_t flag = 0;
	mbuf *data = nullptr;
	int error = dfwstats_request(op, side, rq.af, rq.first, kind, psa ? plist : clist,
	    psa ? rq.plist_len : rq.data_len, psa, &index, &name_io, name, &data, &flag);
	if (error == EAGAIN)
		return 0;
	if (error != 0) {
		m_freem(data);
		return error;
	}
	error = rts_dfwsmput(op, rq.hdr.rtm_seq, side, rq.af, flag, index, name_io, name, reply,
	    data);
	return error != 0 ? error : -1;
}

int
rts_dfwlmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	rts_dfwlm rq;
	if (int error = rts_statrq_in(m, &rq, RTS_DFWL_VERSION, rts_op_bits(RTM_GET, RTM_GETNEXT),
	    [](const rts_dfwlm &r) { return rts_pad4(r.data_len); }))
		return error;
	zero_beyond_fixed(&rq, sizeof(rq));
	if (cb != nullptr && cb->rtcb_stats != nullptr)
		return EBUSY;
	const int op = rq.hdr.rtm_op, side = served_side(rq.hdr.rtm_aux);
	uint64_t cursor;
	memcpy(&cursor, rq.cursor, sizeof(cursor));
	dfw_ctx ctx = {{rq.cflags, rq.relay_id, RTS_DFWL_TYPE},
	    {rq.cflags, rq.relay_id, RTS_DFWL_TYPE, rq.selector, 0, rq.value, nullptr}};
	rts_request_scope scope(cb, RTS_DFWL_TYPE, op, false);
	rts_pfestat_scope stat(cb, &ctx.ctx);
	// The cursor is a wall-clock time in milliseconds: a nonzero
	// selector reads the entries from then on.
	timeval since = {};
	since.tv_sec = time_t(cursor / 1000);
	since.tv_usec = decltype(since.tv_usec)(cursor % 1000 * 1000);
	uint16_t index = rq.index;
	int count = 0;
	mbuf *data = nullptr;
	int error = dfwlog_request(op, side, rq.selector != 0, &since, rq.af, &index, rq.value,
	    &count, &data);
	if (error == EAGAIN)
		return 0;
	if (error != 0) {
		m_freem(data);
		return error;
	}
	error = rts_dfwlmput(op, rq.hdr.rtm_seq, side, rq.selector, cursor, index, rq.value,
	    uint32_t(count), reply, data);
	if (error == 0) {
		// Every reply of the series names the family asked about.
		for (mbuf *r = *reply; r != nullptr; r = r->nextpkt)
			if (r->len >= int(RTS_DFWL_FIXLEN))
				mtod<rts_dfwlm *>(r)->af = rq.af;
	}
	return error != 0 ? error : -1;
}

} // namespace kernel
