// The LACP part of aggregated Ethernet unit statistics.

#include "netl2/if_agg_ae_stat.h"

#include "net/agg/if_agg_member.h"
#include "net/agg/if_lacp.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "netl2/if_agg_ae_dev.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "sys/errno.h"
#include "vlx/vlx_prodinfo.h"
#include "netpfe/stats/if_pfe_agg_stat.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Completes the statistics of aggregated Ethernet bundles with what their members know: LACP
// counters and states from the bundle's ports, and queue counters summed over the member units.
// Engine replies are placed by the member device's slot, so record i and LACP port i describe the
// same link. When a request completes, the accumulated block gets its LACP part and is then
// published, and the reply path may append the queue counters behind it. The device and unit entry
// points hand the common work to the generic aggregate code and supply these steps as callbacks.
void
ae_stat_fill_lacp(agg_statblk *blk, const aeifd_lacp *b, uint32_t nslots)
{
	if (nslots > AGG_STAT_SLOTS)
		nslots = AGG_STAT_SLOTS;
	// The slot index runs through both the member records and the LACP ports, so the count is held
	// to the shorter of the two arrays.
	if (nslots > uint32_t(LACP_MAX_PORTS))
		nslots = LACP_MAX_PORTS;
	const bool on = b->al_mode != LACP_MODE_OFF;
	for (uint32_t i = 0; i < nslots; i++) {
		agg_member_stat *m = &blk->member[i];
		if (m->valid == 0)
			continue;
		const lacp_port *p = &b->al_ports[i];
		// Everything from the counters on is rewritten.
		memset(m->lacp_pkts, 0, sizeof(*m) - offsetof(agg_member_stat, lacp_pkts));
		// The order of these eight counters is the layout of lacp_pkts, as they are copied in one
		// piece.
		const uint32_t pkts[8] = {p->lacpdu_rx, p->marker_rx, p->marker_response_rx,
		    p->unknown_rx, p->illegal_rx, p->lacpdu_tx, p->marker_tx, p->marker_response_tx};
		memcpy(m->lacp_pkts, pkts, sizeof(pkts));
		m->lacp_mode = uint8_t(b->al_mode);
		// With LACP off there is no negotiated state to report: the events, the system and partner
		// fields and the periodic state keep the zeros written above.
		if (!on) {
			m->rcv_state = LACP_RCV_CURRENT;
			m->mux_state = LACP_MUX_COLLECTING_DISTRIBUTING;
			continue;
		}
		const uint32_t ev[4] = {p->lp_actor_sync_trans, p->lp_partner_sync_trans,
		    p->lp_unselect_events, p->lp_partner_mismatch};
		memcpy(m->lacp_events, ev, sizeof(ev));
		m->sys_prio = lacp_system_vars.priority;
		memcpy(m->sys, lacp_system_vars.mac, 6);
		m->actor_port = p->lp_actor_port;
		m->actor_port_prio = p->lp_actor_port_prio;
		m->actor_key = p->lp_actor_oper_key;
		m->partner_sys_prio = p->lp_partner_oper.sys_prio;
		memcpy(m->partner_sys, p->lp_partner_oper.system, 6);
		m->partner_port = p->lp_partner_oper.port;
		m->partner_port_prio = p->lp_partner_oper.port_prio;
		m->partner_key = p->lp_partner_oper.key;
		m->actor_state = p->lp_actor_oper_state;
		m->partner_state = p->lp_partner_oper.state;
		m->rcv_state = uint8_t(p->lp_rcv_state);
		m->periodic_state = uint8_t(p->lp_periodic_state);
		m->mux_state = uint8_t(p->lp_mux_state);
	}
}

namespace {

// Per-unit, shared and hierarchical scheduling.
constexpr uint16_t AE_SCHED_FLAGS = 0x0010 | 0x0400 | 0x4000;

// Finds the record for a member unit named in an engine's reply; -1 means that the unit does not
// belong to this bundle unit.
int
member_slot(void *bundle, uint32_t ifl_index)
{
	ifl *m = ifl_by_index(ifl_index);
	if (!ae_member_of_bundle(m, static_cast<const ifl *>(bundle)))
		return -1;
	return m->ifl_ifd->ifd_agg_slot;
}

} // namespace

int
if_pfe_ae_iflstat_ipc(ifd *d, ifl *l, void *reply, int index)
{
	if (d == nullptr || l == nullptr || reply == nullptr)
		return 22;
	return agg_iflstat_reply(d, l, static_cast<ipc_msg_hdr *>(reply), uint32_t(index),
	    ae_max_links, member_slot, l, "if_msg_ae_get_info");
}

