// The read-back questions of class of service: the scheduler policy an
// engine installed for a device (IPC 15/27) and a drop profile as
// installed (15/29), each a statistics request that keeps one answer;
// the same questions relayed to the line-card chassis (15/28, 15/30) as
// the routing-socket request written, under the master's request id.

#include "netpfe/cos/pfe_cos_readback.h"

#include "net/cos/cos_engines.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "netpfe/cos/pfe_cos_msg.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The close message each relayed chassis ends its share with.
constexpr uint16_t RE_MSG_PFESTAT_CLOSE = 7;
constexpr uint16_t RELAY_CFLAGS = PFESTAT_CF_NONBLOCKING | PFESTAT_CF_RELAY;
constexpr uint32_t POLICY_HEAD = 144, POLICY_QUEUE = 56, POLICY_SHAPER = 24;
constexpr uint32_t RED_HEAD = 16;

// A read-back request and the answer it keeps (M_TEMP).
struct cos_readback_req {
	pfestat_req head;
	uint8_t *saved;
	uint32_t saved_len;
};

cos_readback_req *
as_readback(pfestat_req *req)
{
	return reinterpret_cast<cos_readback_req *>(req);
}

void
readback_destroy_hook(pfestat_req *req, void *)
{
	cos_readback_req *r = as_readback(req);
	if (r->saved != nullptr)
		free(r->saved, M_TEMP);
	r->saved = nullptr;
}

pfestat_req *
readback_create(uint16_t cflags, uint16_t relay_id, uint16_t subtype, const char *who)
{
	pfestat_info info = {cflags, relay_id, IPC_MSG_TYPE_COS, subtype};
	static const pfestat_hooks hooks = {nullptr, nullptr, nullptr, readback_destroy_hook};
	pfestat_req *req = pfestat_req_create(sizeof(cos_readback_req), &info, &hooks);
	if (req == nullptr) {
		kern_log(LOG_INFO, "%s: no memory\n", who);
		return nullptr;
	}
	as_readback(req)->saved = nullptr;
	as_readback(req)->saved_len = 0;
	return req;
}

// Keeps a copy of an answer in place of the one kept; false without
// memory (the one kept stays).
bool
keep(pfestat_req *req, const uint8_t *answer, uint32_t len)
{
	auto *copy = static_cast<uint8_t *>(malloc(len, M_TEMP, M_NOWAIT));
	if (copy == nullptr)
		return false;
	memcpy(copy, answer, len);
	cos_readback_req *r = as_readback(req);
	if (r->saved != nullptr)
		free(r->saved, M_TEMP);
	r->saved = copy;
	r->saved_len = len;
	return true;
}

uint32_t
listener_index(const pfe_peer *peer)
{
	return peer != nullptr && peer->pfe_listener_slot != nullptr
	    ? uint32_t(peer->pfe_listener_slot - pfe_listeners) : uint32_t(PFE_LISTENERS);
}

// The routing-socket request, copied whole to the routing engines of the
// mask, its relay id (when asked) and flags overwritten (host order, as
// routing-socket messages are); each chassis' close message is awaited.
int
relay_raw(pfestat_req *req, uint16_t subtype, const mbuf *raw, uint32_t relay_at,
    uint32_t cflags_at, uint64_t mask, uint64_t *sent)
{
	mask = peer_mask_of_class(mask, PFE_PEER_CLASS_RE);
	*sent = mask;
	if (mask == 0)
		return 0;	// no line-card chassis takes the question
	const uint32_t len = uint32_t(m_pkthdr(const_cast<mbuf *>(raw)).len);
	uint64_t m = mask;
	auto *p = static_cast<uint8_t *>(peer_build_ipc_stats_msg(IPC_MSG_TYPE_COS, subtype, len,
	    255, &m));
	if (p == nullptr)
		return ENOMEM;
	m_copydata(raw, 0, int(len), p);
	if (relay_at + 2 <= len)
		host16_put(p + relay_at, req->id);
	if (cflags_at + 2 <= len)
		host16_put(p + cflags_at, RELAY_CFLAGS);
	if (int error = peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), p))
		return error;
	return peer_flush_multi(uint32_t(mask), uint32_t(mask >> 32));
}

