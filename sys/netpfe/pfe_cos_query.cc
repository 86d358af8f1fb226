// The CoS capability question to the engines (IPC 15/1) and the handler of
// every CoS message an engine sends (IPC type 15): the capability answers,
// whose smallest goes back to the routing socket once every engine asked
// has answered, and the error replies to configuration messages.

#include "net/cos/cos_engines.h"
#include "net/cos/cos_fqstats.h"
#include "idl/cosfq_idl.h"
#include "netpfe/pfe_commit_relay.h"
#include "vlx/vlx_prodinfo.h"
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
	// Handed back unchanged to cos_capabilities_answer, so the asker can match the answer to its
	// question.
	uint32_t token;
	uint64_t owed;		// listener bits of the engines still to answer
	uint32_t minimum;
	// Set when a question goes out and cleared by the last answer; capability_reply ignores
	// whatever arrives while it is false.
	bool open;
};
capability_query cos_caps;

// Returns once the question is sent, without waiting. The answers come one by one through
// capability_reply, which calls cos_capabilities_answer when the last engine in the mask has
// answered.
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
	// The state is in place before the send, so an answer finds the question open. The minimum
	// starts at 0xffff: answers of 8, 4 and 16 leave 4, while answers that are all above 0xffff
	// leave 0xffff.
	cos_caps = {token, mask, 0xffff, true};
	// The 64-bit listener mask travels as its low and high words; listener 33 is bit 1 of the
	// second one.
	return peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), p);
}

// A drop-profile read-back: the request and the lowest answer kept.
struct cos_red_req {
	// Must stay the first member: the pfestat code hands out a pfestat_req pointer, which the
	// replies and the destroy hook cast to cos_red_req.
	pfestat_req head;
	// Owned by the request until a read-back takes it. Policy answers are kept here too, but in
	// the byte order they arrived in.
	uint8_t *saved;		// 16-byte head in host order, then the entries
	uint32_t saved_len;
};

// Frees an answer nobody took. A read-back that hands the buffer to its caller clears saved first,
// so the buffer is not freed here as well.
void
cos_red_drop_pfestat_req_destroy_hook(pfestat_req *req, void *)
{
	auto *r = reinterpret_cast<cos_red_req *>(req);
	if (r->saved != nullptr)
		free(r->saved, M_TEMP);
	r->saved = nullptr;
}

// Creates a request, sends the question with the request's id in it and waits. Meanwhile red_reply
// finds the request by that id and stores the best answer in saved. On success the caller owns
// *reply, allocated with M_TEMP; on an error neither output is written.
int
cos_red_readback(uint16_t profile, int op, uint16_t cflags, uint16_t relay_id, uint8_t **reply,
    uint32_t *len)
{
	const char *who = "cos_msg_red_drop_req_to_pfe";
	pfestat_info info = {cflags, relay_id, IPC_MSG_TYPE_COS, 29};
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
	// The question's 16 bytes: profile at 0, operation at 2, the low word of the mask at 8 and the
	// request id at 12. red_reply reads the profile, mask and id back from these same offsets.
	be16_put(b, profile);
	be16_put(b + 2, uint16_t(op));
	be32_put(b + 8, uint32_t(mask));
	be16_put(b + 12, req->id);
	error = peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), q);
	// Names the engines whose answers the wait below depends on, so it has to come before
	// pfestat_req_wait.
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
	// The wait can succeed with nothing saved, for example when the answers had no entries or the
	// copy could not be allocated; the caller then gets ENOENT instead of a null buffer.
	if (error == 0 && r->saved == nullptr)
		error = ENOENT;
	if (error == 0) {
		*reply = r->saved;
		*len = r->saved_len;
		// Ownership has moved to the caller. Without this the destroy hook would free the buffer
		// just handed out.
		r->saved = nullptr;
	}
	pfestat_req_destroy(req);
	return error;
}

