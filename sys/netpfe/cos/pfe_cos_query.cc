// The CoS capability question to the engines (IPC 15/1) and the handler of
// every CoS message an engine sends (IPC type 15): the capability answers,
// whose smallest goes back to the routing socket once every engine asked
// has answered, and the error replies to configuration messages.

#include "net/cos/cos_engines.h"
#include "net/cos/cos_fqstats.h"
#include "idl/cosfq_idl.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "vlx/vlx_prodinfo.h"
#include "netpfe/cos/pfe_cos_msg.h"
#include "netpfe/cos/pfe_cos_readback.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "net/if_var.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// One question at a time; a new one takes the place of an unanswered one.
struct capability_query {
	uint32_t token;
	uint64_t owed;		// listener bits of the engines still to answer
	uint32_t minimum;
	bool open;
};
capability_query cos_caps;

int
cos_msg_get_capabilities(uint32_t token)
{
	uint64_t mask = 0;
	if (int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_COS, COS_IPC_GET_CAPABILITIES, 255,
	        0, &mask, nullptr))
		return error;
	void *p = peer_build_ipc_stats_msg(IPC_MSG_TYPE_COS, COS_IPC_GET_CAPABILITIES, 4, 255,
	    &mask);
	if (p == nullptr)
		return ENOMEM;
	__builtin_memset(p, 0, 4);
	cos_caps = {token, mask, 0xffff, true};
	return peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), p);
}

// ----- fabric queue statistics (15/11)

constexpr uint16_t RTM_TYPE_COSFQSTATS = 33;
constexpr uint32_t FQ_REPLY_LEN = 400;
// The request callers share while it is pending (a forced refresh is
// never shared): its id, 0 for none.
uint16_t fqstats_request_pending;

void
cos_fqstats_post_process(pfestat_req *req, void *)
{
	if (!(req->cflags & PFESTAT_CF_RELAY))
		fqstats_last_update = fqstats_uptime_tenths();
}

int
cos_msg_fqstats_get(pfestat_req *req)
{
	uint64_t mask = 0;
	if (int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_COS, COS_IPC_FQSTATS, 255, 0,
	    &mask, nullptr))
		return error;
	if (mask == 0)
		return 0;
	uint64_t m = mask;
	auto *q = static_cast<uint8_t *>(peer_build_ipc_stats_msg(IPC_MSG_TYPE_COS, COS_IPC_FQSTATS,
	    4, 255, &m));
	if (q == nullptr)
		return ENOMEM;
	memset(q, 0, 4);
	be16_put(q, req->id);
	if (int error = peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), q))
		return error;
	return pfestat_req_expect(req, IPC_MSG_TYPE_COS, COS_IPC_FQSTATS, 1, mask);
}

// Waits on the request; one that does not force a refresh is recorded
// for other callers to share meanwhile.
int
fqstats_pfes_wait(pfestat_req *req)
{
	if (req->cflags & PFESTAT_CF_RELAY)
		return pfestat_req_wait(req);
	if (fqstats_request_pending != 0)
		kern_log(LOG_ERR, "%s:Overriding old fqstats_request_pending id %d with id %d\n",
		    "fqstats_pfes_wait", int(fqstats_request_pending), int(req->id));
	fqstats_request_pending = req->id;
	pfestat_req_ref(req);
	int error = pfestat_req_wait(req);
	fqstats_request_pending = 0;
	pfestat_req_unref(req);
	return error;
}

