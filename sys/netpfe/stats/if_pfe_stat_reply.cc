// Statistics replies of devices and units: matched to their request by
// the id they carry, checked against what the request still expects from
// the sender, summed into the request's block, reported; the completed
// request's sum is published in the object. A unit's queue answers on a
// device whose driver keeps queue statistics go to that driver instead.

#include "netpfe/stats/if_pfe_stat.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_counters_sum.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

MALLOC_DECLARE(M_IFSTAT);

namespace {

// Counter pairs (block counter, reply offset) of a unit reply.
constexpr struct {
	uint8_t counter;
	uint8_t offset;
} ifl_reply_map[] = {
	{0, 16}, {2, 8}, {1, 32}, {3, 24}, {4, 48}, {6, 40}, {5, 64}, {7, 56}, {8, 80}, {9, 88},
};

// Media counters of a device reply.
constexpr struct {
	uint8_t counter;
	uint16_t offset;
} ifd_reply_map[] = {
	{2, 128}, {3, 136}, {0, 144}, {1, 152}, {6, 160}, {4, 168}, {7, 176}, {5, 184},
	{8, 200}, {9, 208}, {10, 248}, {11, 256},
};

constexpr uint32_t IFD_STATS_CAPAB_MEDIA = 0x2;

uint32_t
peer_stats_flags(uint32_t listener_index)
{
	const pfe_peer *p = pfe_listener_index_to_peer(listener_index);
	return p != nullptr && p->pfe_peertype != nullptr ? p->pfe_peertype->stats_flags : 0;
}

} // namespace

// Whether the reply is one its request still waits for from this peer;
// anything else is dropped and counted, so nothing is summed twice.
bool
if_pfestat_expected(pfestat_req *req, const ipc_msg_hdr *msg, uint32_t uniq,
    uint32_t listener_index)
{
	if (pfestat_req_expects(req, msg->type, msg->subtype, uniq, listener_index))
		return true;
	if_pfestat_drops.unexpected++;
	kern_log(LOG_ERR, "%s: request %d does not expect subtype %d uniquifier %u from "
	    "listener %u, dropped\n", "if_pfe_stat_reply", int(req->id), int(msg->subtype),
	    unsigned(uniq), unsigned(listener_index));
	return false;
}

int
if_pfestat_ntoh_get_and_relay(uint8_t *id_field, uint8_t *relay_field, uint32_t listener_index,
    ipc_msg_hdr *msg, pfestat_req **out)
{
	*out = nullptr;
	int error = pfestat_req_get(be16_get(id_field), out);
	if (error != 0 || *out == nullptr)
		return error;
	(void)pfestat_msg_relay(id_field, relay_field, listener_index, msg);
	return 0;
}

void
if_msg_ifd_stats_ipc_handler(const ipc_msg_hdr *msg, uint32_t listener_index, ifd *d,
    ifd_pfestat_req_t *req)
{
	const auto *p = reinterpret_cast<const uint8_t *>(msg + 1);
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_ifd_stats(%s #%d) - reply(idx=%d) reqidx = %d "
		    "peerid = %d\n", d->ifd_name, int(d->ifd_index), int(be32_get(p)),
		    int(req->base.id), int(listener_index));
	if (peer_stats_flags(listener_index) & IFD_STATS_CAPAB_MEDIA) {
		for (const auto &e : ifd_reply_map)
			req->accum.c[e.counter] += be64_get(p + e.offset);
		req->accum.d[0] += be32_get(p + 192);
		req->accum.d[1] += be32_get(p + 196);
		req->replies++;
	}
	// The platform keeps each statistics peer's share too.
	if (if_pfe_ifd_stats_reply_callback != nullptr)
		if_pfe_ifd_stats_reply_callback(d, pfe_listener_index_to_peer(listener_index), p,
		    msg->length);
}

