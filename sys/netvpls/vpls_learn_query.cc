// The ageing query: which engines are asked, the wait for their answers,
// and the batches of query entries sent to them.

#include "netvpls/vpls_learn_query.h"

#include "net/if_var.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "netvpls/vpls_l2addr_msg.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_stat.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

// Asks the forwarding engines of a unit whether an aged address may go, and keeps the wait and
// answer counters on the record meanwhile. A query passes the checks in vpls_start_query, is armed
// on its record, and is then sent at once or gathered in a batch, which is flushed when the engine
// list changes, the queue is full or the message is finished. The counter of armed waits is shared
// by all records: arming raises it, a timeout or a cancel lowers it.
u_int num_vpls_aging_timers;
timeval learn_pfe_wait_timeo;

namespace {

// The largest batch one message keeps; a longer message sends in turns.
constexpr uint32_t BATCH_MAX = 512;

bool
same_peers(const pfe_peer *const *a, uint8_t na, const pfe_peer *const *b, uint8_t nb)
{
	if (na != nb)
		return false;
	for (uint8_t i = 0; i < na; i++)
		if (a[i] != b[i])
			return false;
	return true;
}

int
send_gathered(vpls_query_batch *b)
{
	int error = 0;
	if (b->nqueued != 0)
		error = vpls_send_query(b->peers, b->npeers, b->queue, b->nqueued);
	// Emptied even when the send failed: the entries are dropped, not retried, and the queue can
	// take a new engine list.
	b->nqueued = 0;
	return error;
}

// npeers must not be 0, since a zero vla_outstanding means that no query is pending, and the
// record must be idle, or its one wait would be counted twice.
void
arm(vpls_learnt_addr *le, uint8_t npeers)
{
	le->vla_outstanding = npeers;
	le->vla_acks = le->vla_nacks = 0;
	learn_pfe_wait_timeo.tv_sec = int32_t(learn_pfe_wait_timeout_sec);
	learn_pfe_wait_timeo.tv_usec = 0;
	// The record's own callout: a flood of queries cannot exhaust a pool.
	(void)callout_reset(&le->vla_wait, tvtohz(&learn_pfe_wait_timeo), learn_timeout, le);
	num_vpls_aging_timers++;
	vpls_stat.vs_query_started++;
	if (vpls_debug)
		kern_log(LOG_DEBUG,
		    "%s(): active timer: num_vpls_aging_timers increased to %u ifl_index %u\n",
		    "vpls_delete_or_query", num_vpls_aging_timers, le->vla_ifl_index);
}

} // namespace

pfe_peer **
ifl_get_pfe_peers(const ifl *l, pfe_peer **array, uint8_t *count, uint8_t max)
{
	if (l == nullptr || array == nullptr || count == nullptr)
		return nullptr;
	uint8_t n = num_peers_interested_in_msg(IPC_MSG_TYPE_NHDB, NH_IPC_L2ADDR, array, max);
	*count = n < max ? n : max;
	return array;
}

int
vpls_send_query(pfe_peer *const *peers, uint8_t npeers, const nh_l2addr_entry *entries,
    uint32_t count)
{
	for (uint8_t p = 0; p < npeers; p++) {
		// Each engine gets the list from its start; with 5 entries and a first message that takes
		// 3, the second begins at entry 3 with 2 left.
		uint32_t at = 0;
		while (at < count) {
			uint32_t sent = 0;
			int error = rt_msg_send_l2addr_nhmsg(peers[p], entries + at, count - at, &sent);
			if (error != 0) {
				vpls_stat.vs_query_send_failed++;
				return error;
			}
			if (sent == 0)
				break;	// this engine takes no more
			at += sent;
		}
	}
	return 0;
}

bool
vpls_cancel_query(vpls_learnt_addr *le)
{
	if (le->vla_outstanding == 0)
		return false;
	(void)callout_stop(&le->vla_wait);
	le->vla_outstanding = le->vla_acks = le->vla_nacks = 0;
	if (num_vpls_aging_timers > 0)
		num_vpls_aging_timers--;
	return true;
}