// A routing-socket question relayed to the line-card chassis of the
// subtype that hold ifstate (nullptr: all), their close messages awaited
// on req. what and n name the question in the line logged on failure.
int
relay_to_engines(pfestat_req *req, uint16_t subtype, const mbuf *raw, uint32_t relay_at,
    uint32_t cflags_at, void *ifstate, const char *who, const char *what, int n)
{
	uint64_t mask = 0, sent = 0;
	int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_COS, subtype, 255, 0, &mask, ifstate);
	if (error == 0)
		error = relay_raw(req, subtype, raw, relay_at, cflags_at, mask, &sent);
	if (error != 0) {
		kern_log(LOG_DEBUG, "%s: %s %d, send_mask %llx, err %d\n", who, what, n,
		    static_cast<unsigned long long>(sent), error);
		return error;
	}
	if (sent == 0)
		return 0;
	return pfestat_req_expect(req, IPC_MSG_TYPE_RE, RE_MSG_PFESTAT_CLOSE, 0, sent);
}

// A read-back question to every engine that holds the object: the
// message of head bytes for the engines of the subtype, filled, sent, and
// its answers expected on req. what and n name the object in the lines
// logged on failure.
template <typename Fill>
int
ask_engines(pfestat_req *req, const char *who, const char *what, int n, uint16_t subtype,
    uint32_t head, void *ifstate, Fill fill)
{
	uint64_t mask = 0;
	int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_COS, subtype, 255, 0, &mask,
	    ifstate);
	void *q = error == 0 ? peer_build_ipc_stats_msg(IPC_MSG_TYPE_COS, subtype, head, 255, &mask)
	                     : nullptr;
	if (error == 0 && q == nullptr)
		error = ENOMEM;
	if (error != 0) {
		kern_log(LOG_ERR, "%s: build msg failed, %s %d\n", who, what, n);
		return error;
	}
	auto *b = static_cast<uint8_t *>(q);
	memset(b, 0, head);
	fill(b, mask);
	error = peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), q);
	if (error == 0)
		error = pfestat_req_expect(req, IPC_MSG_TYPE_COS, subtype, 0, mask);
	if (error != 0)
		kern_log(LOG_ERR, "%s: pfestat_req_expect() failed, %s %d\n", who, what, n);
	return error;
}

// The device a policy request names, when it is known and its engine has
// it; nullptr, logged, otherwise.
const ifd *
present_ifd(const char *who, uint16_t ifd_index)
{
	const ifd *d = ifd_by_index(ifd_index);
	if (d == nullptr) {
		kern_log(LOG_ERR, "%s: ifd not found (idx 0x%x)\n", who, unsigned(ifd_index));
		return nullptr;
	}
	if (if_pfe_msg_ifd_present(d) != 0) {
		kern_log(LOG_ERR, "%s: ifd not present (idx 0x%x)\n", who, unsigned(ifd_index));
		return nullptr;
	}
	return d;
}

} // namespace

pfestat_req *
cos_policy_pfestat_req_create(uint16_t cflags, uint16_t relay_id)
{
	return readback_create(cflags, relay_id, COS_IPC_POLICY_GET, "cos_policy_pfestat_req_create");
}

pfestat_req *
cos_red_drop_pfestat_req_create(uint16_t cflags, uint16_t relay_id)
{
	return readback_create(cflags, relay_id, COS_IPC_RED_GET, "cos_red_drop_pfestat_req_create");
}

void
cos_policy_pfestat_req_destroy(pfestat_req *req)
{
	pfestat_req_destroy(req);	// the hook releases the kept answer
}

void
cos_red_drop_pfestat_req_destroy(pfestat_req *req)
{
	pfestat_req_destroy(req);
}

const uint8_t *
cos_policy_get_msg_from_pfestat(pfestat_req *req, uint32_t *len)
{
	if (req == nullptr)
		return nullptr;
	*len = as_readback(req)->saved_len;
	return as_readback(req)->saved;
}

const uint8_t *
cos_red_drop_get_msg_from_pfestat(pfestat_req *req, uint32_t *len)
{
	return cos_policy_get_msg_from_pfestat(req, len);
}