// A scheduler-policy read-back shares the drop profile's request record.
int
cos_policy_readback(uint16_t ifd_index, uint16_t cflags, uint16_t relay_id, uint8_t **reply,
    uint32_t *len)
{
	const char *who = "cos_msg_policy_req_to_pfe";
	const ifd *d = ifd_by_index(ifd_index);
	if (d == nullptr) {
		kern_log(LOG_ERR, "%s: ifd not found (idx 0x%x)\n", who, unsigned(ifd_index));
		return ENOENT;
	}
	// Zero means the device is present; any other value ends the read-back before a request
	// exists.
	if (if_pfe_msg_ifd_present(d) != 0) {
		kern_log(LOG_ERR, "%s: ifd not present (idx 0x%x)\n", who, unsigned(ifd_index));
		return ENOENT;
	}
	pfestat_info info = {cflags, relay_id, IPC_MSG_TYPE_COS, 27};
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
	// Unlike the drop-profile question, this one passes the device's own record when the mask of
	// engines is worked out.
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
	// The device index goes at 8, the low word of the mask at 64 and the request id at 68, the
	// offsets from which policy_reply reads them.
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
	// policy_reply saves only answers with queues, so a completed wait may still have nothing to
	// return.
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
	// Covers the fixed head, so the counts at 24 and 28 and the id at 68 can be read.
	if (len < 144)
		return EINVAL;
	uint32_t qn = be32_get(payload + 24), sn = be32_get(payload + 28);
	// The two counts size the entries after the head: 8 and 2 need 144 + 448 + 48 = 640 bytes. The
	// sum is in 64 bits because the counts come from the message: 0x20000000 times 56 would wrap
	// to 0 in 32 bits and pass the length check.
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
	// A relayed request keeps no copy here, and an answer without queues does not replace one that
	// has them. Both are still passed to pfestat_req_receive below.
	if (!(req->cflags & PFESTAT_CF_RELAY) && qn != 0) {
		auto *copy = static_cast<uint8_t *>(malloc(uint32_t(need), M_TEMP, M_NOWAIT));
		// The older answer is freed only once the new copy is complete. If the allocation fails
		// the older one stays, and the engine's answer is still received.
		if (copy != nullptr) {
			memcpy(copy, payload, uint32_t(need));
			if (r->saved != nullptr)
				free(r->saved, M_TEMP);
			r->saved = copy;
			r->saved_len = uint32_t(need);
		}
	}
	// The listener's number is its distance from the start of pfe_listeners; PFE_LISTENERS, one
	// past the last index, stands for a peer without a slot.
	size_t slot = peer != nullptr && peer->pfe_listener_slot != nullptr
	    ? size_t(peer->pfe_listener_slot - pfe_listeners) : PFE_LISTENERS;
	(void)pfestat_req_receive(req, 0, h, uint32_t(slot));
	return 0;
}

// ----- fabric queue statistics (15/11)

constexpr uint16_t RTM_TYPE_COSFQSTATS = 33;
// Two 4-byte slot numbers, two blocks of 24 eight-byte counters (192 bytes each, at 8 and 200),
// then four 16-bit fields from 392 to 399.
constexpr uint32_t FQ_REPLY_LEN = 400;
// The request callers share while it is pending (a forced refresh is
// never shared): its id, 0 for none.
uint16_t fqstats_request_pending;

// fqstats_reply stores no counters for a relayed request, so such a request must not make the
// cache look fresh either.
void
cos_fqstats_post_process(pfestat_req *req, void *)
{
	if (!(req->cflags & PFESTAT_CF_RELAY))
		fqstats_last_update = fqstats_uptime_tenths();
}

// Sends the request's id to the engines and registers their answers with the request, but does not
// wait: the routing engines may still have to be asked under the same request.
int
cos_msg_fqstats_get(pfestat_req *req)
{
	uint64_t mask = 0;
	if (int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_COS, COS_IPC_FQSTATS, 255, 0,
	    &mask, nullptr))
		return error;
	// No engine to ask is no error; the caller goes on to the line-card chassis.
	if (mask == 0)
		return 0;
	// The builder takes the mask by address. Giving it a copy keeps the send and the expectation
	// on the mask first worked out.
	uint64_t m = mask;
	auto *q = static_cast<uint8_t *>(peer_build_ipc_stats_msg(IPC_MSG_TYPE_COS, COS_IPC_FQSTATS,
	    4, 255, &m));
	if (q == nullptr)
		return ENOMEM;
	memset(q, 0, 4);
	be16_put(q, req->id);
	if (int error = peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), q))
		return error;
	// The 1, where the read-backs pass 0, goes with replies of several messages: fqstats_reply
	// tells pfestat_req_receive which message is an engine's last.
	return pfestat_req_expect(req, IPC_MSG_TYPE_COS, COS_IPC_FQSTATS, 1, mask);
}

