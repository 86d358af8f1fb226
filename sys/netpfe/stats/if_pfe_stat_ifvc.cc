// Statistics of virtual circuits: the request asks every engine holding
// the circuit's unit (subtype 82, the circuit by the number the engines
// know it by), the replies are summed as they arrive, and a complete
// request publishes the sum in the circuit's current block. A virtual
// path's reply (subtype 116) goes to the path's media module, which keeps
// the path records.

#include "net/if_var.h"
#include "net/if_vc.h"
#include "net/if_fr_dlci.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/malloc.h"

namespace kernel {

MALLOC_DECLARE(M_IFSTAT);

namespace {

const pfestat_hooks ifvc_hooks = {nullptr, ifvc_pfestat_postprocess, nullptr, nullptr};

ifvc_pfestat_req_t *
as_ifvc_req(pfestat_req *req)
{
	return req != nullptr && req->hooks.postprocess == ifvc_pfestat_postprocess ?
	    reinterpret_cast<ifvc_pfestat_req_t *>(req) : nullptr;
}

// The circuit an engine names by key: on a frame-relay device whose
// channel table has entries the key is the circuit's channel, else its
// number.
ifvc *
circuit_by_key(ifl *l, uint32_t key)
{
	const ifd *d = l->ifl_ifd;
	if (d != nullptr && if_pfe_fr_encaps(uint8_t(d->ifd_encaps)) && if_pfe_ifc_has_chans(d) &&
	    fr_dlci_service != nullptr && fr_dlci_service->ifvc_get_from_channel != nullptr)
		return fr_dlci_service->ifvc_get_from_channel(l, key, 1);
	return ifvc_find(l, key);
}

// The unit of a request, when it is still that unit.
ifl *
ifl_of(const ifvc_pfestat_req_t *rq)
{
	ifl *l = ifl_by_index(rq->ifl_index);
	return l != nullptr && l->ifl_gen == rq->ifl_gen ? l : nullptr;
}

} // namespace

int
ifvc_pfestat_req_pending(ifvc *vc, pfestat_req **out)
{
	*out = nullptr;
	if (vc == nullptr)
		return 0;
	for (pfestat_req *r : pfestat_table) {
		ifvc_pfestat_req_t *rq = as_ifvc_req(r);
		if (rq != nullptr && rq->vc == vc && !(r->cflags & PFESTAT_CF_RELAY) &&
		    pfestat_req_state(r) == PFESTAT_STATE_WAITING) {
			*out = r;
			return 1;
		}
	}
	return 0;
}

int
ifvc_pfestat_req_alloc(pfestat_req **out, size_t size, ifvc *vc, uint32_t key)
{
	ifvc_pfestat_req_t *rq = nullptr;
	if (vc == nullptr || vc->ifvc_ifl == nullptr)
		return EINVAL;
	if (int e = if_pfestat_create(out, size, &ifvc_hooks, &rq))
		return e;
	rq->ifl_index = vc->ifvc_ifl->ifl_index;
	rq->ifl_gen = vc->ifvc_ifl->ifl_gen;
	rq->key = key;
	rq->vc = vc;
	return 0;
}

int
ifvc_pfestat_req_wait(ifl *l, ifvc *vc, const char *name, pfestat_req *req)
{
	auto *rq = reinterpret_cast<ifvc_pfestat_req_t *>(req);
	if (req->cflags & PFESTAT_CF_NONBLOCKING)
		return pfestat_req_wait(req);
	pfestat_req_ref(req);
	int error = pfestat_req_wait(req);
	if (if_pfe_traced(l->ifl_ifd))
		kern_log(LOG_DEBUG, "%s: req id %d wait %d\n", name, int(req->id), error);
	// The circuit found by its number must still be the one asked about.
	ifl *now = ifl_of(rq);
	bool same = now != nullptr && ifvc_find(now, vc->ifvc_num) == rq->vc;
	pfestat_req_unref(req);
	return same ? error : ENOENT;
}

void
ifvc_pfestat_req_free(pfestat_req *req)
{
	if (req != nullptr)
		pfestat_req_destroy(req);
}

int
if_msg_ifvc_stats(ifl *l, ifvc *vc, pfestat_req *req)
{
	ifd *d = l->ifl_ifd;
	if (d == nullptr || if_pfe_msg_ifd_present(d) != 0)
		return 0;
	auto *rq = reinterpret_cast<ifvc_pfestat_req_t *>(req);
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_ifvc_stats(%u) ifvc_index(%d)\n",
		    unsigned(l->ifl_index), int(rq->key));
	memset(&rq->accum, 0, sizeof(rq->accum));
	uint16_t id = req->id;
	uint32_t index = l->ifl_index, key = rq->key;
	(void)vc;
	return if_pfestat_send(IF_MSG_IFVC_STATS, IF_MSG_IFVC_STATS_LEN, 255, 0, l->ifl_ifstate,
	    nullptr, 0, req, [&](uint8_t *p) {
		    be32_put(p, index);
		    be32_put(p + 4, key);
		    be16_put(p + 40, id);
	    });
}

