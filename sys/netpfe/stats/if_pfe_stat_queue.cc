// Chip and queue statistics: a device request also asks for the chip
// counters (53) and the queue counters (117, 164, 138), which the engines
// answer into the device's temporary block, possibly in several pieces;
// a unit request asks for the unit's queues (127, 165). A piece is summed
// only when its engine still owes that stream and it starts where the
// engine's last piece ended.

#include "net/if_var.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_counters_sum.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "sys/endian.h"

namespace kernel {

namespace {

bool
ingress_queues(const ifd *d)
{
	return (d->ifd_qflags & 0x04) != 0 || d->ifd_type == 29;
}

bool
is_aggregate(const ifd *d)
{
	return d->ifd_type == 29 || d->ifd_type == 30 || d->ifd_type == 104;
}

void
zero_array(if_pfe_qarray *a)
{
	if (a != nullptr)
		memset(a->qa_q, 0, 224 * size_t(a->qa_n));
}

// Loads the temporary block from the current one (the engines' replies
// are added to what was published), or zeroes it.
void
tmp_load(const if_pfe_context *c, if_pfe_counters *t, uint16_t q)
{
	const if_pfe_counters *cur = &c->pc_cur;
	memcpy(t->pc_t, cur->pc_t, sizeof(t->pc_t));
	t->pc_total = cur->pc_total;
	t->pc_qflags = cur->pc_qflags;
	if (cur->pc_egress != nullptr && t->pc_egress != nullptr && cur->pc_egress->qa_n == q &&
	    t->pc_egress->qa_n == q)
		memcpy(t->pc_egress->qa_q, cur->pc_egress->qa_q, 224 * size_t(q));
	else
		zero_array(t->pc_egress);
	zero_array(t->pc_remaining);
	zero_array(t->pc_ingress);
	if (t->pc_lsi != nullptr) {
		if (cur->pc_lsi != nullptr)
			*t->pc_lsi = *cur->pc_lsi;
		else
			*t->pc_lsi = {};
	}
}

int
tmp_prepare(ifd *d, if_pfe_context **out)
{
	if_pfe_context *c = if_pfe_ctx(d);
	*out = c;
	if (c == nullptr)
		return EINVAL;
	uint16_t q = d->ifd_nqueues;
	uint16_t r = (d->ifd_qflags & 0x40) ? q : 0, in = ingress_queues(d) ? q : 0;
	return if_pfe_ifd_tmp_counter_alloc(c, q, r, in);
}

ifd_pfestat_req_t *
as_ifd_req(pfestat_req *req)
{
	return req != nullptr && req->hooks.postprocess == ifd_pfestat_postprocess ?
	    reinterpret_cast<ifd_pfestat_req_t *>(req) : nullptr;
}

ifl_pfestat_req_t *
as_ifl_req(pfestat_req *req)
{
	return req != nullptr && req->hooks.postprocess == ifl_pfestat_postprocess ?
	    reinterpret_cast<ifl_pfestat_req_t *>(req) : nullptr;
}

int
drop_unexpected()
{
	if_pfestat_drops.unexpected++;
	return 0;
}

} // namespace

// ----- requests

int
if_msg_agg_ifd_queue_stats(ifd *d, pfestat_req *req, uint64_t *mask)
{
	if (!is_aggregate(d))
		return EINVAL;
	if (d->ifd_ae == nullptr)
		return 0;
	uint16_t id = req->id;
	uint32_t index = d->ifd_index;
	uint32_t slots = agg_max_links < 16 ? agg_max_links : 16;
	for (uint32_t i = 0; i < slots; i++) {
		ifd *m = d->ifd_ae->ae_children[i].acr_child;
		if (m == nullptr)
			continue;
		uint32_t member = m->ifd_index;
		auto one = [&](uint16_t subtype) {
			uint64_t sent = 0;
			int e = if_pfestat_send(subtype, IF_MSG_IFD_QSTATS_LEN,
			    get_peer_index_by_pic_type(m), get_peer_class_mask(m, nullptr),
			    m->ifd_ifstate, m, member, req, [&](uint8_t *p) {
				    be32_put(p, index);
				    be16_put(p + 4, id);
				    be32_put(p + 8, member);
			    }, &sent);
			*mask |= sent;
			return e;
		};
		if (int e = one(IF_MSG_IFD_QUEUE_STATS))
			return e;
		if (ingress_queues(m))
			if (int e = one(IF_MSG_IFD_INGRESS_Q_STATS))
				return e;
	}
	return 0;
}

int
if_msg_ifd_qstats(ifd *d, pfestat_req *req, uint64_t *mask)
{
	if (is_aggregate(d))
		return if_msg_agg_ifd_queue_stats(d, req, mask);
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_ifd_qstats(%s #%d)\n", d->ifd_name, int(d->ifd_index));
	uint16_t key = get_peer_index_by_pic_type(d);
	uint8_t cmask = get_peer_class_mask(d, nullptr);
	uint16_t id = req->id;
	uint32_t index = d->ifd_index;
	auto one = [&](uint16_t subtype, uint16_t flags, uint32_t uniq) {
		uint64_t sent = 0;
		int e = if_pfestat_send(subtype, IF_MSG_IFD_QSTATS_LEN, key, cmask, d->ifd_ifstate,
		    d, uniq, req, [&](uint8_t *p) {
			    be32_put(p, index);
			    be16_put(p + 4, id);
			    be16_put(p + 6, flags);
			    be32_put(p + 8, IF_QSTATS_MEMBER_SELF);
		    }, &sent);
		*mask |= sent;
		return e;
	};
	if (int e = one(IF_MSG_IFD_QUEUE_STATS, 0, 1))
		return e;
	if (ingress_queues(d))
		if (int e = one(IF_MSG_IFD_INGRESS_Q_STATS, 0, 1))
			return e;
	if (d->ifd_qflags & 0x40) {
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "if_msg_ifd_qstats (%s #%d %0x)\n", d->ifd_name,
			    int(d->ifd_index), 1u);
		if (int e = one(IF_MSG_IFD_QUEUE_STATS, 1, 2))
			return e;
	}
	return 0;
}

int
if_msg_ifd_quarn_stats(ifd *d, pfestat_req *req)
{
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_ifd_quarn_stats(%s #%d)\n", d->ifd_name,
		    int(d->ifd_index));
	if_pfe_context *c = nullptr;
	if (int e = tmp_prepare(d, &c))
		return e;
	tmp_load(c, c->pc_tmp, d->ifd_nqueues);
	uint64_t mask = 0;
	uint16_t id = req->id;
	uint32_t index = d->ifd_index;
	if (int e = if_pfestat_send(IF_MSG_IFD_QUARN_STATS, IF_MSG_IFD_QUARN_STATS_LEN,
	    uint16_t(d->ifd_fpc), 1, d->ifd_ifstate, nullptr, 0, req, [&](uint8_t *p) {
		    be32_put(p, index);
		    be16_put(p + 4, id);
	    }, &mask))
		return e;
	return if_msg_ifd_qstats(d, req, &mask);
}

int
if_msg_ifd_chassis_q_stats(ifd *d, pfestat_req *req)
{
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_ifd_chassis_q_stats(%s #%d)\n", d->ifd_name,
		    int(d->ifd_index));
	// Chassis queues are counted per queue: a device without queues has
	// none to ask for.
	if_pfe_context *c = nullptr;
	if (d->ifd_nqueues == 0)
		return EINVAL;
	if (int e = tmp_prepare(d, &c))
		return e;
	if_pfe_qarray *t = c->pc_tmp->pc_chassis, *s = c->pc_cur.pc_chassis;
	if (s != nullptr && s->qa_n == t->qa_n)
		memcpy(t->qa_q, s->qa_q, 224 * size_t(t->qa_n));
	else
		zero_array(t);
	uint16_t id = req->id;
	uint32_t index = d->ifd_index;
	return if_pfestat_send(IF_MSG_IFD_CHASSIS_Q_STATS, IF_MSG_IFD_QSTATS_LEN,
	    uint16_t(d->ifd_fpc), 1, d->ifd_ifstate, nullptr, 1, req, [&](uint8_t *p) {
		    be32_put(p, index);
		    be16_put(p + 4, id);
	    });
}

int
if_msg_ifl_qstats(ifl *l, pfestat_req *req)
{
	ifd *d = l->ifl_ifd;
	uint16_t key = get_peer_index_by_pic_type(d);
	uint8_t cmask = get_peer_class_mask(d, nullptr);
	uint16_t id = req->id;
	uint32_t dev = d->ifd_index, unit = l->ifl_index;
	auto fill = [&](uint8_t *p) {
		be32_put(p, dev);
		be32_put(p + 4, unit);
		be16_put(p + 8, id);
	};
	if (int e = if_pfestat_send(IF_MSG_IFL_QUEUE_STATS, IF_MSG_IFL_QSTATS_LEN, key, cmask,
	    d->ifd_ifstate, d, unit, req, fill))
		return e;
	if (!ingress_queues(d))
		return 0;
	return if_pfestat_send(IF_MSG_IFL_INGRESS_Q_STATS, IF_MSG_IFL_QSTATS_LEN, key, cmask,
	    d->ifd_ifstate, d, unit, req, fill);
}

// ----- replies

void
if_msg_ifd_quarn_stats_ipc_handler(const uint8_t *p, if_pfe_counters *t)
{
	static constexpr uint8_t u32_at[] = {16, 12, 20, 24, 28, 32, 36, 44, 48};
	for (int i = 0; i < 9; i++)
		t->pc_t[i] += be32_get(p + u32_at[i]);
	t->pc_t[9] += be64_get(p + 72);
	t->pc_t[10] += be64_get(p + 80);
	if (t->pc_lsi != nullptr) {
		for (int i = 0; i < 3; i++)
			t->pc_lsi->ls_c[i] += be64_get(p + 88 + 8 * uint32_t(i));
		t->pc_lsi->ls_w += be32_get(p + 112);
	}
}

int
if_pfe_ifd_q_stat_reply(ipc_msg_hdr *msg, uint32_t listener_index, ifd *d, pfestat_req *req)
{
	const auto *p = reinterpret_cast<const uint8_t *>(msg + 1);
	ifd_pfestat_req_t *rq = as_ifd_req(req);
	if (rq == nullptr || rq->ifd_index != d->ifd_index)
		return drop_unexpected();
	bool relayed = (req->cflags & PFESTAT_CF_RELAY) != 0;
	if_pfe_context *c = if_pfe_ctx(d);
	if_pfe_counters *t = c != nullptr ? c->pc_tmp : nullptr;
	if (msg->subtype == IF_MSG_IFD_QUARN_STATS) {
		if (!if_pfestat_expected(req, msg, 0, listener_index))
			return 0;
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "if_msg_ifd_quarn_stats(%s #%d) - reply(idx=%d)\n",
			    d->ifd_name, int(d->ifd_index), int(be32_get(p)));
		if (!relayed && t != nullptr) {
			if_msg_ifd_quarn_stats_ipc_handler(p, t);
			rq->tmp_replies++;
		}
		(void)pfestat_req_receive(req, 0, msg, listener_index);
		return 0;
	}
	uint32_t qflags = be32_get(p + 8), member = be32_get(p + 16);
	uint16_t first = be16_get(p + 20), count = be16_get(p + 22);
	// A member of an aggregate answers with its own queue count; its
	// pieces follow the stream of that engine one member at a time.
	const ifd *counted = d;
	if (member != IF_QSTATS_MEMBER_SELF) {
		counted = ifd_by_index(member);
		if (counted == nullptr || !is_aggregate(d) ||
		    msg->subtype == IF_MSG_IFD_CHASSIS_Q_STATS)
			return EINVAL;
	}
	uint8_t stream;
	uint16_t n = counted->ifd_nqueues;
	if (msg->subtype == IF_MSG_IFD_CHASSIS_Q_STATS)
		stream = IFD_QSTREAM_CHASSIS;
	else if (msg->subtype == IF_MSG_IFD_INGRESS_Q_STATS) {
		stream = IFD_QSTREAM_INGRESS;
		n = ingress_queues(counted) ? n : 0;
	} else
		stream = (qflags & 0x100) && member == IF_QSTATS_MEMBER_SELF ? IFD_QSTREAM_REMAINING :
		    IFD_QSTREAM_EGRESS;
	uint32_t last_uniq = member != IF_QSTATS_MEMBER_SELF ? member :
	    stream == IFD_QSTREAM_REMAINING ? 2 : 1;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_pfe_msg_ifd_q_stats(%s #%d #%d) - reply(idx=%d)\n",
		    d->ifd_name, int(d->ifd_index), int(member), int(be32_get(p)));
	if (listener_index >= 64 ||
	    !pfestat_req_expects(req, msg->type, msg->subtype, last_uniq, listener_index) ||
	    first != rq->qnext[stream][listener_index])
		return drop_unexpected();
	uint32_t end = uint32_t(first) + count;
	if (end > n) {
		if (stream == IFD_QSTREAM_CHASSIS)
			kern_log(LOG_WARNING, "%s: inconsistent number of queues in IFD queue "
			    "statistics, device %d, message %d, accumulated %d\n", d->ifd_name,
			    int(n), int(count), int(end));
		else
			kern_log(LOG_WARNING, "%s: inconsistent number of %s %s queues in IFD queue "
			    "statistics, device %d, message %d, accumulated %d\n", d->ifd_name,
			    stream == IFD_QSTREAM_INGRESS ? "ingress" : "egress",
			    stream == IFD_QSTREAM_REMAINING ? "remaining" : "", int(n), int(count),
			    int(end));
		return EINVAL;
	}
	if (!relayed) {
		if (t == nullptr)
			return 0;
		if_pfe_qarray *a = stream == IFD_QSTREAM_CHASSIS ? t->pc_chassis :
		    stream == IFD_QSTREAM_INGRESS ? t->pc_ingress :
		    stream == IFD_QSTREAM_REMAINING ? t->pc_remaining : t->pc_egress;
		// The block was made for another queue count: nothing fits (a
		// device without queues has no array and takes empty pieces).
		if (end > (a != nullptr ? a->qa_n : 0u))
			return EINVAL;
		t->pc_qflags |= qflags;
		for (uint32_t k = 0; k < count; k++)
			if_add_q_counters(&a->qa_q[first + k], p + IF_MSG_QSTATS_REPLY_HEAD +
			    IF_PFE_WIRE_QREC_LEN * k);
		if (stream == IFD_QSTREAM_EGRESS && first == 0)
			if_add_q_counters(&t->pc_total, p + 32);
		rq->tmp_replies++;
	}
	rq->qnext[stream][listener_index] = uint16_t(end);
	if (end == n) {
		// A member done, the engine's next member starts from queue 0.
		if (member != IF_QSTATS_MEMBER_SELF)
			rq->qnext[stream][listener_index] = 0;
		(void)pfestat_req_receive(req, last_uniq, msg, listener_index);
	}
	return 0;
}