void
if_msg_ifl_stat_ipc_handler(ifl *, const uint8_t *payload, ifl_pfestat_req_t *req)
{
	for (const auto &e : ifl_reply_map)
		req->accum.c[e.counter] += be64_get(payload + e.offset);
	req->accum.d[0] += be32_get(payload + 72);
	req->accum.d[1] += be32_get(payload + 76);
	req->accum.flags = 0x85;
	req->replies++;
}

int
if_pfe_stat_reply(ipc_msg_hdr *msg, uint32_t listener_index, ifd *d, ifl *l)
{
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	uint32_t need, id_at;
	switch (msg->subtype) {
	case IF_MSG_IFD_STATS:
		need = IF_MSG_IFD_STATS_REPLY_LEN;
		id_at = 296;
		break;
	case IF_MSG_IFL_STATS:
		need = IF_MSG_IFL_STATS_REPLY_LEN;
		id_at = 96;
		break;
	case IF_MSG_IFF_VPLS_STATS:
		need = IF_MSG_IFF_STATS_REPLY_LEN;
		id_at = 8;
		break;
	case IF_MSG_IFVC_STATS:
		need = IF_MSG_IFVC_STATS_REPLY_LEN;
		id_at = 40;
		break;
	case IF_MSG_IFVP_STATS:
		need = IF_MSG_IFVP_STATS_REPLY_LEN;
		id_at = IFVP_REPLY_ID;
		break;
	case IF_MSG_IFD_QUARN_STATS:
		need = IF_MSG_IFD_QUARN_REPLY_LEN;
		id_at = 116;
		break;
	case IF_MSG_IFD_QUEUE_STATS:
	case IF_MSG_IFD_INGRESS_Q_STATS:
	case IF_MSG_IFD_CHASSIS_Q_STATS:
	case IF_MSG_IFL_QUEUE_STATS:
	case IF_MSG_IFL_INGRESS_Q_STATS:
		// The head, then as many queue records as it counts.
		need = IF_MSG_QSTATS_REPLY_HEAD;
		if (msg->length >= need)
			need += IF_PFE_WIRE_QREC_LEN * be16_get(p + 22);
		id_at = 12;
		break;
	case IF_MSG_IFL_L2POL_STATS:
		need = IF_MSG_IFL_L2POL_REPLY_LEN;
		id_at = 88;
		break;
	default:
		if_pfestat_drops.no_request++;
		return 0;
	}
	if (msg->length < need) {
		if_pfestat_drops.bad_length++;
		kern_log(LOG_WARNING, "if_pfe_msg: %s reply of %u bytes, %u expected\n",
		    if_pfe_msg_name(msg->subtype), unsigned(msg->length), unsigned(need));
		return EINVAL;
	}
	// A unit's queue answers on a device whose driver keeps its queue
	// statistics are the driver's to match: an lsq bundle asks its PICs
	// with no request id and counts their answers itself.
	if ((msg->subtype == IF_MSG_IFL_QUEUE_STATS || msg->subtype == IF_MSG_IFL_INGRESS_Q_STATS) &&
	    d != nullptr && if_pfe_driver_handles_ifd_q_stats(d))
		return if_pfe_msg_ifl_q_stats(msg, listener_index, d, nullptr);
	pfestat_req *req = nullptr;
	int error = if_pfestat_ntoh_get_and_relay(p + id_at, p + id_at + 2, listener_index, msg,
	    &req);
	if (error != 0 || req == nullptr) {
		if_pfestat_drops.no_request++;
		if (d != nullptr && if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s: Could not get req for id=%d ifdname=%s "
			    "ifd_index=%d\n", "if_pfe_msg_if_reply", int(be16_get(p + id_at)),
			    d->ifd_name, int(d->ifd_index));
		return 0;
	}
	bool relayed = (req->cflags & PFESTAT_CF_RELAY) != 0;
	if (msg->subtype == IF_MSG_IFF_VPLS_STATS)
		return if_pfe_iff_stat_reply(msg, listener_index, l, req);
	if (msg->subtype == IF_MSG_IFVC_STATS)
		return if_pfe_ifvc_stat_reply(msg, listener_index, l, req);
	if (msg->subtype == IF_MSG_IFVP_STATS)
		return if_pfe_ifvp_stat_reply(msg, d, req);
	switch (msg->subtype) {
	case IF_MSG_IFD_QUARN_STATS:
	case IF_MSG_IFD_QUEUE_STATS:
	case IF_MSG_IFD_INGRESS_Q_STATS:
	case IF_MSG_IFD_CHASSIS_Q_STATS:
		return if_pfe_ifd_q_stat_reply(msg, listener_index, d, req);
	case IF_MSG_IFL_QUEUE_STATS:
	case IF_MSG_IFL_INGRESS_Q_STATS:
		return if_pfe_msg_ifl_q_stats(msg, listener_index, d, req);
	default:
		break;
	}
	if (msg->subtype == IF_MSG_IFD_STATS) {
		auto *rq = reinterpret_cast<ifd_pfestat_req_t *>(req);
		if (rq->ifd_index != d->ifd_index || !if_pfestat_expected(req, msg, 0, listener_index))
			return 0;
		if (!relayed)
			if_msg_ifd_stats_ipc_handler(msg, listener_index, d, rq);
		(void)pfestat_req_receive(req, 0, msg, listener_index);
		return 0;
	}
	// Only a unit request asks for these, so the request is one; expecting
	// this unit's reply, it asked for the unit, its own or another (a
	// bundle's member), and only its own unit's counters are summed in it.
	if (!if_pfestat_expected(req, msg, l->ifl_index, listener_index))
		return 0;
	auto *rq = reinterpret_cast<ifl_pfestat_req_t *>(req);
	if (msg->subtype == IF_MSG_IFL_L2POL_STATS) {
		if (!relayed)
			(void)if_msg_ifl_l2pol_stat_ipc_handler(l, p);
	} else if (!relayed) {
		if (rq->ifl_index == l->ifl_index)
			if_msg_ifl_stat_ipc_handler(l, p, rq);
		if (if_pfe_ifl_stats_reply_callback != nullptr)
			if_pfe_ifl_stats_reply_callback(l, pfe_listener_index_to_peer(listener_index),
			    p);
	}
	(void)pfestat_req_receive(req, l->ifl_index, msg, listener_index);
	return 0;
}

