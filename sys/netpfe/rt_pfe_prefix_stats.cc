// Route statistics from the forwarding engines: one question to every
// engine that holds the route, the answers summed onto the kernel's own
// counters, and the routing-socket reply once the last one is in. The
// engines' replies reach rt_pfe_prefix_msg_handler.

#include "netpfe/rt_pfe_prefix.h"

#include "net/radix.h"
#include "net/route.h"
#include "net/route_stats.h"
#include "net/rt_pfeproto.h"
#include "netpfe/pfe_ipc.h"
#include "netpfe/rt_pfe.h"
#include "netpfe/rt_pfe_msg.h"
#include "netpfe/rt_re_stats.h"
#include "netrtsock/rtsock_rts.h"
#include "netrtsock/rtsock_var.h"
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
serving_rtsock_request()
{
	// This test comes first because callers go on to use current_rtcb without checking it again.
	if (current_rtcb == nullptr)
		return false;
	thread *td = curthread;
	if (td == nullptr)
		return true;
	if (td->td_intr_nesting_level > 0)
		return false;
	// A thread with no process attached passes; one whose process is marked P_SYSTEM does not.
	return td->td_proc == nullptr || !(td->td_proc->p_flag & P_SYSTEM);
}

// Clearing the pointer makes a second call harmless: the copy is dropped after the reply and again
// when the request is destroyed.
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
	// The route is looked up afresh by prefix, since it may have been deleted or replaced while
	// the engines were answering. If it is gone, no reply is built and only the copy is freed.
	rt *r = rq->table != nullptr ?
	    rq->table->rtb_ops->rn_find(rq->table, rq->plen, rq->key, 0, 0, 0, 0) : nullptr;
	if (r == nullptr) {
		kern_log(LOG_INFO, "RT msg op RTB_FIND returned NULL\n");
		drop_copy(rq);
		return;
	}
	rts_pfe_stats_req reply = {};
	reply.so = rts_open_socket(rq->so);
	reply.msg = static_cast<mbuf *>(rq->request_copy);
	reply.route = r;
	// Each pair holds first, then second: bytes, then packets, as rt_pfe_prefix_get_stats seeds
	// them.
	for (int i = 0; i < 2; i++) {
		reply.counters[i][0] = rq->first[i];
		reply.counters[i][1] = rq->second[i];
	}
	rt_pfe_rts_reply(r, &reply);
	drop_copy(rq);
}

void
rt_pfestat_destroy(pfestat_req *req, void *)
{
	drop_copy(reinterpret_cast<rtps *>(req));
}

// Writes id and out only on success. The caller then owns filling in the prefix, table and
// starting counters before anything is sent.
int
rt_pfestats_req_alloc(uint16_t *id, rtps **out)
{
	if (!serving_rtsock_request())
		return EINVAL;
	pfestat_info info = {};
	info.type = IPC_MSG_TYPE_ROUTE;
	info.subtype = RT_IPC_PREFIX_STATS;
	static const pfestat_hooks hooks = {nullptr, rt_pfestat_postprocess, nullptr,
	    rt_pfestat_destroy};
	pfestat_req *req = pfestat_req_create(sizeof(rtps), &info, &hooks);
	if (req == nullptr)
		return ENOMEM;
	auto *rq = reinterpret_cast<rtps *>(req);
	rq->seq = current_rtcb->rtcb_seq;
	rq->so = current_rtcb->rtcb_socket;
	// A relayed request gets no copy because rt_pfestat_postprocess doesn't answer it. Otherwise
	// the copy is required, and as M_NOWAIT may fail, the half-made request is destroyed again.
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		mbuf *m = current_rtcb->rtcb_curmsg;
		rq->request_copy = m != nullptr ? m_copym(m, 0, M_COPYALL, M_NOWAIT) : nullptr;
		if (rq->request_copy == nullptr) {
			pfestat_req_destroy(req);
			return ENOMEM;
		}
	}
	*id = req->id;
	*out = rq;
	return 0;
}

int
rt_pfe_prefix_get_stats(rtb *t, rt *r, int, int, rt_stats_reply *rec)
{
	if (t == nullptr || r == nullptr || rec == nullptr)
		return EINVAL;
	uint32_t keybytes = 4 * rt_key_words(r->rt_plen);
	// The key field has 36 bytes, so nine words fit and a tenth (40 bytes) is refused before a
	// request is allocated.
	if (keybytes > sizeof(rtps::key))
		return EINVAL;
	uint16_t id = 0;
	rtps *rq = nullptr;
	if (int e = rt_pfestats_req_alloc(&id, &rq))
		return e;
	// The sums start from the kernel's own counters, and must do so before the question goes out,
	// because rt_pfe_prefix_msg_handler adds each engine's answer to them.
	for (int i = 0; i < 2; i++) {
		rq->first[i] = rec->rsr_bytes;
		rq->second[i] = rec->rsr_packets;
	}
	rq->plen = r->rt_plen;
	memcpy(rq->key, r->rt_key, keybytes);
	rq->table = t;
	pfestat_req *req = &rq->head;
	int error = rt_msg_prefix_stats(rt_pfe_af_to_proto(t->rtb_af), r->rt_plen, r->rt_key, id,
	    r->rt_tableid, r, req);
	if (error == 0)
		error = rt_re_prefix_get_stats(rq, r, current_rtcb->rtcb_curmsg);
	// Reached on failure as well, so the request is always handed over with the outcome of the
	// sends.
	return pfestat_req_finish(req, error);
}

void
rt_pfe_prefix_stats_init()
{
	for (int af = 1; af <= 58; af++)
		if (rt_pfe_af_interesting(af))
			rt_table_register_stats(af, rt_pfe_prefix_get_stats);
}

} // namespace kernel
