// Statistics of VPLS families: the request asks every engine holding the
// family (subtype 139), the replies are summed into the request's block
// as they arrive, and a complete request publishes the sum in the family.

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "sys/endian.h"
#include "sys/malloc.h"
#include "sys/socket.h"

namespace kernel {

// Fetches VPLS family counters from the packet engines and leaves them in iff_pfe_counters. A
// reader enters at if_pfe_iff_stats_get, which joins a request already waiting for the same family
// or allocates, sends and waits on its own. Replies come in through if_pfe_iff_stat_reply and add
// to the request's accum, and the postprocess hook copies that sum to the family. A request holds
// no pointer to its family, only unit index, address family and generation, so each later step
// looks the family up again and gives up if it was replaced.
MALLOC_DECLARE(M_IFSTAT);

namespace {

const pfestat_hooks iff_hooks = {nullptr, iff_pfestat_postprocess, iff_pfestat_complete,
	nullptr};

iff_pfestat_req_t *
as_iff_req(pfestat_req *req)
{
	// The hook pointer doubles as the type tag: pfestat_table holds requests of other kinds too,
	// and only those created with iff_hooks may be cast to this layout.
	return req != nullptr && req->hooks.postprocess == iff_pfestat_postprocess ?
	    reinterpret_cast<iff_pfestat_req_t *>(req) : nullptr;
}

// The family a request was made for, when it still is that family.
iff *
iff_of(const iff_pfestat_req_t *rq)
{
	ifl *l = ifl_by_index(rq->ifl_index);
	iff *f = l != nullptr ? iff_find(l, rq->iff_af) : nullptr;
	// An index can be reused by a new family, so the generation must match as well; a request made
	// at generation 5 finds nothing once the family there has generation 6.
	return f != nullptr && f->iff_gen == rq->iff_gen ? f : nullptr;
}

} // namespace

// Returns 1 with the request in out, or 0 with out null. No reference is taken, so the caller must
// take one before it waits.
int
iff_pfestat_req_pending(iff *f, pfestat_req **out)
{
	*out = nullptr;
	if (f == nullptr || f->iff_ifl == nullptr)
		return 0;
	for (pfestat_req *r : pfestat_table) {
		iff_pfestat_req_t *rq = as_iff_req(r);
		// Relay requests are passed over because their replies are never summed here, so joining
		// one would publish nothing.
		if (rq == nullptr || (r->cflags & PFESTAT_CF_RELAY) ||
		    pfestat_req_state(r) != PFESTAT_STATE_WAITING)
			continue;
		if (rq->ifl_index == f->iff_ifl->ifl_index && rq->iff_af == f->iff_af &&
		    rq->iff_gen == f->iff_gen) {
			*out = r;
			return 1;
		}
	}
	return 0;
}

int
iff_pfestat_req_alloc(pfestat_req **out, size_t size, uint32_t word, iff_pfestat_cb cb, iff *f)
{
	iff_pfestat_req_t *rq = nullptr;
	if (f == nullptr || f->iff_ifl == nullptr)
		return EINVAL;
	if (int e = if_pfestat_create(out, size, &iff_hooks, &rq))
		return e;
	rq->ifl_index = f->iff_ifl->ifl_index;
	rq->iff_gen = f->iff_gen;
	rq->iff_af = f->iff_af;
	rq->word = word;
	rq->cb = cb;
	return 0;
}

int
iff_pfestat_req_wait(iff *f, const char *name, pfestat_req *req)
{
	auto *rq = reinterpret_cast<iff_pfestat_req_t *>(req);
	if (req->cflags & PFESTAT_CF_NONBLOCKING)
		return pfestat_req_wait(req);
	pfestat_req_ref(req);	// the pending mark while it is waited on
	int error = pfestat_req_wait(req);
	if (f->iff_ifl != nullptr && if_pfe_traced(f->iff_ifl->ifl_ifd))
		kern_log(LOG_DEBUG, "%s: req id %d wait %d\n", name, int(req->id), error);
	// Looked up before the reference is dropped, since rq is the same memory as req. A family
	// replaced during the wait turns any result, even success or a time-out, into ENOENT.
	bool same = iff_of(rq) != nullptr;
	pfestat_req_unref(req);
	return same ? error : ENOENT;
}

void
iff_pfestat_req_free(pfestat_req *req)
{
	if (req != nullptr)
		pfestat_req_destroy(req);
}

int
if_msg_iff_stats(iff *f, int all_peers, pfestat_req *req)
{
	// Negative, so that it cannot be mistaken for an errno; if_pfe_iff_stats_get turns it into
	// EOPNOTSUPP.
	if (f->iff_af != AF_VPLS)
		return -1;
	ifl *l = f->iff_ifl;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_iff_stats(%u) family %d\n", unsigned(l->ifl_index),
		    int(f->iff_af));
	auto *rq = reinterpret_cast<iff_pfestat_req_t *>(req);
	memset(&rq->accum, 0, sizeof(rq->accum));
	uint16_t key = all_peers ? 255 : uint16_t(d->ifd_fpc);
	uint16_t id = req->id;
	uint32_t index = l->ifl_index, flags = uint32_t(f->iff_flags);
	return if_pfestat_send(IF_MSG_IFF_VPLS_STATS, IF_MSG_IFF_STATS_LEN, key, 1,
	    f->iff_ifstate, nullptr, 0, req, [&](uint8_t *p) {
		    be32_put(p, index);
		    be32_put(p + 4, flags);
		    be16_put(p + 8, id);
	    });
}

