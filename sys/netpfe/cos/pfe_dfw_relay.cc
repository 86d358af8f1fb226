// Firewall questions relayed to the line-card chassis' routing engines:
// the routing-socket request being served, copied whole, marked as a
// relayed non-blocking request with the master's request id, so that each
// chassis asks its own engines and relays their answers back.

#include "netpfe/cos/pfe_dfw.h"
#include "netpfe/cos/pfe_dfw_stats.h"

#include "net/dfw/dfw_store.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The close message each relayed chassis ends its share with.
constexpr uint16_t RE_MSG_PFESTAT_CLOSE = 7;
constexpr uint16_t RELAY_CFLAGS = PFESTAT_CF_NONBLOCKING | PFESTAT_CF_RELAY;

// Offsets of the relay id and the flags in the routing-socket requests.
struct relay_fields {
	uint16_t subtype;
	uint32_t relay_at, cflags_at;
};

int
relay(pfestat_req *req, const relay_fields &f, uint64_t mask, const char *who)
{
	dfw_stat_origin o{};
	const mbuf *raw = dfw_stat_origin_get != nullptr && dfw_stat_origin_get(&o) ? o.raw
	                                                                            : nullptr;
	if (raw == nullptr) {
		if (req != nullptr)
			kern_log(LOG_ERR, "%s: req id %d type %d subtype %d: no rtsock mbuf\n", who,
			    int(req->id), int(req->type), int(req->subtype));
		else
			kern_log(LOG_ERR, "%s: null req: no rtsock mbuf\n", who);
		return EINVAL;
	}
	mask = peer_mask_of_class(mask, PFE_PEER_CLASS_RE);
	if (mask == 0)
		return 0;	// no line-card chassis takes the question
	const uint32_t len = uint32_t(m_pkthdr(const_cast<mbuf *>(raw)).len);
	uint64_t m = mask;
	auto *p = static_cast<uint8_t *>(peer_build_ipc_stats_msg(IPC_MSG_TYPE_DFW, f.subtype, len,
	    255, &m));
	if (p == nullptr)
		return ENOMEM;
	m_copydata(raw, 0, int(len), p);
	// The routing-socket message is in host order.
	if (req != nullptr && f.relay_at + 2 <= len)
		host16_put(p + f.relay_at, req->id);
	if (f.cflags_at + 2 <= len)
		host16_put(p + f.cflags_at, RELAY_CFLAGS);
	if (int error = peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), p))
		return error;
	if (int error = peer_flush_multi(uint32_t(mask), uint32_t(mask >> 32)))
		return error;
	if (req == nullptr)
		return 0;
	return pfestat_req_expect(req, IPC_MSG_TYPE_RE, RE_MSG_PFESTAT_CLOSE, 0, mask);
}

} // namespace

int
dfw_re_fwstats_get(pfestat_req *req, const void *filter_record)
{
	uint64_t mask = 0;
	if (int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_DFW, DFW_PFE_RELAY_STATS, 255, 0,
	    &mask, const_cast<void *>(filter_record)))
		return error;
	return relay(req, {DFW_PFE_RELAY_STATS, 44, 42}, mask, "dfw_re_fwstats_get");
}

int
dfw_re_fwlog_get(pfestat_req *req, const void *)
{
	uint64_t mask = 0;
	if (int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_DFW, DFW_PFE_RELAY_LOG, 255, 0,
	    &mask, nullptr))
		return error;
	return relay(req, {DFW_PFE_RELAY_LOG, 48, 46}, mask, "dfw_re_fwlog_get");
}

int
dfw_re_rt_class_stats_get(pfestat_req *req, void *family_record, void *class_record)
{
	uint64_t a = 0, b = 0;
	if (int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_DFW, DFW_PFE_RELAY_RTCLASS, 255,
	    0, &a, family_record))
		return error;
	if (int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_DFW, DFW_PFE_RELAY_RTCLASS, 255,
	    0, &b, class_record))
		return error;
	if (a != b)
		return ENOMEM;
	return relay(req, {DFW_PFE_RELAY_RTCLASS, 44, 42}, a, "dfw_re_rt_class_stats_get");
}

} // namespace kernel
