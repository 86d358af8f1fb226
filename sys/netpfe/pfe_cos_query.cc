// The CoS capability question to the engines (IPC 15/1) and the handler of
// every CoS message an engine sends (IPC type 15): the capability answers,
// whose smallest goes back to the routing socket once every engine asked
// has answered, and the error replies to configuration messages.

#include "net/cos/cos_engines.h"
#include "netpfe/pfe_cos_msg.h"
#include "netpfe/pfe_ipc.h"
#include "netpfe/pfe_listener.h"
#include "netpfe/pfe_peer.h"
#include "netpfe/if_pfe.h"
#include "netpfe/if_pfe_rx_families.h"
#include "net/if_var.h"
#include "netpfe/pfe_stats_req.h"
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

// A drop-profile read-back: the request and the lowest answer kept.
struct cos_red_req {
	pfestat_req head;
	uint8_t *saved;		// 16-byte head in host order, then the entries
	uint32_t saved_len;
};

void
cos_red_drop_pfestat_req_destroy_hook(pfestat_req *req, void *)
{
	auto *r = reinterpret_cast<cos_red_req *>(req);
	if (r->saved != nullptr)
		free(r->saved, M_TEMP);
	r->saved = nullptr;
}

int
cos_red_readback(uint16_t profile, int op, uint8_t **reply, uint32_t *len)
{
	const char *who = "cos_msg_red_drop_req_to_pfe";
	pfestat_info info = {0, 0, IPC_MSG_TYPE_COS, 29};
	static const pfestat_hooks hooks = {nullptr, nullptr, nullptr,
	    cos_red_drop_pfestat_req_destroy_hook};
	pfestat_req *req = pfestat_req_create(sizeof(cos_red_req), &info, &hooks);
	if (req == nullptr) {
		kern_log(LOG_INFO, "%s: no memory\n", "cos_red_drop_pfestat_req_create");
		return ENOMEM;
	}
	auto *r = reinterpret_cast<cos_red_req *>(req);
	r->saved = nullptr;
	uint64_t mask = 0;
	int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_COS, 29, 255, 0, &mask, nullptr);
	void *q = error == 0 ? peer_build_ipc_stats_msg(IPC_MSG_TYPE_COS, 29, 16, 255, &mask)
	                     : nullptr;
	if (error == 0 && q == nullptr)
		error = ENOMEM;
	if (error != 0) {
		kern_log(LOG_ERR, "%s: build msg failed, profile %d\n", who, int(profile));
		pfestat_req_destroy(req);
		return error;
	}
	auto *b = static_cast<uint8_t *>(q);
	memset(b, 0, 16);
	be16_put(b, profile);
	be16_put(b + 2, uint16_t(op));
	be32_put(b + 8, uint32_t(mask));
	be16_put(b + 12, req->id);
	error = peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), q);
	if (error == 0)
		error = pfestat_req_expect(req, IPC_MSG_TYPE_COS, 29, 0, mask);
	if (error != 0) {
		kern_log(LOG_ERR, "%s: pfestat_req_expect() failed, profile %d\n", who, int(profile));
		pfestat_req_destroy(req);
		return error;
	}
	error = pfestat_req_wait(req);
	if (error == EWOULDBLOCK)
		return error;	// the request is no longer the asker's
	if (error == 0 && r->saved == nullptr)
		error = ENOENT;
	if (error == 0) {
		*reply = r->saved;
		*len = r->saved_len;
		r->saved = nullptr;
	}
	pfestat_req_destroy(req);
	return error;
}

// A scheduler-policy read-back shares the drop profile's request record.
int
cos_policy_readback(uint16_t ifd_index, uint8_t **reply, uint32_t *len)
{
	const char *who = "cos_msg_policy_req_to_pfe";
	const ifd *d = ifd_by_index(ifd_index);
	if (d == nullptr) {
		kern_log(LOG_ERR, "%s: ifd not found (idx 0x%x)\n", who, unsigned(ifd_index));
		return ENOENT;
	}
	if (if_pfe_msg_ifd_present(d) != 0) {
		kern_log(LOG_ERR, "%s: ifd not present (idx 0x%x)\n", who, unsigned(ifd_index));
		return ENOENT;
	}
	pfestat_info info = {0, 0, IPC_MSG_TYPE_COS, 27};
	static const pfestat_hooks hooks = {nullptr, nullptr, nullptr,
	    cos_red_drop_pfestat_req_destroy_hook};
	pfestat_req *req = pfestat_req_create(sizeof(cos_red_req), &info, &hooks);
	if (req == nullptr) {
		kern_log(LOG_INFO, "%s: no memory\n", "cos_policy_pfestat_req_create");
		return ENOMEM;
	}
	auto *r = reinterpret_cast<cos_red_req *>(req);
	r->saved = nullptr;
	uint64_t mask = 0;
	int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_COS, 27, 255, 0, &mask,
	    d->ifd_ifstate);
	void *q = error == 0 ? peer_build_ipc_stats_msg(IPC_MSG_TYPE_COS, 27, 144, 255, &mask)
	                     : nullptr;
	if (error == 0 && q == nullptr)
		error = ENOMEM;
	if (error != 0) {
		kern_log(LOG_ERR, "%s: build msg failed, ifd %d\n", who, int(ifd_index));
		pfestat_req_destroy(req);
		return error;
	}
	auto *b = static_cast<uint8_t *>(q);
	memset(b, 0, 144);
	be32_put(b + 8, ifd_index);
	be32_put(b + 12, 0xffffffffu);
	be32_put(b + 64, uint32_t(mask));
	be16_put(b + 68, req->id);
	error = peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), q);
	if (error == 0)
		error = pfestat_req_expect(req, IPC_MSG_TYPE_COS, 27, 0, mask);
	if (error != 0) {
		kern_log(LOG_ERR, "%s: pfestat_req_expect() failed, ifd %d\n", who, int(ifd_index));
		pfestat_req_destroy(req);
		return error;
	}
	error = pfestat_req_wait(req);
	if (error == EWOULDBLOCK)
		return error;
	if (error == 0 && r->saved == nullptr)
		error = ENOENT;
	if (error == 0) {
		*reply = r->saved;
		*len = r->saved_len;
		r->saved = nullptr;
	}
	pfestat_req_destroy(req);
	return error;
}