int
cos_msg_policy_req_to_pfe(pfestat_req *req, uint16_t ifd_index)
{
	const char *who = "cos_msg_policy_req_to_pfe";
	const ifd *d = present_ifd(who, ifd_index);
	if (d == nullptr)
		return ENOENT;
	int error = ask_engines(req, who, "ifd", int(ifd_index), COS_IPC_POLICY_GET, POLICY_HEAD,
	    d->ifd_ifstate, [&](uint8_t *b, uint64_t mask) {
		    be32_put(b + 8, ifd_index);
		    be32_put(b + 12, 0xffffffffu);
		    be32_put(b + 64, uint32_t(mask));
		    be16_put(b + 68, req->id);
	    });
	if (error != 0)
		return error;
	kern_log(LOG_DEBUG, "%s ifd %d, err %d\n", who, int(ifd_index), error);
	return 0;
}

int
cos_msg_red_drop_req_to_pfe(pfestat_req *req, uint16_t profile, int op)
{
	const char *who = "cos_msg_red_drop_req_to_pfe";
	int error = ask_engines(req, who, "profile", int(profile), COS_IPC_RED_GET, RED_HEAD,
	    nullptr, [&](uint8_t *b, uint64_t mask) {
		    be16_put(b, profile);
		    be16_put(b + 2, uint16_t(op));
		    be32_put(b + 8, uint32_t(mask));
		    be16_put(b + 12, req->id);
	    });
	if (error != 0)
		return error;
	kern_log(LOG_DEBUG, "%s: profile %d, err %d\n", who, int(profile), error);
	return 0;
}

int
cos_msg_policy_req_to_lcc(pfestat_req *req, uint16_t ifd_index, const mbuf *raw)
{
	const char *who = "cos_msg_policy_req_to_lcc";
	const ifd *d = present_ifd(who, ifd_index);
	if (d == nullptr)
		return ENOENT;
	if (req == nullptr)
		return EINVAL;
	if (raw == nullptr) {
		kern_log(LOG_INFO, "%s: m NULL\n", who);
		return EINVAL;
	}
	return relay_to_engines(req, COS_IPC_POLICY_RELAY, raw, 160, 162, d->ifd_ifstate, who, "ifd",
	    int(ifd_index));
}

int
cos_msg_red_drop_req_to_lcc(pfestat_req *req, const mbuf *raw)
{
	const char *who = "cos_msg_red_drop_req_to_lcc";
	if (req == nullptr)
		return EINVAL;
	if (raw == nullptr) {
		kern_log(LOG_DEBUG, "%s: m NULL\n", who);
		return EINVAL;
	}
	return relay_to_engines(req, COS_IPC_RED_RELAY, raw, 34, 36, nullptr, who, "relay_id",
	    int(req->id));
}

void
cos_msg_policy_save_to_stream(pfestat_req *req, const uint8_t *answer, uint32_t len)
{
	if (answer == nullptr || req == nullptr) {
		kern_log(LOG_ERR, "%s: invalid buffer, msg 0x%x, req 0x%x\n",
		    "cos_msg_policy_save_to_stream", unsigned(uintptr_t(answer)),
		    unsigned(uintptr_t(req)));
		return;
	}
	if (!keep(req, answer, len))
		kern_log(LOG_DEBUG, "%s: no mem for ifd %d, num_queues %d\n",
		    "cos_msg_policy_save_to_stream", int(be32_get(answer + 8)),
		    int(be32_get(answer + 24)));
}

void
cos_msg_red_drop_save_to_stream(pfestat_req *req, const uint8_t *answer, uint32_t len)
{
	if (answer == nullptr || req == nullptr) {
		kern_log(LOG_ERR, "%s: invalid buffer, msg 0x%x, req 0x%x\n",
		    "cos_msg_red_drop_save_to_stream", unsigned(uintptr_t(answer)),
		    unsigned(uintptr_t(req)));
		return;
	}
	// Of several answers the lowest profile is kept, of equal ones the
	// first.
	const cos_readback_req *r = as_readback(req);
	if (r->saved != nullptr && host16_get(r->saved) <= host16_get(answer))
		return;
	if (!keep(req, answer, len))
		kern_log(LOG_DEBUG, "%s: no mem for profile %d, num_entries %d\n",
		    "cos_msg_red_drop_save_to_stream", int(host16_get(answer)),
		    int(host16_get(answer + 4)));
}

