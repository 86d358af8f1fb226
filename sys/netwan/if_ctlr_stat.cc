// Statistics of controllers and of the TDM devices that share their
// driver: the round of questions to the engines, the blocks' TLVs, and a
// channel's traffic counters rebuilt from its queues.

#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/pfe_type_set.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

bool
queuing_port(uint16_t t)
{
	return pfe_type_in(t, {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 54, 66, 74, 85, 91, 92,
	    93, 94, 95});
}

// The T1/E1 card's ports count their own totals.
bool
t1e1_card_port(uint16_t t)
{
	return t >= 91 && t <= 95;
}

int
ask(ifd *d, if_ctlr_media_rec *rec, pfestat_req *req)
{
	int e = 0;
	if (d->ifd_encaps != IFD_ENCAPS_CONTROLLER) {
		// A port without a queue configuration has no chip counters.
		if (d->ifd_nqueues != 0)
			e = if_msg_ifd_quarn_stats(d, req);
		if (e == 0 && queuing_port(d->ifd_type))
			e = if_msg_ifd_chassis_q_stats(d, req);
	}
	if (e == 0)
		e = if_msg_media_get_info(d, rec, req);
	if (e == 0)
		e = if_msg_ifd_stats(d, req);
	if (e == 0)
		e = if_msg_ifd_lcc_stats(d, req);
	return e;
}

} // namespace

int
if_pfe_ctlr_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr || c->pc_stat_tlv == nullptr)
		return -1;
	if_ctlr_media_rec *rec = c->pc_media;
	const uint32_t last = rec != nullptr ? rec->stat_time : 0;
	int waited = 0;
	if (kind != IFSTAT_KIND_KERNEL && stats_need_refresh(net_serving, last)) {
		pfestat_step step;
		int error = ifd_pfestat_round(d, 0, "ifdstat", &step,
		    [d, rec](pfestat_req *req) { return ask(d, rec, req); });
		if (step == pfestat_step::waited && rec != nullptr &&
		    (error == 0 || error == ETIMEDOUT))
			rec->stat_time = stats_uptime_tenths();
		if (error == ENOENT || (step == pfestat_step::refused && error != 0))
			return error;
		if (error == EWOULDBLOCK)
			waited = error;
		else if (error != 0 && if_pfe_traced(d))
			kern_log(LOG_DEBUG, "if_pfe_ctlr_ifdstat: timed out\n");
	}
	if (int e = if_pfe_media_ifdstat(d, op, kind, desc))
		return e;
	return waited;
}

int
if_pfe_ctlr_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	if (kind >= 4)
		return -1;
	// A controller counts no traffic of its own.
	if (kind == IFSTAT_KIND_BASE && d->ifd_encaps == IFD_ENCAPS_CONTROLLER)
		return 0;
	if (l != nullptr)
		return if_pfe_iflstat(d, op, l, nullptr, desc);
	return if_pfe_ctlr_ifdstat(d, op, kind, desc);
}

int
if_pfe_ctlr_stats_correction(ifd *d)
{
	return if_pfe_queue_stats_correction(d, d != nullptr && !t1e1_card_port(d->ifd_type));
}

int
if_pfe_ctlr_misc_handler(ifd *d, int flag)
{
	if (flag != 0)
		return EINVAL;
	return if_pfe_ctlr_stats_correction(d);
}

if_ctlr_media_rec *
if_pfe_get_media(const ifd *d)
{
	const if_pfe_context *c = if_pfe_ctx(d);
	return c != nullptr ? c->pc_media : nullptr;
}

} // namespace kernel
