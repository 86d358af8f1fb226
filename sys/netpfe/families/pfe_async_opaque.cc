// Opaque queries to the engines of a device: the question goes to the
// engines of the device's slot; a waiting question holds one of 32 query
// slots and a statistics request whose id travels in the block, and each
// engine's answer is kept in the slot until the last one is in.

#include "netpfe/families/pfe_async_opaque.h"

#include "net/if_var.h"
#include "net/rts_log_limit.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

const pfe_query_kind async_opaque_query_kind = {"async_opaque_query_alloc",
    M_ASYNC_OPAQUE_QUERY, 0, ENOBUFS, true, true};

} // namespace

pfe_query_table async_opaque_queries = {&async_opaque_query_kind, nullptr, 0, 0};

namespace {

constexpr uint16_t IPC_TYPE_ASYNC_OPAQUE = 30;
constexpr uint16_t RTS_TYPE_ASYNC_OPAQUE = 79;


// The statistics request of a waiting query.
struct opaque_pfestat_req {
	pfestat_req base;
	uint16_t slot;
	uint64_t gen;
};

// The family's trace lines go with every question and answer: within the
// queries' limit.
bool
traced()
{
	return rts_log_allowed(&pfe_query_log_limit);
}

async_opaque_query *
query_of(pfestat_req *req, const char *fn)
{
	auto *o = reinterpret_cast<opaque_pfestat_req *>(req);
	async_opaque_query *q = async_opaque_query_lookup(o->slot, o->gen);
	if (q == nullptr && traced())
		kern_log(LOG_DEBUG, "%s: Cannot find query corresponding to req id=%d, "
		    "query_index=%d query_gen=%llu\n", fn, int(req->id), int(o->slot),
		    static_cast<unsigned long long>(o->gen));
	return q;
}

void
query_pfestat_postprocess(pfestat_req *req, void *)
{
	if ((req->cflags & PFESTAT_CF_RELAY) == 0 && query_of(req, "query_pfestat_postprocess") &&
	    traced())
		kern_log(LOG_DEBUG, "%s: Post process req id=%d relay id=%d cflags = %d\n",
		    "query_pfestat_postprocess", int(req->id), int(req->relay_id), int(req->cflags));
}

void
query_pfestat_complete(pfestat_req *req, void *)
{
	if (query_of(req, "query_pfestat_complete") && traced())
		kern_log(LOG_DEBUG, "%s: Completed req id=%d relay id=%d cflags = %d\n",
		    "query_pfestat_complete", int(req->id), int(req->relay_id), int(req->cflags));
}

// The block as the engines read it: the head's five 16-bit fields in
// network order.
void
head_swap(uint8_t *block, bool to_net)
{
	for (uint32_t off = 0; off < 10; off += 2) {
		uint16_t v;
		memcpy(&v, block + off, 2);
		if (to_net) {
			be16_put(block + off, v);
		} else {
			v = be16_get(block + off);
			memcpy(block + off, &v, 2);
		}
	}
}

int
send_query(pfestat_req *req, uint8_t subtype, ifd *d, int op, const uint8_t *block,
    uint32_t len)
{
	const char *fn = "send_pfe_async_opaque_pfe_query_msg";
	if (traced())
		kern_log(LOG_DEBUG, "%s: %s #%d\n", fn, d->ifd_name, int(d->ifd_index));
	if (op != 1 && op != 4)
		return EINVAL;
	const uint16_t key = get_peer_index_by_pic_type(d);
	uint64_t mask = 0;
	int error = peer_get_slot_sync_send_ifs_mask(IPC_TYPE_ASYNC_OPAQUE, subtype, key,
	    get_peer_class_mask(d, nullptr), &mask, d->ifd_ifstate);
	uint8_t *p = nullptr;
	if (error == 0 && mask != 0) {
		p = static_cast<uint8_t *>(peer_build_ipc_slot_multi_msg(IPC_TYPE_ASYNC_OPAQUE,
		    subtype, len, key, &mask));
		if (p == nullptr)
			error = ENOMEM;
	} else if (error == 0) {
		error = ENXIO;	// no engine holds the device
	}
	if (error != 0) {
		kern_log(LOG_ERR, "%s: PEER_BUILD_IPC_SLOT_SYNC failed %s:%d error %d, msglen %d\n",
		    fn, d->ifd_name, int(d->ifd_index), error, int(len));
		return error;
	}
	memset(p, 0, ipc_round4(len));
	memcpy(p, block, len);
	head_swap(p, true);
	const uint32_t lo = uint32_t(mask), hi = uint32_t(mask >> 32);
	error = peer_send_multi(lo, hi, p);
	if (error == 0)
		error = peer_flush_multi(lo, hi);
	if (error != 0) {
		kern_log(LOG_ERR, "%s: error(%d) occured, while sending the msg to pfe\n", fn, error);
		return error;
	}
	return req != nullptr ? pfestat_req_expect(req, IPC_TYPE_ASYNC_OPAQUE, subtype, 0, mask) :
	    0;
}

// Waits for the answers; the slot keeps them for the caller.
int
query_pfestat_req_wait(async_opaque_query *q, pfestat_req *req)
{
	const uint16_t slot = q->index;
	const uint64_t gen = q->gen;
	pfestat_req_ref(req);
	int error = pfestat_req_wait(req);
	if (error != EWOULDBLOCK) {
		if (async_opaque_query *again = async_opaque_query_lookup(slot, gen))
			again->req = nullptr;
		else
			error = ENOENT;
	}
	pfestat_req_unref(req);
	return error;
}

} // namespace

