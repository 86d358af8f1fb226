// Next-hop bulk statistics: the next hops of one routing-socket question
// go to the engines that hold them in numbered messages; every engine
// answers each message with its totals, which are summed onto the
// kernel's own counters and returned once the last answer is in.

#include "netpfe/rt/rt_pfe_nh.h"
#include "netpfe/stats/rt_re_stats.h"

#include "net/rnh/rnh.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {


uint64_t
rd64(const uint8_t *p)
{
	uint64_t v = 0;
	for (int i = 0; i < 8; i++)
		v = v << 8 | p[i];
	return v;
}

struct [[gnu::packed]] nh_ipc_stats_req {
	uint16_t count;
	uint16_t flags;		// 1
	uint32_t msgno;
	uint16_t request_id;
	uint16_t reserved;
	uint32_t index[];
};
static_assert(sizeof(nh_ipc_stats_req) == 12);

int
nh_mask(uint16_t subtype, rnh *nh, uint64_t *mask)
{
	return peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_NHDB, subtype, 255, 0, mask,
	    nh->rnh_ifstate);
}

// Sends entries [from, from + n) as message msgno; the subtype-38 mask of
// its first next hop in *mask38.
int
send_one(rnhs_req *rq, uint32_t msgno, const uint32_t *idx, uint16_t n, uint64_t *mask30,
    uint64_t *mask38)
{
	uint64_t mask = 0;
	rnh *first = rnh_lookup(idx[0]);
	if (first == nullptr)
		return ENOENT;
	if (int e = nh_mask(NH_IPC_BULK_STATS, first, &mask))
		return e;
	if (int e = nh_mask(NH_IPC_STATS, first, mask38))
		return e;
	uint32_t size = sizeof(nh_ipc_stats_req) + 4u * n;
	auto *m = static_cast<nh_ipc_stats_req *>(peer_build_ipc_stats_msg(IPC_MSG_TYPE_NHDB,
	    NH_IPC_BULK_STATS, size, 0, &mask));
	if (m == nullptr)
		return ENOMEM;
	memset(m, 0, ipc_round4(size));
	m->count = be16(n);
	m->flags = be16(1);
	m->msgno = be32(msgno);
	m->request_id = be16(rq->head.id);
	for (uint16_t i = 0; i < n; i++) {
		rnh *nh = rnh_lookup(idx[i]);
		uint64_t m30 = 0, m38 = 0;
		int error = nh == nullptr ? ENOENT : nh_mask(NH_IPC_BULK_STATS, nh, &m30);
		if (error == 0)
			error = nh_mask(NH_IPC_STATS, nh, &m38);
		// Every next hop of a message must be held by the same engines.
		if (error == 0 && (m30 != mask || m38 != *mask38))
			error = ENOMEM;
		if (error != 0) {
			peer_free_ipc(m);
			return error;
		}
		m->index[i] = be32(idx[i]);
	}
	*mask30 |= mask;
	if (int e = peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), m))
		return e;
	if (int e = pfestat_req_expect(&rq->head, IPC_MSG_TYPE_NHDB, NH_IPC_BULK_STATS, msgno,
		mask))
		return e;
	rq->last_msgno = uint16_t(msgno);
	return 0;
}

} // namespace

void
rnh_pfestat_postprocess(pfestat_req *req, void *)
{
	auto *rq = reinterpret_cast<rnhs_req *>(req);
	if (req->cflags & PFESTAT_CF_RELAY)
		return;
	// Only a next hop still there gets its answer. A detached one that is
	// still held became a discard in place; the core-frees bit alone does
	// not tell it, since the families' own unicast next hops carry it
	// from the start.
	rnh *nh = rnh_lookup(rq->index);
	if (nh == nullptr || nh->rnh_type != RNH_UNICAST)
		return;
	const uint64_t sums[2] = {rq->counter_a, rq->counter_b};
	if (rq->reply != nullptr)
		rq->reply(rq->so, nh, sums, rq->seq);
}

void
rnh_pfestat_destroy(pfestat_req *req, void *)
{
	// The next hop keeps no pending request id, so nothing is left behind.
	(void)req;
}

int
nh_pfestats_req_alloc(const rts_asker *asker, rnhs_req **out)
{
	if (asker == nullptr)
		return EINVAL;
	pfestat_info info = {};
	info.type = IPC_MSG_TYPE_NHDB;
	info.subtype = NH_IPC_BULK_STATS;
	static const pfestat_hooks hooks = {nullptr, rnh_pfestat_postprocess, nullptr,
	    rnh_pfestat_destroy};
	pfestat_req *req = pfestat_req_create(sizeof(rnhs_req), &info, &hooks);
	if (req == nullptr)
		return ENOMEM;
	*out = reinterpret_cast<rnhs_req *>(req);
	return 0;
}

int
rt_pfe_nh_get_stats(const rts_asker *asker, uint16_t count, rnh *nh, const uint32_t *indices,
    uint64_t counter_a, uint64_t counter_b)
{
	if (nh == nullptr)
		return ENOENT;
	if (nh->rnh_type != RNH_UNICAST)
		return EINVAL;
	if (count != 0 && indices == nullptr)
		return EINVAL;
	rnhs_req *rq = nullptr;
	if (int e = nh_pfestats_req_alloc(asker, &rq))
		return e;
	rq->index = nh->rnh_index;
	rq->so = asker->so;
	rq->seq = asker->seq;
	rq->reply = asker->nh_reply;
	rq->counter_a = counter_a;
	rq->counter_b = counter_b;
	pfestat_req *req = &rq->head;
	uint32_t per_msg = (pfe_ipc_unfrag_max_size() - 33) / 24;
	uint64_t sent_to = 0, mask38 = 0;
	int error = 0;
	uint32_t msgno = 0;
	for (uint32_t at = 0; at < count && error == 0; at += per_msg) {
		uint16_t n = uint16_t(count - at < per_msg ? count - at : per_msg);
		error = send_one(rq, ++msgno, indices + at, n, &sent_to, &mask38);
	}
	if (error == 0 && sent_to != 0)
		error = peer_flush_multi(uint32_t(sent_to), uint32_t(sent_to >> 32));
	if (error == 0)
		error = rt_re_nh_get_stats(req, mask38, asker->msg);
	return pfestat_req_finish(req, error);
}

int
rt_pfe_nh_stats_reply(const ipc_msg_hdr *hdr, const uint8_t *payload, uint32_t plen,
    uint32_t peer_index)
{
	if (plen < 32)
		return EINVAL;
	uint8_t head[32];
	memcpy(head, payload, sizeof(head));
	ipc_msg_hdr h = *hdr;
	(void)pfestat_msg_relay(&head[8], &head[10], peer_index, &h);
	uint32_t msgno = be32_get(head + 4);
	uint16_t id = be16_get(head + 8);
	pfestat_req *req = nullptr;
	if (pfestat_req_get(id, &req) != 0 || req == nullptr)
		return ENOENT;
	if (req->type != IPC_MSG_TYPE_NHDB || req->subtype != NH_IPC_BULK_STATS)
		return 0;	// another question's id
	auto *rq = reinterpret_cast<rnhs_req *>(req);
	if (req->id != id || msgno == 0 || msgno > rq->last_msgno)
		return 0;
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		rq->counter_a += rd64(&head[16]);
		rq->counter_b += rd64(&head[24]);
	}
	(void)pfestat_req_receive(req, msgno, hdr, peer_index);
	return 0;
}

} // namespace kernel