// The question relayed to the line-card chassis' routing engines (15/24):
// the decoded request, marked as a relayed non-blocking request under
// this request's id, encoded once for every engine taking it; each
// chassis ends its share with its close message (20/7).
int
cos_re_msg_fqstats_get(pfestat_req *req, void *decoded)
{
	if (req == nullptr || decoded == nullptr)
		return EINVAL;
	uint64_t mask = 0;
	if (int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_COS, COS_IPC_FQSTATS_RELAY, 255,
	    0, &mask, nullptr))
		return error;
	if (peer_mask_of_class(mask, PFE_PEER_CLASS_RE) == 0)
		return 0;	// no line-card chassis
	auto *msg = static_cast<rt_cos_fqstats_msg *>(decoded);
	const rt_cos_fqstats_msg saved = *msg;
	// The request's own info words stay behind.
	msg->hdr.rtm_info = nullptr;
	msg->hdr.rtm_ninfo = 0;
	msg->relay_id = req->id;
	msg->cflags = PFESTAT_CF_NONBLOCKING | PFESTAT_CF_RELAY;
	int error = peer_send_multi_stats_idl(&msg->hdr, IPC_MSG_TYPE_COS, COS_IPC_FQSTATS_RELAY, 255,
	    0, &mask, nullptr);
	*msg = saved;
	if (error != 0)
		return error;
	// Only routing engines end their share with a close message.
	return pfestat_req_expect(req, IPC_MSG_TYPE_RE, 7, 0,
	    peer_mask_of_class(mask, PFE_PEER_CLASS_RE));
}

int
cos_fqstats_refresh(uint16_t cflags, uint16_t relay_id, void *decoded)
{
	const bool forced = (cflags & PFESTAT_CF_RELAY) != 0;
	if (!forced && fqstats_request_pending != 0) {
		pfestat_req *shared = pfestat_req_lookup(fqstats_request_pending);
		if (shared != nullptr && shared->type == RTM_TYPE_COSFQSTATS)
			return fqstats_pfes_wait(shared);
	}
	pfestat_info info = {cflags, relay_id, RTM_TYPE_COSFQSTATS, COS_IPC_FQSTATS};
	static const pfestat_hooks hooks = {nullptr, cos_fqstats_post_process, nullptr, nullptr};
	pfestat_req *req = pfestat_req_create(sizeof(pfestat_req), &info, &hooks);
	if (req == nullptr)
		return ENOMEM;
	// The creator's reference: the request lives until this caller is
	// done with it, whoever else waits on it.
	pfestat_req_ref(req);
	int error = cos_msg_fqstats_get(req);
	if (error == 0)
		error = cos_re_msg_fqstats_get(req, decoded);
	if (error == 0)
		error = fqstats_pfes_wait(req);
	if (error == EWOULDBLOCK)
		return error;	// the answers fill the cache by themselves
	pfestat_req_unref(req);
	return error;
}

// One engine's fabric queue counters for two PFEs.
int
fqstats_reply(const pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload, uint32_t len)
{
	const char *who = "rt_pfe_cos_msg_handler";
	if (len < FQ_REPLY_LEN)
		return EINVAL;
	// The request id at 396, the relay's peer field in the two bytes after.
	(void)pfestat_msg_relay(const_cast<uint8_t *>(payload) + 396,
	    const_cast<uint8_t *>(payload) + 398, uint32_t(peer != nullptr &&
	    peer->pfe_listener_slot != nullptr ? peer->pfe_listener_slot - pfe_listeners
	    : PFE_LISTENERS), const_cast<ipc_msg_hdr *>(h));
	const uint32_t dst = be32_get(payload), src = be32_get(payload + 4);
	const uint32_t p = be16_get(payload + 392), n = be16_get(payload + 394);
	const uint16_t id = be16_get(payload + 396);
	const uint32_t slots = vlx_router_max_fpc_slots;
	const uint32_t pfes = vlx_router_max_pfe_per_fpc > 0 ? uint32_t(vlx_router_max_pfe_per_fpc)
	                                                      : 0;
	if (dst >= slots || src >= slots || p + n > pfes) {
		kern_log(LOG_INFO, "%s: Invalid FPC number in message src[%u] dst[%u] pfe[%u]\n",
		    who, src, dst, p + n);
		return 0;
	}
	pfestat_req *req = nullptr;
	int error = pfestat_req_get(id, &req);
	if (error != 0 || req == nullptr) {
		kern_log(LOG_INFO, "%s: Invalid req id in message id = %d src[%u] dst[%u]\n", who,
		    int(id), src, dst);
		return error != 0 ? error : ENOENT;
	}
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		for (uint32_t k = 0; k < 2; k++) {
			cos_fqstats_block *b = rts_cos_get_fqstats(dst, src, p + k);
			if (b == nullptr) {
				if (k == 0)
					kern_log(LOG_ALERT, "RT_COS: COS IPC op %u (%s) failed to allocate "
					    "rts_cos_fqstats_table \n", unsigned(h->subtype),
					    cos_ipc_get_subtype_string(h->subtype));
				continue;
			}
			for (uint32_t c = 0; c < 24; c++)
				b->counter[c] = be64_get(payload + 8 + 192 * k + 8 * c);
		}
	}
	// Only an engine's last message completes its share.
	const bool last = dst == slots - 1 && p + n == pfes;
	size_t slot = peer != nullptr && peer->pfe_listener_slot != nullptr
	    ? size_t(peer->pfe_listener_slot - pfe_listeners) : PFE_LISTENERS;
	(void)pfestat_req_receive(req, last ? 1 : 0, h, uint32_t(slot));
	return 0;
}