void
if_pfe_ae_iflstat_post_proc(pfestat_req *, ifl *l)
{
	agg_stat_area *a = agg_stat_area_of(l);
	if (a == nullptr)
		return;
	if (const aeifd_lacp *b = aeifd_lacp_of(l->ifl_ifd))
		ae_stat_fill_lacp(&a->accum, b, ae_max_links);
	// The unit's queue counters are rebuilt from zero on each completion; without this, the
	// members' totals would be added on top of the previous sum.
	if_pfe_ifl_q_stats_zero(l);
	const uint32_t n = agg_max_links < AGG_STAT_SLOTS ? agg_max_links : AGG_STAT_SLOTS;
	for (uint32_t i = 0; i < n; i++)
		if (a->accum.member[i].valid != 0)
			if (ifl *m = ifl_by_index(a->accum.member[i].ifl_index))
				if_pfe_ifl_q_stats_add(l, m);
	// Publishing comes last, so that the published block includes the LACP part filled in above.
	agg_stat_publish(a, ae_max_links);
}

int
if_pfe_ae_child_iflstat(pfestat_req *req, ifl *bundle)
{
	// The request travels through the walk as its context pointer, because the callback captures
	// nothing.
	return ae_bundle_member_each(bundle, [](ifl *m, void *r) {
		return if_msg_ifl_stats(m, 0, static_cast<pfestat_req *>(r));
	}, req);
}

bool
if_pfe_ae_ingress_q_supported(ifd *bundle)
{
	const aeifd_lacp *b = aeifd_lacp_of(bundle);
	const uint32_t n = agg_max_links < uint32_t(LACP_MAX_PORTS) ? agg_max_links : LACP_MAX_PORTS;
	// One member with ingress queues is enough. A device without LACP state skips the loop and
	// answers false.
	for (uint32_t i = 0; b != nullptr && i < n; i++)
		if (const ifd *m = b->al_ports[i].lp_ifd; m != nullptr && if_pfe_ifd_ingress_queues(m))
			return true;
	return false;
}

int
ae_ifl_q_stats_alloc(ifl *l)
{
	const ifd *d = l->ifl_ifd;
	const uint16_t q = d->ifd_nqueues;
	// Without ingress queues the ingress count is 0. The last argument reserves room for the two
	// leading TLVs, behind which if_pfe_ae_iflstat puts the queue counters.
	return if_pfe_ifl_q_stats_alloc_n(l, q, if_pfe_ifd_ingress_queues(d) ? q : 0,
	    2 * AGG_STAT_TLV_LEN);
}

namespace {

int
if_pfe_ae_iflstat(ifd *d, int op, ifl *l, if_stats_desc *reply)
{
	int e = agg_iflstat(d, op, l, reply, if_pfe_ae_iflstat_post_proc,
	    [](ifl *b, pfestat_req *r) { return if_pfe_ae_child_iflstat(r, b); },
	    "if_msg_agg_get_info", "if_pfe_ae_iflstat: timed out\n");
	// A scheduled bundle's queue counters follow TLVs 67 and 68.
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	// Queue TLVs are appended only when the reply lies in the unit's own queue buffer, which was
	// allocated with room for them. The put call starts at the present length and returns the new
	// one.
	if (e == 0 && (op == 4 || op == 5) && (d->ifd_linkflags & AE_SCHED_FLAGS) &&
	    x != nullptr && x->pe_qstats != nullptr && reply->tlv == x->pe_qbuf)
		reply->tlv_len = uint16_t(if_pfe_ifl_q_stats_put(l, reply->tlv_len,
		    if_pfe_ae_ingress_q_supported(d)));
	return e;
}

} // namespace

int
if_pfe_ae_ifdstat(ifd *d, int op, int, if_stats_desc *reply)
{
	ae_device *a = ae_device_of(d);
	// The test also guards the reads of the device's STP index and statistics time below.
	if (a == nullptr)
		return -1;
	const agg_ifdstat_kind kind = {"if_pfe_ae_ifdstat", "if_pfe_ae_ifdstat: timed out\n",
	    a->ad_stp_index};
	return agg_ifdstat(d, op, reply, &a->ad_stat_time, kind);
}

int
if_pfe_ae_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *reply)
{
	return agg_stat_method(d, op, l, kind, reply, if_pfe_ae_iflstat, if_pfe_ae_ifdstat);
}

} // namespace kernel