int
if_pfe_ifvc_stat_reply(ipc_msg_hdr *msg, uint32_t listener_index, ifl *l, pfestat_req *req)
{
	const auto *p = reinterpret_cast<const uint8_t *>(msg + 1);
	uint32_t key = be32_get(p + 4);
	ifvc *vc = circuit_by_key(l, key);
	if (vc == nullptr)
		return EINVAL;
	if (!if_pfestat_expected(req, msg, 0, listener_index))
		return 0;
	ifvc_pfestat_req_t *rq = as_ifvc_req(req);
	if (rq == nullptr || rq->ifl_index != l->ifl_index || rq->key != key || rq->vc != vc) {
		if_pfestat_drops.unexpected++;
		return 0;
	}
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		rq->accum.c[0] += be64_get(p + 16);
		rq->accum.c[2] += be64_get(p + 8);
		rq->accum.c[1] += be64_get(p + 32);
		rq->accum.c[3] += be64_get(p + 24);
		rq->accum.flags |= 5;
		rq->replies++;
		if (if_pfe_ifvc_stats_reply_callback != nullptr)
			if_pfe_ifvc_stats_reply_callback(vc,
			    pfe_listener_index_to_peer(listener_index), msg);
	}
	(void)pfestat_req_receive(req, 0, msg, listener_index);
	return 0;
}

int (*if_pfe_ifvp_stats_reply_hook)(ifd *d, const uint8_t *payload, bool relayed);

int
if_pfe_ifvp_stat_reply(ipc_msg_hdr *msg, ifd *d, pfestat_req *req)
{
	const auto *p = reinterpret_cast<const uint8_t *>(msg + 1);
	// A path request waits for one last reply, counted in peer bit 0 (the
	// module asks the path's engines as one); any other request that this
	// id names is not asking for a path.
	if (d == nullptr || !pfestat_req_expects(req, msg->type, msg->subtype, IFVP_REPLY_LAST, 0) ||
	    reinterpret_cast<ifd_pfestat_req_t *>(req)->ifd_index != d->ifd_index) {
		if_pfestat_drops.unexpected++;
		return 0;
	}
	if (if_pfe_ifvp_stats_reply_hook == nullptr)
		return EINVAL;
	if (int e = if_pfe_ifvp_stats_reply_hook(d, p, (req->cflags & PFESTAT_CF_RELAY) != 0))
		return e;
	(void)pfestat_req_receive(req, p[IFVP_REPLY_FLAGS] & IFVP_REPLY_LAST, msg, 0);
	return 0;
}

int
if_msg_ifvc_stats_post_process(ifvc *vc, const ifvc_statblk *accum)
{
	if (vc->ifvc_stats[2] == nullptr) {
		vc->ifvc_stats[2] = malloc(IFVC_STATS_BYTES, M_IFSTAT, M_NOWAIT | M_ZERO);
		if (vc->ifvc_stats[2] == nullptr)
			return ENOMEM;
	}
	memcpy(vc->ifvc_stats[2], accum, sizeof(*accum));
	return 0;
}

void
ifvc_pfestat_postprocess(pfestat_req *req, void *)
{
	auto *rq = reinterpret_cast<ifvc_pfestat_req_t *>(req);
	ifl *l = ifl_of(rq);
	if (l == nullptr) {
		kern_log(LOG_DEBUG, "%s: Cannot find ifl corresponding to req=%p,ifl_index=%d "
		    "ifl_gen=%llu\n", "ifvc_pfestat_postprocess", static_cast<void *>(req),
		    int(rq->ifl_index), (unsigned long long)rq->ifl_gen);
		return;
	}
	ifvc *vc = circuit_by_key(l, rq->key);
	if (vc == nullptr || vc != rq->vc) {
		if (if_pfe_traced(l->ifl_ifd))
			kern_log(LOG_DEBUG, "%s: Post process req id=%d relay id=%d cannot find "
			    "ifvc 0x%x\n", "ifvc_pfestat_postprocess", int(req->id),
			    int(req->relay_id), unsigned(rq->key));
		return;
	}
	if (rq->replies != 0)
		(void)if_msg_ifvc_stats_post_process(vc, &rq->accum);
}

int
if_pfe_ifvc_stats_get(ifl *l, ifvc *vc, uint32_t key)
{
	pfestat_req *req = nullptr;
	if (ifvc_pfestat_req_pending(vc, &req)) {
		pfestat_req_ref(req);
		int error = pfestat_req_wait(req);
		pfestat_req_unref(req);
		return error == ETIMEDOUT ? 0 : error;
	}
	if (int e = ifvc_pfestat_req_alloc(&req, sizeof(ifvc_pfestat_req_t), vc, key))
		return e;
	if (int e = if_msg_ifvc_stats(l, vc, req)) {
		ifvc_pfestat_req_free(req);
		return e;
	}
	auto *rq = reinterpret_cast<ifvc_pfestat_req_t *>(req);
	pfestat_req_ref(req);
	int error = ifvc_pfestat_req_wait(l, vc, "if_pfe_ifvc_stats_get", req);
	if (error == ETIMEDOUT)
		error = rq->replies != 0 ? if_msg_ifvc_stats_post_process(vc, &rq->accum) : 0;
	pfestat_req_unref(req);
	return error;
}

} // namespace kernel