int
if_pfe_iff_stat_reply(ipc_msg_hdr *msg, uint32_t listener_index, ifl *l, pfestat_req *req)
{
	const auto *p = reinterpret_cast<const uint8_t *>(msg + 1);
	iff *f = iff_find(l, AF_VPLS);
	if (f == nullptr)
		return EINVAL;
	// Tested before any counter is touched, so an unexpected reply adds nothing to the sum.
	if (!if_pfestat_expected(req, msg, 0, listener_index))
		return 0;
	iff_pfestat_req_t *rq = as_iff_req(req);
	if (rq == nullptr || rq->ifl_index != l->ifl_index || rq->iff_af != AF_VPLS ||
	    rq->iff_gen != f->iff_gen) {
		if_pfestat_drops.unexpected++;
		return 0;
	}
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		// Offsets 32, 40, 48 and 56 go to c[2] through c[5].
		for (int i = 0; i < 4; i++)
			rq->accum.c[2 + i] += be64_get(p + 32 + 8 * uint32_t(i));
		rq->accum.flags |= 1;
		// The extra counters only when the engine says they are valid.
		if (be32_get(p + 80) & 0x2) {
			rq->accum.c[0] += be64_get(p + 16);
			rq->accum.c[1] += be64_get(p + 24);
			rq->accum.c[6] += be64_get(p + 64);
			rq->accum.c[7] += be64_get(p + 72);
			// One engine with valid extra counters is enough to set bit 1 for the whole sum, even
			// if others sent none.
			rq->accum.flags |= 3;
		}
		// Counted before the request is told of the reply, because postprocessing publishes only
		// when replies is nonzero.
		rq->replies++;
	}
	(void)pfestat_req_receive(req, 0, msg, listener_index);
	return 0;
}

int
if_msg_iff_stats_post_process(iff *f, const iff_statblk *accum)
{
	if (f->iff_pfe_counters == nullptr) {
		f->iff_pfe_counters = malloc(sizeof(iff_statblk), M_IFSTAT, M_NOWAIT | M_ZERO);
		if (f->iff_pfe_counters == nullptr)
			return ENOMEM;
	}
	// Replaces the earlier block rather than adding to it.
	memcpy(f->iff_pfe_counters, accum, sizeof(*accum));
	return 0;
}

void
iff_pfestat_postprocess(pfestat_req *req, void *)
{
	auto *rq = reinterpret_cast<iff_pfestat_req_t *>(req);
	iff *f = iff_of(rq);
	if (f == nullptr) {
		kern_log(LOG_DEBUG, "%s: Cannot find iff corresponding to req=%p,iff_index=%d "
		    "iff_af=%d iff_gen=%llu\n", "iff_pfestat_postprocess", static_cast<void *>(req),
		    int(rq->ifl_index), int(rq->iff_af), (unsigned long long)rq->iff_gen);
		return;
	}
	if (if_pfe_traced(f->iff_ifl->ifl_ifd))
		kern_log(LOG_DEBUG, "%s: Post process req id=%d relay id=%d cflags = %d\n",
		    "iff_pfestat_postprocess", int(req->id), int(req->relay_id), int(req->cflags));
	// With no replies the previously published counters stay as they were, instead of being
	// overwritten with zeros. Clearing the sum and the count afterwards keeps it from being
	// published twice.
	if (rq->replies != 0) {
		(void)if_msg_iff_stats_post_process(f, &rq->accum);
		memset(&rq->accum, 0, sizeof(rq->accum));
		rq->replies = 0;
	}
	// Runs even when nobody replied, but not when the family is gone.
	if (rq->cb != nullptr)
		rq->cb(req, f);
}

void
iff_pfestat_complete(pfestat_req *req, void *)
{
	auto *rq = reinterpret_cast<iff_pfestat_req_t *>(req);
	iff *f = iff_of(rq);
	if (f != nullptr && if_pfe_traced(f->iff_ifl->ifl_ifd))
		kern_log(LOG_DEBUG, "%s: Done with req id=%d relay id=%d cflags = %d\n",
		    "iff_pfestat_complete", int(req->id), int(req->relay_id), int(req->cflags));
}

int
if_pfe_iff_stats_get(iff *f)
{
	pfestat_req *req = nullptr;
	if (iff_pfestat_req_pending(f, &req)) {
		// Another reader asked already: its answer is ours.
		pfestat_req_ref(req);
		int error = pfestat_req_wait(req);
		pfestat_req_unref(req);
		// A time-out is no error for a joined reader: publishing a partial sum is left to the
		// request's owner, and this reader takes whatever the family's block holds.
		return error == ETIMEDOUT ? 0 : error;
	}
	if (int e = iff_pfestat_req_alloc(&req, sizeof(iff_pfestat_req_t), 0, nullptr, f))
		return e;
	int e = if_msg_iff_stats(f, 0, req);
	if (e != 0) {
		iff_pfestat_req_free(req);
		return e < 0 ? EOPNOTSUPP : e;
	}
	auto *rq = reinterpret_cast<iff_pfestat_req_t *>(req);
	pfestat_req_ref(req);	// kept past the wait, for a time-out's partial sum
	int error = iff_pfestat_req_wait(f, "if_pfe_iff_stats_get", req);
	// If two of three engines answered, replies is 2 and their sum is published as the result;
	// with none, the old counters stand and the call still succeeds. A replaced family gives
	// ENOENT instead, so a partial sum never reaches the wrong one.
	if (error == ETIMEDOUT)
		error = rq->replies != 0 ? if_msg_iff_stats_post_process(f, &rq->accum) : 0;
	pfestat_req_unref(req);
	return error;
}

} // namespace kernel