int
if_msg_ifl_l2pol_stat_ipc_handler(ifl *l, const uint8_t *payload)
{
	if (l->ifl_polstats == nullptr) {
		l->ifl_polstats = malloc(IFSTAT_POLICER_LEN, M_IFLPOLSTAT, M_NOWAIT | M_ZERO);
		if (l->ifl_polstats == nullptr)
			return ENOMEM;
	}
	uint64_t c[10];
	for (uint32_t i = 0; i < 10; i++)
		c[i] = be64_get(payload + 8 + 8 * i);
	memcpy(l->ifl_polstats, c, sizeof(c));
	if (l->ifl_ifd != nullptr && if_pfe_traced(l->ifl_ifd))
		for (int half = 0; half < 2; half++)
			kern_log(LOG_DEBUG, "low= %llu mlow = %llu mhigh=%llu high = %llu drop = %llu\n",
			    (unsigned long long)c[5 * half], (unsigned long long)c[5 * half + 1],
			    (unsigned long long)c[5 * half + 2], (unsigned long long)c[5 * half + 3],
			    (unsigned long long)c[5 * half + 4]);
	return 0;
}

// ----- publishing

void
if_msg_ifd_stats_post_process(ifd *d, const if_statblk *accum)
{
	memcpy(d->ifd_counters, accum, sizeof(*accum));
	uint32_t flags = ifd_stat_flags(d) | 0x83;
	memcpy(d->ifd_counters + offsetof(if_statblk, flags), &flags, 4);
	if (const if_pfe_context *c = if_pfe_ctx(d); c != nullptr && c->pc_misc != nullptr)
		(void)c->pc_misc(d, 0);
}

