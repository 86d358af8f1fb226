// Fabric queue statistics through the routing socket: the cache is
// refreshed from the engines at most once a second (a relayed request
// always asks), then the entry asked for is answered.

#include "netrtsock/rtsock_cos_fqstats.h"

#include "idl/cosfq_idl.h"
#include "net/cos/cos_engines.h"
#include "net/cos/cos_fqstats.h"
#include "netrtsock/rtsock_cos_msg.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t CF_RELAY = 0x2;

} // namespace

int
rts_cosfqstatsmput(int op, uint32_t seq, uint8_t a, uint8_t b, uint8_t pfe,
    const cos_fqstats_block *block, mbuf **list)
{
	mbuf *c = nullptr;
	auto *msg = rtsm_msg_alloc<rt_cos_fqstats_msg>(&c);
	if (msg == nullptr)
		return ENOBUFS;
	rtsm_hdr_init(&msg->hdr, rts_cos_version(RTS_COS_FQSTATS), RTS_COS_FQSTATS, op, seq,
	    sizeof(rt_cos_fqstats_msg));
	msg->fq_fpc_a = a;
	msg->fq_fpc_b = b;
	msg->fq_pfe = pfe;
	auto *d = static_cast<cos_fqstats *>(rtsm_mbuf_alloc(&c, int(sizeof(cos_fqstats)), 0));
	if (d == nullptr) {
		m_freem(c);
		return ENOBUFS;
	}
	memcpy(d, block, sizeof(cos_fqstats));
	msg->fq_stats = d;
	msg->fq_stats_count = 1;
	rtsm_list_append(list, c);
	return 0;
}

int
rts_cosfqstatsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<rt_cos_fqstats_msg *>(message);
	const int op = msg->hdr.rtm_op;
	if (cb != nullptr && cb->rtcb_stats != nullptr)
		return EBUSY;	// the socket's other statistics request still runs
	rts_pfestat_ctx ctx = {msg->cflags, msg->relay_id, RTS_COS_FQSTATS};
	rts_request_scope scope(cb, RTS_COS_FQSTATS, op, false);
	rts_pfestat_scope stat(cb, &ctx);
	if (op != RTM_GET)
		return EOPNOTSUPP;
	if (fqstats_stats_need_refresh(fqstats_last_update, (msg->cflags & CF_RELAY) != 0)) {
		if (cos_engines == nullptr || cos_engines->fqstats_refresh == nullptr)
			return EOPNOTSUPP;
		int error = cos_engines->fqstats_refresh(msg->cflags, msg->relay_id, msg);
		if (error == EAGAIN)
			return 0;	// the answers fill the cache for later requests
		if (error != 0)
			return error;
	}
	const cos_fqstats_block *b = rts_cos_get_fqstats(msg->fq_fpc_a, msg->fq_fpc_b, msg->fq_pfe);
	if (b == nullptr)
		return ENOENT;
	return rts_cosfqstatsmput(RTM_GET, msg->hdr.rtm_seq, msg->fq_fpc_a, msg->fq_fpc_b,
	    msg->fq_pfe, b, reply);
}

} // namespace kernel
