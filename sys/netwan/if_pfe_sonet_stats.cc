// The SONET layer's part of a statistics round: the "SONET get info" and
// "SONET get rx j1msg" questions, and their replies into the port's info
// record (the links' state bytes, optics and received traces) and current
// statistics record. Replies are the engines': their link counts are
// bounded by the records, their lengths checked before anything is read.

#include "netwan/if_pfe_sonet.h"
#include "netwan/if_tdm_reply.h"
#include "netwan/if_media_set.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "netpfe/peer/pfe_ipc.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The info reply: header, four link blocks, four optics blocks.
constexpr uint32_t INFO_LINKS_AT = 16, LINK_BLOCK_LEN = 488, INFO_OPTICS_AT = 1968;
static_assert(INFO_LINKS_AT + SONET_MAX_LINKS * LINK_BLOCK_LEN == INFO_OPTICS_AT);
static_assert(INFO_OPTICS_AT + SONET_MAX_LINKS * IF_PFE_OPTICS_REPLY_LEN == IF_MSG_SONET_INFO_LEN);
// The received-trace reply: the trace kind, the ids, the count, the trace.
constexpr uint32_t J1_KIND_AT = 4, J1_ID_AT = 8, J1_COUNT_AT = 12, J1_TRACE_AT = 14;
static_assert(J1_TRACE_AT + SONET_TRACE_LEN == IF_MSG_SONET_J1_LEN);

// Reply state bytes -> link record bytes: {reply offset, record offset, count}.
constexpr struct {
	uint16_t from, to, n;
} state_map[] = {
	{384, 8, 23}, {407, 31, 18}, {454, 49, 11}, {466, 60, 4}, {470, 199, 2}, {472, 64, 7},
	{479, 201, 2},
};
constexpr uint32_t PTR_SUPPRESSED_AT = 481;

const char *const FN = "if_pfe_sonet_ifdstat_ipc";

void
store_link(const uint8_t *b, const uint8_t *optics, sonet_link_info *li, uint8_t *oi,
    sonet_link_stats *ls)
{
	for (const auto &m : state_map)
		memcpy(reinterpret_cast<uint8_t *>(li) + m.to, b + m.from, m.n);
	uint8_t host[IF_PFE_OPTICS_REPLY_LEN];
	if_pfe_optics_ntoh(optics, host);
	(void)if_pfe_optics_link_info_ipc(host, reinterpret_cast<if_pfe_optics_info *>(oi));
	// Reply bytes 0-47 (six u64), the suppressed-justification byte, then
	// four u64 and 75 u32 counters.
	for (uint32_t i = 0; i < 6; i++)
		ls->ss_bip[i] = be64_get(b + 8 * i);
	ls->ss_pj_suppressed = b[PTR_SUPPRESSED_AT];
	for (uint32_t i = 0; i < 4; i++) {
		const uint64_t v = be64_get(b + 48 + 8 * i);
		memcpy(ls->ss_wide + 8 * i, &v, 8);
	}
	for (uint32_t i = 0; i < 75; i++)
		ls->ss_counters[i] = be32_get(b + 80 + 4 * i);
}

int
info_reply(ipc_msg_hdr *msg, sonet_info *info, sonet_stats *stats, ifd *d, uint32_t index)
{
	if (!if_tdm_reply_long_enough(msg, IF_MSG_SONET_INFO_LEN))
		return 0;
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	pfestat_req *req = if_tdm_reply_request(d, msg, p + 4, index, FN);
	if (req == nullptr)
		return 0;
	uint32_t n = be16_get(p + 8);
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_sonet_get_info:(%s #%d) - reply length %d link_count %d\n",
		    d->ifd_name, int(d->ifd_index), int(be16_get(p + 10)), int(n));
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		if (n > SONET_MAX_LINKS) {
			if (if_pfe_traced(d))
				kern_log(LOG_ERR, "if_msg_sonet_get_info:(%s #%d) reply invalid "
				    "link_count %d\n", d->ifd_name, int(d->ifd_index), int(n));
			n = SONET_MAX_LINKS;
		}
		info->si_links = uint16_t(n);
		stats->ss_links = uint16_t(n);
		for (uint32_t i = 0; i < n; i++)
			store_link(p + INFO_LINKS_AT + LINK_BLOCK_LEN * i,
			    p + INFO_OPTICS_AT + IF_PFE_OPTICS_REPLY_LEN * i, &info->si_link[i],
			    info->si_optics[i], &stats->ss_link[i]);
	}
	(void)pfestat_req_receive(req, 0, msg, index);
	return 0;
}

int
j1_reply(ipc_msg_hdr *msg, sonet_info *info, ifd *d, uint32_t index)
{
	if (!if_tdm_reply_long_enough(msg, IF_MSG_SONET_J1_LEN))
		return 0;
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	pfestat_req *req = if_tdm_reply_request(d, msg, p + J1_ID_AT, index, FN);
	if (req == nullptr)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_sonet_get_rx_j1msg:(%s #%d) - reply\n", d->ifd_name,
		    int(d->ifd_index));
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		uint32_t n = be16_get(p + J1_COUNT_AT);
		if (n > SONET_MAX_LINKS)
			n = SONET_MAX_LINKS;
		const int kind = be32_get(p + J1_KIND_AT) != 0 ? 1 : 0;
		for (uint32_t i = 0; i < n; i++)
			memcpy(info->si_link[i].sl_rx_trace[kind], p + J1_TRACE_AT, SONET_TRACE_LEN);
	}
	(void)pfestat_req_receive(req, 0, msg, index);
	return 0;
}

} // namespace

int
if_msg_sonet_get_info(ifd *d, pfestat_req *req)
{
	return if_tdm_get_info(d, IF_MSG_SONET_GET_INFO, "if_msg_sonet_get_info", req);
}

int
if_msg_sonet_get_rx_j1msg(ifd *d, pfestat_req *req)
{
	return if_tdm_get_info(d, IF_MSG_SONET_GET_RX_J1MSG, "if_msg_sonet_get_rx_j1msg", req);
}

int
if_pfe_sonet_ifdstat_ipc(ipc_msg_hdr *msg, sonet_info *info, sonet_stats *stats, ifd *d,
    int index)
{
	if (msg == nullptr || info == nullptr || stats == nullptr || d == nullptr)
		return 0;
	switch (msg->subtype) {
	case IF_MSG_SONET_GET_INFO:
		return info_reply(msg, info, stats, d, uint32_t(index));
	case IF_MSG_SONET_GET_RX_J1MSG:
		return j1_reply(msg, info, d, uint32_t(index));
	case IF_MSG_IFD_APS_CHANGE:
		return if_pfe_sonet_aps_change_ipc(msg, info, d);
	default:
		return 0;
	}
}

} // namespace kernel