// An engine's policy for the device: the last answer with queues is kept,
// as sent.
int
policy_reply(const pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload, uint32_t len)
{
	if (len < 144)
		return EINVAL;
	uint32_t qn = be32_get(payload + 24), sn = be32_get(payload + 28);
	uint64_t need = 144 + 56 * uint64_t(qn) + 24 * uint64_t(sn);
	if (need > len)
		return EINVAL;
	uint16_t id = be16_get(payload + 68);
	pfestat_req *req = nullptr;
	int error = pfestat_req_get(id, &req);
	if (error != 0 || req == nullptr) {
		kern_log(LOG_ERR, "%s: invalid req, req_id %d, send_mask 0x%x, ifd %d, err %d\n",
		    "rt_pfe_cos_msg_handler", int(id), unsigned(be32_get(payload + 64)),
		    int(be32_get(payload + 8)), error);
		return error != 0 ? error : ENOENT;
	}
	auto *r = reinterpret_cast<cos_red_req *>(req);
	if (!(req->cflags & PFESTAT_CF_RELAY) && qn != 0) {
		auto *copy = static_cast<uint8_t *>(malloc(uint32_t(need), M_TEMP, M_NOWAIT));
		if (copy != nullptr) {
			memcpy(copy, payload, uint32_t(need));
			if (r->saved != nullptr)
				free(r->saved, M_TEMP);
			r->saved = copy;
			r->saved_len = uint32_t(need);
		}
	}
	size_t slot = peer != nullptr && peer->pfe_listener_slot != nullptr
	    ? size_t(peer->pfe_listener_slot - pfe_listeners) : PFE_LISTENERS;
	(void)pfestat_req_receive(req, 0, h, uint32_t(slot));
	return 0;
}

const cos_engine_ops pfe_cos_engine_ops = {cos_msg_get_capabilities, cos_red_readback,
    cos_policy_readback};

// An engine's drop profile: the lowest profile of the answers is kept
// (of equal ones the first).
int
red_reply(const pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload, uint32_t len)
{
	const char *who = "rt_pfe_cos_msg_handler";
	if (len < 16)
		return EINVAL;
	uint16_t profile = be16_get(payload), count = be16_get(payload + 4);
	uint16_t id = be16_get(payload + 12);
	uint32_t need = 16 + 2 * uint32_t(count);
	if (need > len)
		return EINVAL;
	pfestat_req *req = nullptr;
	int error = pfestat_req_get(id, &req);
	if (error != 0 || req == nullptr) {
		kern_log(LOG_ERR, "%s: invalid req, req_id %d, send_mask 0x%x, profile %d, err %d\n",
		    who, int(id), unsigned(be32_get(payload + 8)), int(profile), error);
		return error != 0 ? error : ENOENT;
	}
	auto *r = reinterpret_cast<cos_red_req *>(req);
	bool keep = !(req->cflags & PFESTAT_CF_RELAY) && count != 0 &&
	    (r->saved == nullptr || be16_get(payload) < host16_get(r->saved));
	if (keep) {
		auto *copy = static_cast<uint8_t *>(malloc(need, M_TEMP, M_NOWAIT));
		if (copy != nullptr) {
			host16_put(copy, profile);
			host16_put(copy + 2, be16_get(payload + 2));
			host16_put(copy + 4, count);
			host16_put(copy + 6, 0);
			host32_put(copy + 8, be32_get(payload + 8));
			host16_put(copy + 12, id);
			host16_put(copy + 14, be16_get(payload + 14));
			memcpy(copy + 16, payload + 16, 2 * uint32_t(count));
			if (r->saved != nullptr)
				free(r->saved, M_TEMP);
			r->saved = copy;
			r->saved_len = need;
		}
	}
	size_t slot = peer != nullptr && peer->pfe_listener_slot != nullptr
	    ? size_t(peer->pfe_listener_slot - pfe_listeners) : PFE_LISTENERS;
	(void)pfestat_req_receive(req, 0, h, uint32_t(slot));
	return 0;
}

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
	case 29:
		return red_reply(peer, h, payload, len);
	case 27:
		return policy_reply(peer, h, payload, len);
	case COS_IPC_FQSTATS:
		// The statistics and read-back questions are not asked here.
		if_pfe_family_stats.dropped[IPC_MSG_TYPE_COS]++;
		kern_log(LOG_INFO, "%s: subtype %u dropped: no %s service\n", "rt_pfe_cos_msg_handler",
		    unsigned(h->subtype), "class-of-service");
		return 0;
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