// Waits on the request; one that does not force a refresh is recorded
// for other callers to share meanwhile.
int
fqstats_pfes_wait(pfestat_req *req)
{
	// A forced refresh waits without publishing its id, so other callers cannot join it.
	if (req->cflags & PFESTAT_CF_RELAY)
		return pfestat_req_wait(req);
	if (fqstats_request_pending != 0)
		kern_log(LOG_ERR, "%s:Overriding old fqstats_request_pending id %d with id %d\n",
		    "fqstats_pfes_wait", int(fqstats_request_pending), int(req->id));
	fqstats_request_pending = req->id;
	// Holds the request across the sleep, until the shared id has been cleared.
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
	// The decoded message belongs to the caller, so it is changed only for the encoding and put
	// back before the send's result is looked at, on failure too.
	const rt_cos_fqstats_msg saved = *msg;
	// The request's own info words stay behind.
	msg->hdr.rtm_info = nullptr;
	msg->hdr.rtm_ninfo = 0;
	// This request's id goes along as the relay id, tying the chassis' work to the request waiting
	// here.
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

// Joins the pending refresh if there is one and this call is not forced; otherwise creates a
// request, asks the engines, then the chassis' routing engines, and waits once for both. The
// counters do not come back through the return value: fqstats_reply writes them into the cache
// blocks.
int
cos_fqstats_refresh(uint16_t cflags, uint16_t relay_id, void *decoded)
{
	const bool forced = (cflags & PFESTAT_CF_RELAY) != 0;
	if (!forced && fqstats_request_pending != 0) {
		pfestat_req *shared = pfestat_req_lookup(fqstats_request_pending);
		// The type is checked besides the lookup, so a pending id that now names another kind of
		// request is not waited on.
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
	// Both questions have to register what they expect before the single wait; an error in one
	// skips the steps after it.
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
	// Read after pfestat_msg_relay, which was given a writable pointer to these two bytes.
	const uint16_t id = be16_get(payload + 396);
	const uint32_t slots = vlx_router_max_fpc_slots;
	// The limit is clamped at 0, since a negative value converted to unsigned would let nearly any
	// PFE number through.
	const uint32_t pfes = vlx_router_max_pfe_per_fpc > 0 ? uint32_t(vlx_router_max_pfe_per_fpc)
	                                                      : 0;
	// With 8 slots and 4 PFEs a slot, dst 7 with p 2 and n 2 passes (2 + 2 = 4), while p 3 with n
	// 2 is refused. A refused message is logged and dropped before the request is looked up.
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
			// Finds the cache block for this destination, source and PFE. A null block is skipped,
			// with an alert for the first of the pair only, and the message still counts towards
			// the request.
			cos_fqstats_block *b = rts_cos_get_fqstats(dst, src, p + k);
			if (b == nullptr) {
				if (k == 0)
					kern_log(LOG_ALERT, "RT_COS: COS IPC op %u (%s) failed to allocate "
					    "rts_cos_fqstats_table \n", unsigned(h->subtype),
					    cos_ipc_get_subtype_string(h->subtype));
				continue;
			}
			// The counters are big-endian and 8 bytes each: counter 3 of the second block is at 8
			// + 192 + 24 = 224.
			for (uint32_t c = 0; c < 24; c++)
				b->counter[c] = be64_get(payload + 8 + 192 * k + 8 * c);
		}
	}
	// Only an engine's last message completes its share.
	const bool last = dst == slots - 1 && p + n == pfes;
	// With 8 slots and 4 PFEs, dst 7 with p 2 and n 2 is the last message; dst 7 with p 0 and n 2
	// is received but leaves the engine's share open.
	size_t slot = peer != nullptr && peer->pfe_listener_slot != nullptr
	    ? size_t(peer->pfe_listener_slot - pfe_listeners) : PFE_LISTENERS;
	(void)pfestat_req_receive(req, last ? 1 : 0, h, uint32_t(slot));
	return 0;
}

const cos_engine_ops pfe_cos_engine_ops = {cos_msg_get_capabilities, cos_red_readback,
    cos_policy_readback, cos_fqstats_refresh};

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
	// The entries are 2 bytes each, so a count of 11 needs 38 bytes. The count has 16 bits, so the
	// sum cannot overflow.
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
	// The saved head is in host order and the payload in network order, hence the two readers. For
	// answers with profiles 7, 3 and 3, the first 3 replaces the 7 and the second, not being
	// lower, is ignored.
	bool keep = !(req->cflags & PFESTAT_CF_RELAY) && count != 0 &&
	    (r->saved == nullptr || be16_get(payload) < host16_get(r->saved));
	if (keep) {
		auto *copy = static_cast<uint8_t *>(malloc(need, M_TEMP, M_NOWAIT));
		if (copy != nullptr) {
			// The head is converted field by field because the reader gets it in host order; the
			// entries after it are copied byte for byte.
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

// Lowers the minimum, strikes the engine off the owed set and reports once that set is empty.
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
	// Shifting a 64-bit value by 64 or more is undefined, so such a slot gets no bit and fails the
	// test below.
	uint64_t bit = slot < 64 ? 1ull << slot : 0;
	// Each engine is struck off once; a repeated answer cannot complete the question in place of
	// an engine still silent.
	if (!(cos_caps.owed & bit))
		return;
	cos_caps.owed &= ~bit;
	if (cos_caps.owed == 0) {
		// Closed before the callback runs, so that a new question asked from inside it stays open.
		cos_caps.open = false;
		if (cos_capabilities_answer != nullptr)
			cos_capabilities_answer(cos_caps.token, cos_caps.minimum);
	}
}

} // namespace

// Sorts an engine's CoS messages by subtype. Those for read-backs and statistics find their
// request by the id in the payload; the capability answer has no id and goes to the one open
// question.
int
rt_pfe_cos_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload,
    uint32_t len)
{
	if (h->type != IPC_MSG_TYPE_COS)
		return EOPNOTSUPP;
	// An error reply is only logged and counts as handled; its payload is not parsed.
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
		return fqstats_reply(peer, h, payload, len);
	default:
		kern_log(LOG_INFO, "rt_pfe_cos_msg_handler: Unexpected message %d\n", int(h->subtype));
		return 0;
	}
}

void
pfe_cos_query_install(void *)
{
	// From here on code that goes through cos_engines reaches the functions of this table.
	cos_engines = &pfe_cos_engine_ops;
}
SYSINIT(pfe_cos_query_install, SI_SUB_IFSTATE, SI_ORDER_ANY, pfe_cos_query_install, nullptr);

} // namespace kernel
