// The aggregator's instance-statistics request (type 78): the instance
// it names checked, the PICs asked, and one answer for the asker once
// they all replied. No listener hears it.

#include "netflow/rtsock_aggr.h"
#include "netflow/rtsock_flow_stats.h"

#include "net/if_var.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"

namespace kernel {

namespace {

enum : int { OP_GET = 4, OP_GET_NEXT = 5 };

// A name's room from its length field (NUL counted, 0 for none).
uint32_t
room_of(uint32_t n)
{
	return n == 0 ? 0 : aggr_name_room(n - 1);
}

// The instance the request names: the one after inst_id for get-next,
// else the first by id with the name, else the one of inst_id.
aggr_inst *
rts_inst_find(int op, uint32_t id, const char *name)
{
	if (aggr_inst_table == nullptr)
		return nullptr;
	uint32_t out;
	if (op == OP_GET_NEXT)
		return static_cast<aggr_inst *>(itable32_getnext(aggr_inst_table, &id, &out,
		    ITABLE_WALK_ALL));
	if (name == nullptr)
		return static_cast<aggr_inst *>(itable32_lookup(aggr_inst_table, id));
	for (void *o = itable32_getnext(aggr_inst_table, nullptr, &out, ITABLE_WALK_ALL);
	    o != nullptr; o = itable32_getnext(aggr_inst_table, &out, &out, ITABLE_WALK_ALL)) {
		auto *i = static_cast<aggr_inst *>(o);
		if (strncmp(aggr_str(i->img, AGI_NAME), name, AGGR_NAME_LEN) == 0)
			return i;
	}
	return nullptr;
}

} // namespace

uint32_t
rts_aggr_inst_statsmlen(const uint8_t *block)
{
	const char *inst = reinterpret_cast<const char *>(block + AGGR_STATS_INST_NAME);
	const char *pic = reinterpret_cast<const char *>(block + AGGR_STATS_IF_NAME);
	return RTS_AGGR_STATS_FIXLEN + AGGR_INST_STATS_LEN +
	    aggr_name_room(uint32_t(strnlen(inst, AGGR_STATS_INST_NAME_LEN - 1))) +
	    aggr_name_room(uint32_t(strnlen(pic, AGGR_STATS_IF_NAME_LEN - 1)));
}

uint32_t
rts_aggr_inst_statsmput(int op, uint32_t seq, const uint8_t *block, uint8_t *buf)
{
	const char *inst = reinterpret_cast<const char *>(block + AGGR_STATS_INST_NAME);
	const char *pic = reinterpret_cast<const char *>(block + AGGR_STATS_IF_NAME);
	const uint32_t il = uint32_t(strnlen(inst, AGGR_STATS_INST_NAME_LEN - 1));
	const uint32_t pl = uint32_t(strnlen(pic, AGGR_STATS_IF_NAME_LEN - 1));
	flow_put_u32(buf, ASM_INST_NAMELEN, il + 1);
	flow_put_u32(buf, ASM_IF_NAMELEN, pl + 1);
	flow_put_u32(buf, ASM_BLOCK_LEN, AGGR_INST_STATS_LEN);
	uint32_t at = RTS_AGGR_STATS_FIXLEN;
	memcpy(buf + at, inst, il);
	at += aggr_name_room(il);
	memcpy(buf + at, pic, pl);
	at += aggr_name_room(pl);
	memcpy(buf + at, block, AGGR_INST_STATS_LEN);
	at += AGGR_INST_STATS_LEN;
	return flow_hdr(buf, RTS_FLOW_STATS_VERSION, RTS_AGGR_STATS_TYPE, op, seq, at,
	    RTS_AGGR_STATS_FIXLEN);
}

int
rts_aggr_statsmproc(void *message, mbuf **, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	rts_msghdr h;
	if (int e = flow_request_hdr(m, RTS_FLOW_STATS_VERSION, RTS_AGGR_STATS_FIXLEN, &h))
		return e;
	auto *b = static_cast<uint8_t *>(malloc(h.rtm_msglen, M_TEMP, M_NOWAIT));
	if (b == nullptr)
		return ENOMEM;
	m_copydata(m, 0, int(h.rtm_msglen), b);
	const int error = [&]() -> int {
		// Both names within the message, each ending in its NUL.
		const uint32_t il = flow_u32(b, ASM_INST_NAMELEN), pl = flow_u32(b, ASM_IF_NAMELEN);
		const uint64_t inst_at = h.rtm_fixlen, pic_at = inst_at + room_of(il);
		if (il > AGGR_NAME_LEN + 1 || pl > AGGR_STATS_IF_NAME_LEN ||
		    pic_at + room_of(pl) > h.rtm_msglen)
			return EMSGSIZE;
		const char *inst = reinterpret_cast<const char *>(b + inst_at);
		const char *pic = reinterpret_cast<const char *>(b + pic_at);
		if ((il != 0 && strnlen(inst, il) != il - 1) ||
		    (pl != 0 && strnlen(pic, pl) != pl - 1))
			return EINVAL;
		ifd *d = pl > 1 ? ifd_find(pic, int(pl - 1)) : nullptr;
		rts_request_scope scope(cb, RTS_AGGR_STATS_TYPE, h.rtm_op, false);
		if (h.rtm_op != OP_GET && h.rtm_op != OP_GET_NEXT)
			return EOPNOTSUPP;
		if ((flow_u32(b, ASM_FLAGS) & 1) == 0)
			return 0;
		if (rts_inst_find(h.rtm_op, flow_u32(b, ASM_INST_ID), il > 1 ? inst : nullptr) ==
		    nullptr)
			return EINVAL;
		if (pfe_flow_stats == nullptr || pfe_flow_stats->aggr_query == nullptr)
			return ENOENT;
		socket *so = cb != nullptr ? cb->rtcb_socket : nullptr;
		const bool wait = so != nullptr && !(so->so_state & SS_NBIO) && cb->rtcb_async == 0;
		const int e = pfe_flow_stats->aggr_query(d, so, b, h.rtm_msglen, wait);
		if (rts_log_allowed(&rts_decode_log_limit))
			kern_log(LOG_DEBUG, "%s(): stats query returning error %d\n",
			    "rts_inst_stats", e);
		return e;
	}();
	free(b, M_TEMP);
	return error;
}

void
aggr_inst_stats_reply(socket *so, const uint8_t *request, uint32_t len, const uint8_t *block)
{
	rts_msghdr h;
	if (!flow_answerable(so, request, len, RTS_AGGR_STATS_FIXLEN, &h))
		return;
	flow_answer_later(so, rts_aggr_inst_statsmlen(block), [&](uint8_t *b) {
		return rts_aggr_inst_statsmput(h.rtm_op, h.rtm_seq, block, b);
	}, "aggr_inst_stats_reply");
}

} // namespace kernel
