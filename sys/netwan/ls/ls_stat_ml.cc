// The routing socket's statistics of multilink and link-services
// devices: the engines' device counters with the PIC's global errors,
// each kept current and cleared; readers report the difference. A
// redundant device's figures are its children's sums (ls_stat_rlsq.cc).

#include "net/ml/if_mlsubr.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "netwan/ls/ls_stat.h"
#include "netwan/ls/ls_stat_store.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum : uint16_t {
	TLV_GERR = 65, TLV_GERR_CLR = 66, TLV_COUNTERS = 6, TLV_COUNTERS_CLR = 7,
	TLV_QUEUES = 110, TLV_INGRESS_Q = 171, TLV_CHASSIS_Q = 119,
};

bool
chassis_queues(const ifd *d)
{
	return wan_lsq_porttype(d->ifd_type);
}

int
ask(ifd *d, pfestat_req *req)
{
	// A device without a queue configuration has no chip or chassis
	// queue counters (their questions refuse it).
	const bool queues = d->ifd_nqueues != 0;
	int e = queues ? if_msg_ifd_quarn_stats(d, req) : 0;
	if (e == 0)
		e = !ls_porttype_lsq(d->ifd_type) ? if_pfe_ml_get_global_err(d) :
		    queues ? if_msg_ifd_chassis_q_stats(d, req) : 0;
	if (e == 0)
		e = if_msg_ifd_stats(d, req);
	if (e == 0)
		e = if_msg_ifd_lcc_stats(d, req);
	return e;
}

bool
put_ifd(tlv_writer &w, const ifd *d, const if_pfe_context *c, const ml_ifd_stats &st)
{
	const if_pfe_counters &cur = c->pc_cur, &clr = c->pc_saved;
	w.put(TLV_GERR, st.ms_cur, sizeof(st.ms_cur));
	put_counters(w, TLV_COUNTERS, cur);
	w.put(TLV_GERR_CLR, st.ms_clr, sizeof(st.ms_clr));
	put_counters(w, TLV_COUNTERS_CLR, clr);
	if (!put_queue_pair(w, TLV_QUEUES, cur.pc_egress, clr.pc_egress) ||
	    !put_queue_pair(w, TLV_INGRESS_Q, cur.pc_ingress, clr.pc_ingress))
		return false;
	put_lsi_pair(w, cur, clr);
	return !chassis_queues(d) || put_queue_pair(w, TLV_CHASSIS_Q, cur.pc_chassis, clr.pc_chassis);
}

// The children of a redundant device: the active one first, then the
// other (either may be null).
void
children(const ifd *r, ifd **active, ifd **other)
{
	*active = *other = nullptr;
	ls_rlsq_dev *rd = ls_rlsq_of(r);
	if (rd == nullptr)
		return;
	const int a = ls_rlsq_active_of != nullptr ? ls_rlsq_active_of(r) : -1;
	if (a == 0 || a == 1) {
		*active = rd->rd_child[a];
		*other = rd->rd_child[1 - a];
	} else {
		*other = rd->rd_child[0] != nullptr ? rd->rd_child[0] : rd->rd_child[1];
	}
}

} // namespace

int
if_pfe_ml_query_ifdstat(ifd *d)
{
	if (d == nullptr)
		return 0;
	ls_stat_dev *s = ls_stat_dev_get(d);
	if (s == nullptr)
		return ENOMEM;
	return ifd_pfestat_refresh(d, &s->sd_stamp, "if_pfe_ml_query_ifdstat: timed out\n",
	    [d](pfestat_req *req) { return ask(d, req); });
}

int
if_pfe_ml_ifdstat(ifd *d, int op, int, if_stats_desc *reply)
{
	if_pfe_context *c = if_pfe_ctx(d);
	ls_stat_dev *s = ls_stat_dev_of(d);
	if (c == nullptr || s == nullptr || c->pc_stat_tlv == nullptr)
		return -1;
	if (ls_stat_is_rlsq(d)) {
		ifd *a, *i;
		children(d, &a, &i);
		if (int e = if_pfe_ml_query_ifdstat(a))
			return e;
		if (int e = if_pfe_ml_query_ifdstat(i))
			return e;
		if_pfe_rlsq_ifd_compute_stats(d, a, i);
	} else if (int e = if_pfe_ml_query_ifdstat(d)) {
		return e;
	}
	ml_ifd_stats &st = s->sd_stats;
	return stat_tlvs_op(d, "if_pfe_ml_ifdstat", c, op, reply,
	    [d, c, &st] {
		    memcpy(st.ms_clr, st.ms_cur, sizeof(st.ms_clr));
		    if_pfe_copy_counters(d, &c->pc_cur, &c->pc_saved);
	    },
	    [d, c, &st](tlv_writer &w, uint32_t *stats) {
		    if (!put_ifd(w, d, c, st))
			    return false;
		    *stats = w.len;
		    return true;
	    });
}

int
if_pfe_ml_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *reply)
{
	// A child's clear is its redundant device's.
	if (op == RTM_CLEAR && ls_rlsq_parent_of(d) != nullptr)
		return 0;
	// A unit's clear comes with the kind of the counters cleared first
	// (the kernel's): the bundle's figures are cleared with them.
	if (op == RTM_CLEAR && l != nullptr && (kind & 0xff) <= 2)
		return if_pfe_ml_iflstat(d, op, l, kind, reply);
	switch (kind & 0xff) {
	case 0:
	case 2:
		return l != nullptr ? if_pfe_ml_iflstat(d, op, l, kind, reply) :
		    if_pfe_ml_ifdstat(d, op, kind, reply);
	case 3:
		if (l != nullptr)
			return -1;
		if (ls_stat_is_rlsq(d)) {
			// The engines know a redundant device's traffic by its
			// active child.
			ifd *a, *i;
			children(d, &a, &i);
			return a != nullptr ? ifd_get_traffic_stats(nullptr, 3, reply, a) : -1;
		}
		return ifd_get_traffic_stats(nullptr, 3, reply, d);
	default:
		return -1;
	}
}

} // namespace kernel