int
cos_policy_reply(const pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload,
    uint32_t len)
{
	if (len < POLICY_HEAD)
		return EINVAL;
	const uint32_t qn = be32_get(payload + 24), sn = be32_get(payload + 28);
	const uint64_t need = POLICY_HEAD + POLICY_QUEUE * uint64_t(qn) +
	    POLICY_SHAPER * uint64_t(sn);
	if (need > len)
		return EINVAL;
	const uint16_t id = be16_get(payload + 68);
	pfestat_req *req = nullptr;
	int error = pfestat_req_get(id, &req);
	if (error != 0 || req == nullptr) {
		kern_log(LOG_ERR, "%s: invalid req, req_id %d, send_mask 0x%x, ifd %d, err %d\n",
		    "rt_pfe_cos_msg_handler", int(id), unsigned(be32_get(payload + 64)),
		    int(be32_get(payload + 8)), error);
		return error != 0 ? error : ENOENT;
	}
	// Only an answer the request waits for from this peer is relayed or
	// kept; an answer to a relayed question goes on to the master first.
	const pfestat_answer kind = pfestat_req_answer(req, h, peer);
	if (kind == pfestat_answer::none)
		return pfestat_req_receive(req, 0, h, listener_index(peer));
	(void)pfestat_msg_relay(const_cast<uint8_t *>(payload) + 68,
	    const_cast<uint8_t *>(payload) + 70, listener_index(peer), const_cast<ipc_msg_hdr *>(h));
	if (!(req->cflags & PFESTAT_CF_RELAY) && qn != 0) {
		cos_msg_policy_save_to_stream(req, payload, uint32_t(need));
		kern_log(LOG_DEBUG, "%s: ifd %d, num_queues %d, req_id %d, send_mask %x\n",
		    "rt_pfe_cos_msg_handler", int(be32_get(payload + 8)), int(qn), int(id),
		    unsigned(be32_get(payload + 64)));
	}
	// The chassis' close completes a relayed question, not its replies.
	if (kind == pfestat_answer::direct)
		(void)pfestat_req_receive(req, 0, h, listener_index(peer));
	return 0;
}

int
cos_red_reply(const pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload, uint32_t len)
{
	const char *who = "rt_pfe_cos_msg_handler";
	if (len < RED_HEAD)
		return EINVAL;
	const uint16_t profile = be16_get(payload), count = be16_get(payload + 4);
	const uint32_t need = RED_HEAD + 2 * uint32_t(count);
	if (need > len)
		return EINVAL;
	const uint16_t id = be16_get(payload + 12);
	pfestat_req *req = nullptr;
	int error = pfestat_req_get(id, &req);
	if (error != 0 || req == nullptr) {
		kern_log(LOG_ERR, "%s: invalid req, req_id %d, send_mask 0x%x, profile %d, err %d\n",
		    who, int(id), unsigned(be32_get(payload + 8)), int(profile), error);
		return error != 0 ? error : ENOENT;
	}
	const pfestat_answer kind = pfestat_req_answer(req, h, peer);
	if (kind == pfestat_answer::none)
		return pfestat_req_receive(req, 0, h, listener_index(peer));
	(void)pfestat_msg_relay(const_cast<uint8_t *>(payload) + 12,
	    const_cast<uint8_t *>(payload) + 14, listener_index(peer), const_cast<ipc_msg_hdr *>(h));
	if (!(req->cflags & PFESTAT_CF_RELAY) && count != 0) {
		// The head in host order, the entries as bytes.
		auto *copy = static_cast<uint8_t *>(malloc(need, M_TEMP, M_NOWAIT));
		if (copy == nullptr) {
			kern_log(LOG_DEBUG, "%s: no mem for profile %d, num_entries %d\n",
			    "cos_msg_red_drop_save_to_stream", int(profile), int(count));
		} else {
			host16_put(copy, profile);
			host16_put(copy + 2, be16_get(payload + 2));
			host16_put(copy + 4, count);
			host16_put(copy + 6, be16_get(payload + 6));
			host32_put(copy + 8, be32_get(payload + 8));
			host16_put(copy + 12, id);
			host16_put(copy + 14, be16_get(payload + 14));
			memcpy(copy + RED_HEAD, payload + RED_HEAD, 2 * uint32_t(count));
			cos_msg_red_drop_save_to_stream(req, copy, need);
			free(copy, M_TEMP);
			kern_log(LOG_DEBUG, "%s: profile %d, num_entries %d, req_id %d, send_mask %x\n",
			    who, int(profile), int(count), int(id), unsigned(be32_get(payload + 8)));
		}
	}
	// The chassis' close completes a relayed question, not its replies.
	if (kind == pfestat_answer::direct)
		(void)pfestat_req_receive(req, 0, h, listener_index(peer));
	return 0;
}

} // namespace kernel