void
learn_timeout(void *record)
{
	auto *le = static_cast<vpls_learnt_addr *>(record);
	le->vla_outstanding = le->vla_acks = le->vla_nacks = 0;
	vpls_stat.vs_query_timeouts++;
	// The counter is unsigned, so lowering it at 0 would wrap and make the bound in
	// vpls_start_query refuse later queries.
	if (num_vpls_aging_timers > 0)
		num_vpls_aging_timers--;
	if (vpls_debug)
		kern_log(LOG_DEBUG, "%s(): num_vpls_aging_timers decreased to %u for index %d \n",
		    "learn_timeout", num_vpls_aging_timers, int(le->vla_ifl_index));
}

vpls_query_batch *
vpls_query_batch_alloc(uint32_t count)
{
	if (count < 2)
		return nullptr;
	uint32_t cap = count < BATCH_MAX ? count : BATCH_MAX;
	auto *b = static_cast<vpls_query_batch *>(
	    malloc(sizeof(vpls_query_batch) + cap * sizeof(nh_l2addr_entry), M_TEMP,
		M_NOWAIT | M_ZERO));
	if (b == nullptr)
		return nullptr;
	b->capacity = cap;
	// The queue lies directly behind the header in one allocation, so a single free releases both.
	b->queue = reinterpret_cast<nh_l2addr_entry *>(b + 1);
	return b;
}

int
vpls_query_batch_finish(vpls_query_batch *b)
{
	if (b == nullptr)
		return 0;
	int error = send_gathered(b);
	free(b, M_TEMP);
	return error;
}

int
vpls_start_query(vpls_learnt_addr *le, vpls_l2addr_entry *e, const uint8_t *addr,
    vpls_query_batch *batch)
{
	const ifl *l = ifl_by_index(e->ifl_index);
	const ifd *dev = l != nullptr ? l->ifl_ifd : nullptr;
	pfe_peer *own[VPLS_QUERY_MAX_PEERS];
	pfe_peer **peers = own;
	uint8_t npeers = 0;
	// A fresh batch has a null last_dev, which must not match a unit without a device, or the
	// engine lookup would be skipped.
	if (batch != nullptr && batch->last_dev != nullptr && batch->last_dev == dev) {
		peers = batch->last_peers;	// the previous entry's device: same engines
		npeers = batch->last_npeers;
	} else {
		if (batch != nullptr)
			peers = batch->last_peers;
		if (ifl_get_pfe_peers(l, peers, &npeers, VPLS_QUERY_MAX_PEERS) == nullptr) {
			vpls_stat.vs_query_no_engine++;
			return ENOENT;
		}
		if (batch != nullptr) {
			batch->last_dev = dev;
			batch->last_npeers = npeers;
		}
	}
	if (npeers == 0) {
		vpls_stat.vs_query_no_engine++;
		return ENOENT;
	}
	// The bound grows with the engines: 2 engines and a limit of 100 allow 200 armed waits over
	// all records, and the next query is refused. A limit of 0 or less refuses every query.
	uint64_t bound = uint64_t(npeers) * uint64_t(vpls_max_outstanding_ask_delete_per_fe > 0 ?
	    vpls_max_outstanding_ask_delete_per_fe : 0);
	if (num_vpls_aging_timers >= bound) {
		vpls_stat.vs_query_too_many++;
		return E2BIG;
	}
	if (le->vla_outstanding != 0) {
		vpls_stat.vs_del_query_pending++;
		return EALREADY;
	}
	if (npeers > agg_max_links) {
		vpls_stat.vs_query_too_many++;
		return E2BIG;
	}
	arm(le, npeers);
	e->op = VPLS_L2ADDR_QUERY;
	nh_l2addr_entry q = {e->ifl_index, e->addr_len, VPLS_L2ADDR_QUERY, addr};
	if (batch == nullptr)
		return vpls_send_query(peers, npeers, &q, 1);
	int error = 0;
	// One queue serves one engine list, so a different list or a full queue is sent first. A
	// message of 600 entries gets a capacity of 512, and the 513th entry for the same engines
	// triggers the send.
	if (batch->nqueued != 0 &&
	    (!same_peers(batch->peers, batch->npeers, peers, npeers) ||
		batch->nqueued == batch->capacity))
		error = send_gathered(batch);
	if (batch->nqueued == 0) {
		memcpy(batch->peers, peers, npeers * sizeof(pfe_peer *));
		batch->npeers = npeers;
	}
	batch->queue[batch->nqueued++] = q;
	return error;
}

} // namespace kernel
