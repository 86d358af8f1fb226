// Queue statistics of the units of DSL "at-" ports: the question to the
// engine that holds the port's PIC, and its replies, each carrying a run
// of the device's queues that rewrites the unit's current queue array.

#include "netwan/atmpfe/if_pfe_atm.h"
#include "netwan/if_tdm_reply.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

constexpr uint32_t Q_STAMP = 8, Q_ID = 12, Q_FIRST = 20, Q_COUNT = 22, Q_BLOCKS = 224;

// Where each of a queue entry's 28 counters comes from in the reply's
// 192-byte block: its offset and whether it is a u64 (else a u32,
// widened).
struct q_slot {
	uint8_t off;
	bool wide;
};
constexpr q_slot q_slots[28] = {
	{80, true}, {88, true}, {16, false}, {0, true}, {96, true}, {104, true}, {20, false},
	{8, true}, {112, true}, {24, false}, {120, true}, {28, false},
	{128, true}, {136, true}, {144, true}, {152, true},
	{160, true}, {168, true}, {176, true}, {184, true},
	{48, false}, {52, false}, {56, false}, {60, false},
	{64, false}, {68, false}, {72, false}, {76, false},
};
static_assert(sizeof(if_pfe_q_counters) == 28 * 8);

bool
served_product()
{
	return (vlx_product_type >= 16 && vlx_product_type <= 18) ||
	    (vlx_product_type >= 22 && vlx_product_type <= 32);
}

void
fill_entry(if_pfe_q_counters *q, const uint8_t *block)
{
	for (uint32_t i = 0; i < 28; i++)
		q->q[i] = q_slots[i].wide ? be64_get(block + q_slots[i].off)
		    : be32_get(block + q_slots[i].off);
}

} // namespace

int
if_pfe_atm_send_ifl_q_stats_req(ifl *l, pfestat_req *req)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || req == nullptr)
		return EINVAL;
	if (d->ifd_type != ATM_PT_ADSL && !atm_shdsl_port(d->ifd_type))
		return EINVAL;
	if (!served_product())
		return EINVAL;
	const uint32_t devindex = d->ifd_index, unit = l->ifl_index;
	const uint16_t id = req->id;
	return if_pfestat_send(IF_MSG_IFL_QUEUE_STATS, IF_MSG_ATM_IFL_Q_STATS_LEN,
	    get_peer_index_by_pic_type(d), get_peer_class_mask(d, nullptr), d->ifd_ifstate,
	    nullptr, unit, req, [&](uint8_t *p) {
		    be32_put(p, devindex);
		    be32_put(p + 4, unit);
		    be16_put(p + 8, id);
	    });
}

int
if_pfe_atm_ifl_queues_get(ifl *l)
{
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	if (x == nullptr || x->pe_qstats == nullptr)
		return 0;
	// A reader already waiting on the unit asked the engines for it.
	pfestat_req *req = nullptr;
	if (ifl_pfestat_req_pending(l, &req))
		return 0;
	if (int e = ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l))
		return e;
	if (int e = if_pfe_atm_send_ifl_q_stats_req(l, req)) {
		ifl_pfestat_req_free(req);
		return e;
	}
	const int error = ifl_pfestat_req_wait(l, "iflstat", req);
	if (error == ENOENT || error == EWOULDBLOCK)
		return error;
	if (error != 0 && if_pfe_traced(l->ifl_ifd))
		kern_log(LOG_DEBUG, "if_pfe_iflstat: timed out\n");
	return 0;
}

int
if_pfe_atm_ifl_q_reply(ifd *d, ifl *l, ipc_msg_hdr *msg, int index)
{
	static const char fn[] = "if_pfe_atm_iflstat_ipc";
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	if_pfe_ifl_qstats *qs = x != nullptr ? x->pe_qstats : nullptr;
	if (qs == nullptr || qs->qs_egress == nullptr ||
	    !if_tdm_reply_long_enough(msg, Q_BLOCKS))
		return EINVAL;
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	const uint32_t nq = d->ifd_nqueues;
	const uint32_t first = be16_get(p + Q_FIRST), count = be16_get(p + Q_COUNT);
	if (nq < count) {
		kern_log(LOG_WARNING, "%s.%d: Got invalid number of queues %d in IFL queue "
		    "statistics \n", d->ifd_name, int(l->ifl_unit), int(count));
		return EINVAL;
	}
	if (!if_tdm_reply_long_enough(msg, Q_BLOCKS + IF_PFE_ATM_Q_BLOCK * count))
		return EINVAL;
	// The stamp, first and count are read before the relay turns the
	// reply around.
	const uint32_t stamp = be32_get(p + Q_STAMP);
	pfestat_req *req = nullptr;
	if (if_pfestat_ntoh_get_and_relay(p + Q_ID, p + Q_ID + 2, uint32_t(index), msg, &req) != 0 ||
	    req == nullptr) {
		if_pfestat_drops.no_request++;
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s: Could not get req for id=%d ifdname=%s ifd_index=%d\n",
			    fn, int(be16_get(p + Q_ID)), d->ifd_name, int(d->ifd_index));
		return 0;
	}
	// The unit's array may be shorter than the device's queue count when
	// the device's queues changed after the unit was made.
	if (first + count > nq || first + count > qs->qs_egress->qa_n) {
		kern_log(LOG_WARNING, "%s.%d: inconsistent number of queues in IFL queue "
		    "statistics, device %d, message %d, accumulated %d\n", d->ifd_name,
		    int(l->ifl_unit), int(nq), int(count), int(first + count));
		return EINVAL;
	}
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		qs->qs_value = stamp;
		for (uint32_t i = 0; i < count; i++)
			fill_entry(&qs->qs_egress->qa_q[first + i],
			    p + Q_BLOCKS + IF_PFE_ATM_Q_BLOCK * i);
	}
	(void)pfestat_req_receive(req, first + count == nq ? l->ifl_index : 0, msg,
	    uint32_t(index));
	return 0;
}

} // namespace kernel