int
query_pfestat_req_alloc(pfestat_req **out, uint32_t size, async_opaque_query *q, uint8_t subtype)
{
	*out = nullptr;
	if (size < sizeof(opaque_pfestat_req))
		return EINVAL;
	pfestat_info info = {0, 0, RTS_TYPE_ASYNC_OPAQUE, subtype};
	static const pfestat_hooks hooks = {nullptr, query_pfestat_postprocess,
	    query_pfestat_complete, nullptr};
	pfestat_req *req = pfestat_req_create(size, &info, &hooks);
	if (req == nullptr)
		return ENOMEM;
	auto *o = reinterpret_cast<opaque_pfestat_req *>(req);
	o->slot = q->index;
	o->gen = q->gen;
	q->req = req;
	*out = req;
	return 0;
}

namespace {

const pfe_async_opaque_ops async_opaque_ops = {async_opaque_query_proc};

} // namespace

int
async_opaque_query_alloc(uint16_t *index, async_opaque_query **out)
{
	uint32_t i = 0;
	const int error = pfe_query_alloc(&async_opaque_queries, &i, out);
	*index = uint16_t(i);
	return error;
}

async_opaque_query *
async_opaque_query_lookup(uint16_t index, uint64_t gen)
{
	return pfe_query_lookup(&async_opaque_queries, index, gen);
}

void
async_opaque_query_free(async_opaque_query *q)
{
	pfe_query_free(&async_opaque_queries, q);
}

void
async_opaque_queries_reset()
{
	pfe_query_reset(&async_opaque_queries);
	async_opaque_queries.gen = 0;
}

int
async_opaque_query_proc(uint8_t subtype, ifd *d, int op, uint32_t seq, bool wait,
    uint8_t *block, uint32_t block_len, async_opaque_replies *out)
{
	const char *fn = "async_opaque_query_proc";
	if (d == nullptr || block == nullptr || block_len < ASYNC_OPAQUE_HEAD_LEN)
		return EINVAL;
	if (!wait)
		return send_query(nullptr, subtype, d, op, block, block_len);
	uint16_t index;
	async_opaque_query *q = nullptr;
	if (int e = async_opaque_query_alloc(&index, &q)) {
		kern_log(LOG_ERR, "%s: async_opaque query allocation failed\n", fn);
		return e;
	}
	pfestat_req *req = nullptr;
	if (int e = query_pfestat_req_alloc(&req, sizeof(opaque_pfestat_req), q, subtype)) {
		kern_log(LOG_ERR, "%s: pfestat query allocation failed\n", fn);
		async_opaque_query_free(q);
		return e;
	}
	const uint16_t seq16 = uint16_t(seq), id = req->id;
	memcpy(block + ASYNC_OPAQUE_HEAD_SEQ, &seq16, 2);
	memcpy(block + ASYNC_OPAQUE_HEAD_REQ_ID, &id, 2);
	int error = send_query(req, subtype, d, op, block, block_len);
	if (error != 0) {
		async_opaque_query_free(q);
		pfestat_req_destroy(req);
		return error;
	}
	error = query_pfestat_req_wait(q, req);
	if (error == 0) {
		*out = q->replies;
		q->replies = {};
	} else if (error != ENOENT && error != EWOULDBLOCK && traced()) {
		kern_log(LOG_DEBUG, "%s: timed out, error %d\n", fn, error);
	}
	if (error != ENOENT)
		async_opaque_query_free(q);
	return error;
}

int
async_opaque_pfe_msg_reply_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload,
    uint32_t len)
{
	const char *fn = "async_opaque_pfe_msg_reply_handler";
	if (len < ASYNC_OPAQUE_HEAD_LEN)
		return EINVAL;
	uint8_t head[ASYNC_OPAQUE_HEAD_LEN];
	memcpy(head, payload, sizeof head);
	head_swap(head, false);
	uint16_t id, data_len;
	memcpy(&id, head + ASYNC_OPAQUE_HEAD_REQ_ID, 2);
	memcpy(&data_len, head + ASYNC_OPAQUE_HEAD_LEN_FIELD, 2);
	if (uint32_t(data_len) > len - ASYNC_OPAQUE_HEAD_LEN)
		return EINVAL;
	pfestat_req *req = nullptr;
	// Only an answer the request waits for from this engine counts: a
	// guessed id must not add to another question's answer.
	if ((id & PFESTAT_SLOT_MASK) == 0 || pfestat_req_get(id, &req) != 0 || req == nullptr ||
	    pfestat_req_answer(req, h, peer) != pfestat_answer::direct) {
		if (pfe_query_stray())
			kern_log(LOG_DEBUG, "%s: Could not get req for id=%d idx=%d\n", fn, int(id),
			    int(head[ASYNC_OPAQUE_HEAD_IFD] | head[ASYNC_OPAQUE_HEAD_IFD + 1] << 8));
		return 0;
	}
	if (traced())
		kern_log(LOG_DEBUG, "%s: reply for req id=%d idx=%d\n", fn, int(id),
		    int(head[ASYNC_OPAQUE_HEAD_IFD] | head[ASYNC_OPAQUE_HEAD_IFD + 1] << 8));
	async_opaque_query *q = query_of(req, fn);
	if (q == nullptr)
		return ENOENT;
	rts_async_opaque_pfe_msg_reply(&q->replies, payload + ASYNC_OPAQUE_HEAD_LEN, data_len,
	    head[ASYNC_OPAQUE_HEAD_STATUS]);
	(void)pfestat_req_receive(req, 0, h, pfe_peer_listener_index(peer));
	return 0;
}

void
pfe_async_opaque_install(void *)
{
	pfe_async_opaque = &async_opaque_ops;
}
SYSINIT(pfe_async_opaque_install, SI_SUB_IFSTATE, SI_ORDER_ANY, pfe_async_opaque_install, nullptr);

} // namespace kernel
