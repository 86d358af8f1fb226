// The statistics of bundle devices (ae, as): the engines' device
// counters, summed as every engine-backed device's are, and written as
// the block readers get.

#include "netpfe/stats/if_pfe_agg_stat.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"

namespace kernel {

namespace {

enum : uint16_t {
	TLV_COUNTERS = 6, TLV_COUNTERS_BASE = 7, TLV_QUEUES = 110, TLV_INGRESS_Q = 171,
};

int
ask(ifd *d, pfestat_req *req)
{
	// A device without a queue configuration has no chip counters (the
	// chip question refuses it).
	int e = d->ifd_nqueues != 0 ? if_msg_ifd_quarn_stats(d, req) : 0;
	if (e == 0)
		e = if_msg_ifd_stats(d, req);
	if (e == 0)
		e = if_msg_ifd_lcc_stats(d, req);
	return e;
}

bool
put_block(tlv_writer &w, const if_pfe_context *c, uint16_t stp_index)
{
	const if_pfe_counters &cur = c->pc_cur, &base = c->pc_saved;
	put_counters(w, TLV_COUNTERS, cur);
	put_counters(w, TLV_COUNTERS_BASE, base);
	if (!put_queue_pair(w, TLV_QUEUES, cur.pc_egress, base.pc_egress) ||
	    !put_queue_pair(w, TLV_INGRESS_Q, cur.pc_ingress, base.pc_ingress))
		return false;
	put_lsi_pair(w, cur, base);
	put_stp_traffic_stats(w, stp_index);
	return true;
}

} // namespace

int
agg_ifdstat(ifd *d, int op, if_stats_desc *reply, uint32_t *stamp, const agg_ifdstat_kind &kind)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr || c->pc_stat_tlv == nullptr || stamp == nullptr)
		return -1;
	if (int e = ifd_pfestat_refresh(d, stamp, kind.timeout_trace,
	        [d](pfestat_req *req) { return ask(d, req); }))
		return e;
	return stat_tlvs_op(d, kind.name, c, op, reply,
	    [d, c] { if_pfe_copy_counters(d, &c->pc_cur, &c->pc_saved); },
	    [c, &kind](tlv_writer &w, uint32_t *stats) {
		    if (!put_block(w, c, kind.stp_index))
			    return false;
		    *stats = w.len;
		    return true;
	    });
}

int
agg_stat_method(ifd *d, int op, ifl *l, int kind, if_stats_desc *reply, agg_iflstat_fn iflstat,
    agg_ifdstat_fn ifdstat)
{
	switch (kind & 0xff) {
	case 0:
	case 2:
		return l != nullptr ? iflstat(d, op, l, reply) : ifdstat(d, op, kind, reply);
	case 3:
		return ifd_get_traffic_stats(nullptr, 3, reply, d);
	default:
		return -1;
	}
}

} // namespace kernel