int
if_msg_ifl_stats_post_process(ifl *l, const if_statblk *accum)
{
	if (l->ifl_counters == nullptr) {
		l->ifl_counters = malloc(sizeof(if_statblk), M_IFSTAT, M_NOWAIT | M_ZERO);
		if (l->ifl_counters == nullptr)
			return ENOMEM;
	}
	memcpy(l->ifl_counters, accum, sizeof(*accum));
	return 0;
}

void
ifd_pfestat_postprocess(pfestat_req *req, void *)
{
	auto *rq = reinterpret_cast<ifd_pfestat_req_t *>(req);
	ifd *d = ifd_by_index(rq->ifd_index);
	if (d == nullptr || d->ifd_gen != rq->ifd_gen) {
		kern_log(LOG_DEBUG, "%s: Cannot find ifd corresponding to req=%p,ifd_index=%d "
		    "ifd_gen=%llu\n", "ifd_pfestat_postprocess", static_cast<void *>(req),
		    int(rq->ifd_index), (unsigned long long)rq->ifd_gen);
		return;
	}
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: Post process req id=%d relay id=%d cflags = %d\n",
		    "ifd_pfestat_postprocess", int(req->id), int(req->relay_id), int(req->cflags));
	// A request no engine answered leaves the device's counters alone.
	if (rq->replies != 0)
		if_msg_ifd_stats_post_process(d, &rq->accum);
	if (rq->tmp_replies != 0)
		if_pfe_ifd_tmp_publish(d);
	if (rq->cb != nullptr)
		rq->cb(req, d);
}

void
ifd_pfestat_complete(pfestat_req *req, void *)
{
	auto *rq = reinterpret_cast<ifd_pfestat_req_t *>(req);
	ifd *d = ifd_by_index(rq->ifd_index);
	if (d == nullptr || d->ifd_gen != rq->ifd_gen) {
		kern_log(LOG_DEBUG, "%s: Cannot find ifd corresponding to req=%p,ifd_index=%d "
		    "ifd_gen=%llu\n", "ifd_pfestat_complete", static_cast<void *>(req),
		    int(rq->ifd_index), (unsigned long long)rq->ifd_gen);
		return;
	}
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: Completed req id=%d relay id=%d cflags = %d\n",
		    "ifd_pfestat_complete", int(req->id), int(req->relay_id), int(req->cflags));
}

void
ifl_pfestat_postprocess(pfestat_req *req, void *)
{
	auto *rq = reinterpret_cast<ifl_pfestat_req_t *>(req);
	ifl *l = ifl_by_index(rq->ifl_index);
	if (l == nullptr || l->ifl_gen != rq->ifl_gen) {
		kern_log(LOG_DEBUG, "%s: Cannot find ifl corresponding to req=%p,ifl_index=%d "
		    "ifl_gen=%llu\n", "ifl_pfestat_postprocess", static_cast<void *>(req),
		    int(rq->ifl_index), (unsigned long long)rq->ifl_gen);
		return;
	}
	if (if_pfe_traced(l->ifl_ifd))
		kern_log(LOG_DEBUG, "%s: Post process req id=%d relay id=%d cflags = %d\n",
		    "ifl_pfestat_postprocess", int(req->id), int(req->relay_id), int(req->cflags));
	if (rq->replies != 0)
		(void)if_msg_ifl_stats_post_process(l, &rq->accum);
	if (rq->cb != nullptr)
		rq->cb(req, l);
}

void
ifl_pfestat_complete(pfestat_req *req, void *)
{
	auto *rq = reinterpret_cast<ifl_pfestat_req_t *>(req);
	ifl *l = ifl_by_index(rq->ifl_index);
	if (l != nullptr && l->ifl_gen == rq->ifl_gen && if_pfe_traced(l->ifl_ifd))
		kern_log(LOG_DEBUG, "%s: Done with req id=%d relay id=%d cflags = %d\n",
		    "ifl_pfestat_complete", int(req->id), int(req->relay_id), int(req->cflags));
}

} // namespace kernel
