// Route statistics from the forwarding engines: one question to every
// engine that holds the route, the answers summed onto the kernel's own
// counters, and the routing-socket reply once the last one is in. The
// engines' replies reach rt_pfe_prefix_msg_handler.

#include "netpfe/rt/rt_pfe_prefix.h"

#include "net/route/radix.h"
#include "net/route/route.h"
#include "net/route/route_stats.h"
#include "net/route/rt_pfeproto.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/rt/rt_pfe.h"
#include "netpfe/rt/rt_pfe_msg.h"
#include "netpfe/stats/rt_re_stats.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// A kernel-only thread or an interrupt serves no routing-socket request.
bool
serving_rtsock_request(const net_request *req, const rts_asker *asker)
{
	if (req == nullptr || asker == nullptr)
		return false;
	thread *td = curthread;
	// No current thread, or below a thread without a process, counts as serving a request; an
	// interrupt or a P_SYSTEM process is what rules it out.
	if (td == nullptr)
		return true;
	if (td->td_intr_nesting_level > 0)
		return false;
	return td->td_proc == nullptr || !(td->td_proc->p_flag & P_SYSTEM);
}

// Clears the pointer after freeing, so the postprocess and destroy hooks can both call this on one
// request without a double free.
void
drop_copy(rtps *rq)
{
	if (rq->request_copy != nullptr)
		m_freem(static_cast<mbuf *>(rq->request_copy));
	rq->request_copy = nullptr;
}

} // namespace

void
rt_pfestat_postprocess(pfestat_req *req, void *)
{
	auto *rq = reinterpret_cast<rtps *>(req);
	if (req->cflags & PFESTAT_CF_RELAY)
		return;	// the master chassis answers
	// The request keeps table, prefix length and key rather than the route itself, so a route
	// deleted while replies were awaited is simply not found here, and no reply is sent.
	rt *r = rq->table != nullptr ?
	    rq->table->rtb_ops->rn_find(rq->table, rq->plen, rq->key, 0, 0, 0, 0) : nullptr;
	if (r == nullptr) {
		kern_log(LOG_INFO, "RT msg op RTB_FIND returned NULL\n");
		drop_copy(rq);
		return;
	}
	// Turns the two arrays into rows: row i is {first[i], second[i]}, seeded as {bytes, packets}.
	const uint64_t counters[2][2] = {{rq->first[0], rq->second[0]},
	    {rq->first[1], rq->second[1]}};
	if (rq->reply != nullptr)
		rq->reply(rq->so, r, static_cast<mbuf *>(rq->request_copy), counters);
	drop_copy(rq);
}

void
rt_pfestat_destroy(pfestat_req *req, void *)
{
	drop_copy(reinterpret_cast<rtps *>(req));
}

int
rt_pfestats_req_alloc(const net_request *req, const rts_asker *asker, uint16_t *id, rtps **out)
{
	if (!serving_rtsock_request(req, asker))
		return EINVAL;
	pfestat_info info = {};
	info.type = IPC_MSG_TYPE_ROUTE;
	info.subtype = RT_IPC_PREFIX_STATS;
	static const pfestat_hooks hooks = {nullptr, rt_pfestat_postprocess, nullptr,
	    rt_pfestat_destroy};
	// Sized for the whole rtps, whose generic request record must stay at its start: the casts
	// here and in the hooks rely on it.
	pfestat_req *preq = pfestat_req_create(sizeof(rtps), &info, &hooks);
	if (preq == nullptr)
		return ENOMEM;
	auto *rq = reinterpret_cast<rtps *>(preq);
	rq->seq = asker->seq;
	rq->so = asker->so;
	rq->reply = asker->rt_reply;
	if (!(preq->cflags & PFESTAT_CF_RELAY)) {
		// The copy only reads the request.
		mbuf *m = const_cast<mbuf *>(asker->msg);
		// A null asker->msg ends as ENOMEM too, just like a failed copy.
		rq->request_copy = m != nullptr ? m_copym(m, 0, M_COPYALL, M_NOWAIT) : nullptr;
		if (rq->request_copy == nullptr) {
			pfestat_req_destroy(preq);
			return ENOMEM;
		}
	}
	*id = preq->id;
	*out = rq;
	return 0;
}

int
rt_pfe_prefix_get_stats(const net_request *req, const rts_asker *asker, rtb *t, rt *r, int, int,
    rt_stats_reply *rec)
{
	if (t == nullptr || r == nullptr || rec == nullptr)
		return EINVAL;
	// Checked before anything is allocated, as the memcpy into rq->key below has no bound of its
	// own: 4 key words need 16 bytes.
	uint32_t keybytes = 4 * rt_key_words(r->rt_plen);
	if (keybytes > sizeof(rtps::key))
		return EINVAL;
	uint16_t id = 0;
	rtps *rq = nullptr;
	if (int e = rt_pfestats_req_alloc(req, asker, &id, &rq))
		return e;
	// Both pairs start from the same kernel counters.
	for (int i = 0; i < 2; i++) {
		rq->first[i] = rec->rsr_bytes;
		rq->second[i] = rec->rsr_packets;
	}
	// What the postprocess hook reads is filled in before the question goes out.
	rq->plen = r->rt_plen;
	memcpy(rq->key, r->rt_key, keybytes);
	rq->table = t;
	pfestat_req *preq = &rq->head;
	int error = rt_msg_prefix_stats(rt_pfe_af_to_proto(t->rtb_af), r->rt_plen, r->rt_key, id,
	    r->rt_tableid, r, preq);
	if (error == 0)
		error = rt_re_prefix_get_stats(rq, r, asker->msg);
	// Reached on failure as well, since this call destroys the request when error is set;
	// returning early after the allocation would leak it.
	return pfestat_req_finish(preq, error);
}

void
rt_pfe_prefix_stats_init()
{
	for (int af = 1; af <= 58; af++)
		if (rt_pfe_af_interesting(af))
			rt_table_register_stats(af, rt_pfe_prefix_get_stats);
}

} // namespace kernel
