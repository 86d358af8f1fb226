// Statistics requests of devices and units: the request records, their
// life from create to the last reference, and the request messages sent
// to every engine that holds the object.

#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

if_pfestat_drops_t if_pfestat_drops;

namespace {

// The end of a blocking wait: the request's result, or 2 when the object
// it was for is gone or replaced.
int
finish_wait(pfestat_req *req, int error, bool object_same)
{
	pfestat_req_unref(req);
	if (!object_same)
		return ENOENT;
	return error;
}

} // namespace

// ----- devices

int
ifd_pfestat_req_pending(ifd *d, pfestat_req **out)
{
	*out = d != nullptr ? static_cast<pfestat_req *>(d->ifd_pfestat_req) : nullptr;
	if (*out != nullptr && ((*out)->cflags & PFESTAT_CF_RELAY))
		*out = nullptr;
	return *out != nullptr;
}

int
ifd_pfestat_req_alloc(pfestat_req **out, size_t size, uint32_t word, ifd_pfestat_cb cb, ifd *d)
{
	static const pfestat_hooks hooks = {nullptr, ifd_pfestat_postprocess, ifd_pfestat_complete,
		nullptr};
	ifd_pfestat_req_t *rq = nullptr;
	if (d == nullptr)
		return EINVAL;
	if (int e = if_pfestat_create(out, size, &hooks, &rq))
		return e;
	rq->ifd_index = d->ifd_index;
	rq->ifd_gen = d->ifd_gen;
	rq->word = word;
	rq->cb = cb;
	return 0;
}

int
ifd_pfestat_req_wait(ifd *d, const char *name, pfestat_req *req)
{
	auto *rq = reinterpret_cast<ifd_pfestat_req_t *>(req);
	if (req->cflags & PFESTAT_CF_NONBLOCKING)
		return pfestat_req_wait(req);
	d->ifd_pfestat_req = req;
	pfestat_req_ref(req);
	int error = pfestat_req_wait(req);
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: req id %d wait %d\n", name, int(req->id), error);
	ifd *now = ifd_by_index(rq->ifd_index);
	bool same = now != nullptr && now->ifd_gen == rq->ifd_gen;
	if (same && now->ifd_pfestat_req == req)
		now->ifd_pfestat_req = nullptr;
	return finish_wait(req, error, same);
}

void
ifd_pfestat_req_free(pfestat_req *req)
{
	if (req != nullptr)
		pfestat_req_destroy(req);
}