int
if_pfe_msg_ifl_q_stats(ipc_msg_hdr *msg, uint32_t listener_index, ifd *d, pfestat_req *req)
{
	const auto *p = reinterpret_cast<const uint8_t *>(msg + 1);
	ifl *l = ifl_by_index(be32_get(p + 4));
	if (l == nullptr || l->ifl_ifd != d)
		return EINVAL;
	if (if_pfe_driver_handles_ifd_q_stats(d))
		return if_pfe_driver_iflstat_ipc(d, l, msg, int(listener_index));
	// A unit request; the one expecting this unit's counters below asked
	// for them (its own unit, or a member of its bundle unit).
	if (as_ifl_req(req) == nullptr)
		return drop_unexpected();
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_pfe_msg_ifl_q_stats(%s #%d ifl #%d) - reply(idx=%d)\n",
		    d->ifd_name, int(d->ifd_index), int(l->ifl_index), int(be32_get(p)));
	if (!if_pfe_ifd_generic_q_stats_needed(d))
		return 0;
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	if_pfe_ifl_qstats *qs = x != nullptr ? x->pe_qstats : nullptr;
	if (qs == nullptr)
		return 0;
	bool egress = msg->subtype == IF_MSG_IFL_QUEUE_STATS;
	uint16_t n = egress || ingress_queues(d) ? d->ifd_nqueues : 0;
	uint16_t first = be16_get(p + 20), count = be16_get(p + 22);
	uint32_t end = uint32_t(first) + count;
	if (!pfestat_req_expects(req, msg->type, msg->subtype, l->ifl_index, listener_index))
		return drop_unexpected();
	if (end > n) {
		kern_log(LOG_WARNING, "%s.%d: inconsistent number of %s queues in IFL queue "
		    "statistics, device %d, message %d, accumulated %d\n", d->ifd_name,
		    int(l->ifl_unit), egress ? "egress" : "ingress", int(n), int(count), int(end));
		return EINVAL;
	}
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		if_pfe_qarray *a = egress ? qs->qs_egress : qs->qs_ingress;
		if (a == nullptr || end > a->qa_n)
			return EINVAL;
		qs->qs_value = be32_get(p + 8);
		if (egress) {
			uint32_t v = be32_get(p + 24);
			memcpy(reinterpret_cast<uint8_t *>(a) + 4, &v, 4);
		}
		for (uint32_t k = 0; k < count; k++)
			if_set_q_counters(&a->qa_q[first + k], p + IF_MSG_QSTATS_REPLY_HEAD +
			    IF_PFE_WIRE_QREC_LEN * k);
	}
	if (end == n)
		(void)pfestat_req_receive(req, l->ifl_index, msg, listener_index);
	return 0;
}

void
if_pfe_ifd_tmp_publish(ifd *d)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c != nullptr && c->pc_tmp != nullptr)
		if_pfe_copy_counters(d, c->pc_tmp, &c->pc_cur);
}

} // namespace kernel