int
readback_wait(pfestat_req *req)
{
	return pfestat_req_wait(req);
}

const cos_engine_ops pfe_cos_engine_ops = {cos_msg_get_capabilities,
    cos_policy_pfestat_req_create, cos_red_drop_pfestat_req_create, cos_msg_policy_req_to_pfe,
    cos_msg_policy_req_to_lcc, cos_msg_red_drop_req_to_pfe, cos_msg_red_drop_req_to_lcc,
    readback_wait, cos_policy_get_msg_from_pfestat, cos_policy_pfestat_req_destroy,
    cos_fqstats_refresh};

void
capability_reply(const pfe_peer *peer, const uint8_t *payload, uint32_t len)
{
	if (len < 4 || !cos_caps.open)
		return;
	uint32_t value = be32_get(payload);
	if (value < cos_caps.minimum)
		cos_caps.minimum = value;
	size_t slot = peer != nullptr && peer->pfe_listener_slot != nullptr
	    ? size_t(peer->pfe_listener_slot - pfe_listeners) : PFE_LISTENERS;
	uint64_t bit = slot < 64 ? 1ull << slot : 0;
	if (!(cos_caps.owed & bit))
		return;
	cos_caps.owed &= ~bit;
	if (cos_caps.owed == 0) {
		cos_caps.open = false;
		if (cos_capabilities_answer != nullptr)
			cos_capabilities_answer(cos_caps.token, cos_caps.minimum);
	}
}

} // namespace

int
rt_pfe_cos_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload,
    uint32_t len)
{
	if (h->type != IPC_MSG_TYPE_COS)
		return EOPNOTSUPP;
	if (h->error != 0) {
		kern_log(LOG_ALERT, "RT_COS: COS IPC op %u (%s) failed, err %u (%s)\n",
		    unsigned(h->subtype), cos_ipc_get_subtype_string(h->subtype), unsigned(h->error),
		    pfe_ipc_get_error_string(h->error));
		return 0;
	}
	switch (h->subtype) {
	case COS_IPC_GET_CAPABILITIES:
		capability_reply(peer, payload, len);
		return 0;
	case COS_IPC_RED_GET:
		return cos_red_reply(peer, h, payload, len);
	case COS_IPC_POLICY_GET:
		return cos_policy_reply(peer, h, payload, len);
	case COS_IPC_FQSTATS:
		return fqstats_reply(peer, h, payload, len);
	default:
		kern_log(LOG_INFO, "rt_pfe_cos_msg_handler: Unexpected message %d\n", int(h->subtype));
		return 0;
	}
}

void
pfe_cos_query_install(void *)
{
	cos_engines = &pfe_cos_engine_ops;
}
SYSINIT(pfe_cos_query_install, SI_SUB_IFSTATE, SI_ORDER_ANY, pfe_cos_query_install, nullptr);

} // namespace kernel