int
if_msg_ifd_stats(ifd *d, pfestat_req *req)
{
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_ifd_stats(%s #%d)\n", d->ifd_name, int(d->ifd_index));
	auto *rq = reinterpret_cast<ifd_pfestat_req_t *>(req);
	memset(&rq->accum, 0, sizeof(rq->accum));
	rq->accum.flags = ifd_stat_flags(d);
	uint16_t id = req->id;
	uint32_t index = d->ifd_index;
	return if_pfestat_send(IF_MSG_IFD_STATS, IF_MSG_IFD_STATS_LEN, get_peer_index_by_pic_type(d),
	    get_peer_class_mask(d, nullptr), d->ifd_ifstate, d, 0, req, [&](uint8_t *p) {
		    be32_put(p, index);
		    be16_put(p + 4, id);
	    });
}

// ----- units

int
ifl_pfestat_req_pending(ifl *l, pfestat_req **out)
{
	*out = l != nullptr ? static_cast<pfestat_req *>(l->ifl_pfestat_req) : nullptr;
	if (*out != nullptr && ((*out)->cflags & PFESTAT_CF_RELAY))
		*out = nullptr;
	return *out != nullptr;
}

int
ifl_pfestat_req_alloc(pfestat_req **out, size_t size, uint32_t word, ifl_pfestat_cb cb, ifl *l)
{
	static const pfestat_hooks hooks = {nullptr, ifl_pfestat_postprocess, ifl_pfestat_complete,
		nullptr};
	ifl_pfestat_req_t *rq = nullptr;
	if (l == nullptr)
		return EINVAL;
	if (int e = if_pfestat_create(out, size, &hooks, &rq))
		return e;
	rq->ifl_index = l->ifl_index;
	rq->ifl_gen = l->ifl_gen;
	rq->word = word;
	rq->cb = cb;
	return 0;
}

int
ifl_pfestat_req_wait(ifl *l, const char *name, pfestat_req *req)
{
	auto *rq = reinterpret_cast<ifl_pfestat_req_t *>(req);
	if (req->cflags & PFESTAT_CF_NONBLOCKING)
		return pfestat_req_wait(req);
	l->ifl_pfestat_req = req;
	pfestat_req_ref(req);
	int error = pfestat_req_wait(req);
	if (if_pfe_traced(l->ifl_ifd))
		kern_log(LOG_DEBUG, "%s: req id %d wait %d\n", name, int(req->id), error);
	ifl *now = ifl_by_index(rq->ifl_index);
	bool same = now != nullptr && now->ifl_gen == rq->ifl_gen;
	if (same && now->ifl_pfestat_req == req)
		now->ifl_pfestat_req = nullptr;
	return finish_wait(req, error, same);
}

void
ifl_pfestat_req_free(pfestat_req *req)
{
	if (req != nullptr)
		pfestat_req_destroy(req);
}

int
if_msg_ifl_stats(ifl *l, int all_peers, pfestat_req *req)
{
	ifd *d = l->ifl_ifd;
	if (d == nullptr || if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_ifl_stats(%d)\n", int(l->ifl_index));
	// A request may ask for other units too (a bundle's members): only its
	// own unit's counters are summed in it.
	auto *rq = reinterpret_cast<ifl_pfestat_req_t *>(req);
	if (rq->ifl_index == l->ifl_index) {
		if (l->ifl_counters_base != nullptr)
			memcpy(&rq->accum, l->ifl_counters_base, sizeof(rq->accum));
		else
			memset(&rq->accum, 0, sizeof(rq->accum));
	}
	if (if_pfe_ifl_generic_q_stats_needed(l))
		if (int e = if_msg_ifl_qstats(l, req))
			return e;
	uint16_t key = all_peers ? 255 : get_peer_index_by_pic_type(d);
	uint8_t cmask = all_peers ? 1 : get_peer_class_mask(d, nullptr);
	uint16_t id = req->id;
	uint32_t index = l->ifl_index;
	return if_pfestat_send(IF_MSG_IFL_STATS, IF_MSG_IFL_STATS_LEN, key, cmask, l->ifl_ifstate, d,
	    index, req, [&](uint8_t *p) {
		    be32_put(p, index);
		    be16_put(p + 4, id);
	    });
}

// ----- the whole road

int
pfestat_req_join(pfestat_req *req)
{
	pfestat_req_ref(req);
	int error = pfestat_req_wait(req);
	pfestat_req_unref(req);
	return error;
}

int
if_pfe_ifd_stats_get(ifd *d)
{
	pfestat_step step;
	int error = ifd_pfestat_round(d, 0, "if_pfe_ifd_stats_get", &step,
	    [d](pfestat_req *req) { return if_msg_ifd_stats(d, req); });
	return error == ETIMEDOUT ? 0 : error;
}

int
ifd_pfestat_req_wait_publish(ifd *d, const char *name, pfestat_req *req)
{
	auto *rq = reinterpret_cast<ifd_pfestat_req_t *>(req);
	pfestat_req_ref(req);	// kept past the wait, for a time-out's partial sum
	int error = ifd_pfestat_req_wait(d, name, req);
	if (error == ETIMEDOUT) {
		// Readers get what arrived.
		if (rq->replies != 0)
			if_msg_ifd_stats_post_process(d, &rq->accum);
		if (rq->tmp_replies != 0)
			if_pfe_ifd_tmp_publish(d);
	}
	pfestat_req_unref(req);
	return error;
}

int
if_pfe_ifl_stats_get(ifl *l)
{
	pfestat_req *req = nullptr;
	if (ifl_pfestat_req_pending(l, &req)) {
		// Another reader asked already: its answer is ours.
		int error = pfestat_req_join(req);
		return error == ETIMEDOUT ? 0 : error;
	}
	if (int e = ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l))
		return e;
	if (int e = if_msg_ifl_stats(l, 0, req)) {
		ifl_pfestat_req_free(req);
		return e;
	}
	auto *rq = reinterpret_cast<ifl_pfestat_req_t *>(req);
	pfestat_req_ref(req);
	int error = ifl_pfestat_req_wait(l, "if_pfe_ifl_stats_get", req);
	if (error == ETIMEDOUT)
		error = rq->replies != 0 ? if_msg_ifl_stats_post_process(l, &rq->accum) : 0;
	pfestat_req_unref(req);
	return error;
}

} // namespace kernel
