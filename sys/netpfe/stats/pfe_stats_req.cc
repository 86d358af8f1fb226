// The statistics request table.

#include "netpfe/stats/pfe_stats_req.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/stats/rt_re_stats.h"
#include "nettnp/tnp_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Requests, their expectations and the reply blocks of peer statistics requests are all allocated
// under this type and must be freed with it.
MALLOC_DEFINE(M_PFESTAT, "pfestat", "statistics requests to forwarding engines");

// Indexed by the slot bits of a request id. Slot 0 is never filled, so an id with slot 0 means no
// request.
pfestat_req *pfestat_table[PFESTAT_TABLE_SIZE];
// Generation put into the next id above the slot bits; it moves on with each request added, so a
// reused slot normally gets a different id.
uint8_t pfestat_table_gen;
// Slot handed out last. The search for a free one starts just after it, which delays the reuse of
// a slot that was just released.
uint16_t pfestat_table_last;
pfestat_stats_t pfestat_stats;
u_int pfestat_num_stale_lookup;
u_int pfestat_num_blocking_timeo;
u_int pfestat_num_nonblocking_timeo;
int pfestat_log_enable;
// In ticks, as tsleep and callout_reset take it: 1000 is one second when the clock runs at 1000
// ticks a second.
int pfestat_timo_lifetime = 1000;
// This hook and the next may be null, and each use tests for that first.
int (*if_pfe_message_forward_to_scc)(ipc_msg_hdr *msg);
int (*re_msg_pfestat_close)(uint16_t relay_id, uint16_t type);

#define PFESTAT_LOG(...)                                                        \
	do {                                                                    \
		if (pfestat_log_enable)                                         \
			kern_log(LOG_DEBUG, __VA_ARGS__);                       \
	} while (0)

namespace {


bool
blocking(const pfestat_req *req)
{
	return !(req->cflags & PFESTAT_CF_NONBLOCKING);
}

// Replaces just the state bits; the other flag bits are kept.
void
set_state(pfestat_req *req, uint16_t state)
{
	req->flags = uint16_t((req->flags & ~PFESTAT_STATE_MASK) | state);
}

void
log_pending(pfestat_req *req, const char *what)
{
	if (!pfestat_log_enable)
		return;
	for (pfestat_expect *e = req->expect.first(); e != nullptr; e = pfestat_expect_list::next(e))
		kern_log(LOG_DEBUG, "pfestat: %s req id %d type %d ipc type %d subtype %d uniq %d "
		    "sendmask 0x%llx\n", what, int(req->id), int(req->type), int(e->ipc_type),
		    int(e->ipc_subtype), int(e->uniquifier), (unsigned long long)e->sendmask);
}

// Type, subtype and uniquifier together form the key. pfestat_req_expect looks here before it
// adds, so a request has at most one expectation per key.
pfestat_expect *
find_expect(pfestat_req *req, uint16_t type, uint16_t subtype, uint32_t uniq)
{
	for (pfestat_expect *e = req->expect.first(); e != nullptr; e = pfestat_expect_list::next(e))
		if (e->ipc_type == type && e->ipc_subtype == subtype && e->uniquifier == uniq)
			return e;
	return nullptr;
}

// `inuse` counts the expectations on the list, so it goes to zero together with them.
void
release_expectations(pfestat_req *req)
{
	while (pfestat_expect *e = req->expect.first()) {
		req->expect.remove(e);
		free(e, M_PFESTAT);
	}
	req->inuse = 0;
}

} // namespace

void
pfestat_init()
{
	// The slots are cleared without freeing what they point to, so this has to run before the
	// first request is added.
	for (auto &slot : pfestat_table)
		slot = nullptr;
	pfestat_table_gen = 0;
	pfestat_table_last = 0;
	pfestat_stats = {};
}

// M_WAITOK may sleep, so callers must be in a context that allows it. M_ZERO provides the null
// timer, null hooks and zero reference count that the other functions rely on.
pfestat_req *
pfestat_req_alloc(size_t size)
{
	if (size < sizeof(pfestat_req))
		size = sizeof(pfestat_req);
	return static_cast<pfestat_req *>(malloc(size, M_PFESTAT, M_WAITOK | M_ZERO));
}

void
pfestat_req_free(pfestat_req *req)
{
	free(req, M_PFESTAT);
}

// Searches round robin over the slots from 1 up. With slot 5 used last and slot 6 busy, slot 7 is
// taken if free; after the highest slot the search goes on at 1. Coming back to the starting slot
// means the table is full.
int
pfestat_table_add(pfestat_req *req)
{
	req->id = 0;
	uint16_t cand = pfestat_table_last;
	for (;;) {
		cand = cand >= PFESTAT_TABLE_SIZE - 1 ? 1 : uint16_t(cand + 1);
		if (cand == pfestat_table_last)
			return ENOMEM;
		if (pfestat_table[cand] == nullptr)
			break;
		// Starting from slot 0 the scan must still be able to end.
		if (pfestat_table_last == 0 && cand == PFESTAT_TABLE_SIZE - 1)
			return ENOMEM;
	}
	// The slot fills the low bits and the generation the bits above, so a late reply carrying the
	// id of a former user of the slot fails the comparison in pfestat_req_lookup.
	req->id = uint16_t(pfestat_table_gen << PFESTAT_GEN_SHIFT | cand);
	pfestat_table_gen = uint8_t((pfestat_table_gen + 1) % PFESTAT_GENERATIONS);
	pfestat_table_last = cand;
	pfestat_table[cand] = req;
	pfestat_stats.in_table++;
	return 0;
}

int
pfestat_table_remove(pfestat_req *req)
{
	// An id of 0 marks a request that is not in the table. The pointer comparison below keeps a
	// request from clearing a slot that belongs to another.
	uint16_t slot = req->id & PFESTAT_SLOT_MASK;
	if (slot == 0)
		return EINVAL;
	if (pfestat_table[slot] != req)
		return ENOENT;
	pfestat_table[slot] = nullptr;
	req->id = 0;
	pfestat_stats.in_table--;
	return 0;
}

int
pfestat_req_add(pfestat_req *req)
{
	int error = pfestat_table_add(req);
	if (error != 0)
		kern_log(LOG_ERR, "%s: pfestat table out of ids\n", "pfestat_req_add");
	return error;
}

void
pfestat_req_remove(pfestat_req *req)
{
	// The callout is embedded in the request, so it has to be stopped before the memory is freed.
	if (req->timo != nullptr) {
		callout_stop(req->timo);
		req->timo = nullptr;
	}
	release_expectations(req);
	// The outcome is counted here, at removal. A request removed while still waiting counts as
	// neither timed out nor completed.
	uint16_t state = pfestat_req_state(req);
	if (state == PFESTAT_STATE_TIMEDOUT)
		pfestat_stats.timedout++;
	else if (state == PFESTAT_STATE_COMPLETE)
		pfestat_stats.completed++;
	uint16_t id = req->id;
	if (pfestat_table_remove(req) != 0)
		panic("%s: req id %d type %d not in table\n", "pfestat_req_remove", int(id),
		    int(req->type));
}

pfestat_req *
pfestat_req_create(size_t size, const pfestat_info *info, const pfestat_hooks *hooks)
{
	pfestat_req *req = pfestat_req_alloc(size);
	if (info != nullptr) {
		req->cflags = info->cflags;
		req->type = info->type;
		req->subtype = info->subtype;
		if (info->cflags & PFESTAT_CF_RELAY)
			req->relay_id = info->relay_id;
	}
	// The hooks are copied, so the caller's structure need not outlive the call.
	if (hooks != nullptr)
		req->hooks = *hooks;
	req->expect.init();
	callout_init(&req->timo_callout, 0);
	set_state(req, PFESTAT_STATE_CREATED);
	// On failure the bare memory is freed and the destroy hook is not run, so whatever the caller
	// meant to attach remains the caller's.
	if (pfestat_req_add(req) != 0) {
		pfestat_req_free(req);
		return nullptr;
	}
	pfestat_stats.created++;
	PFESTAT_LOG("pfestat: created req id %d type %d subtype %d cflags 0x%x relay_id %d\n",
	    int(req->id), int(req->type), int(req->subtype), unsigned(req->cflags),
	    int(req->relay_id));
	return req;
}

void
pfestat_req_destroy(pfestat_req *req)
{
	if (req->refcnt != 0)
		kern_log(LOG_ERR, "%s: req id %d type %d subtype %d has non-zero refcnt %d\n",
		    "pfestat_req_destroy", int(req->id), int(req->type), int(req->subtype),
		    int(req->refcnt));
	PFESTAT_LOG("pfestat: destroyed req id %d type %d subtype %d\n", int(req->id),
	    int(req->type), int(req->subtype));
	// The hook runs while the id, state and relay fields are still intact, since it may need them
	// to send a close. It must not free the request itself, which happens below.
	if (req->hooks.destroy != nullptr)
		req->hooks.destroy(req, nullptr);
	pfestat_req_remove(req);
	pfestat_req_free(req);
}

int
pfestat_req_expect(pfestat_req *req, uint16_t ipc_type, uint16_t ipc_subtype, uint32_t uniquifier,
    uint64_t peer_mask)
{
	// With no peers to wait for nothing is recorded. If that holds for every call, the request
	// stays in the created state and pfestat_req_wait completes it at once.
	if (peer_mask == 0)
		return 0;
	pfestat_expect *e = find_expect(req, ipc_type, ipc_subtype, uniquifier);
	if (e == nullptr) {
		e = static_cast<pfestat_expect *>(malloc(sizeof(*e), M_PFESTAT, M_NOWAIT | M_ZERO));
		if (e == nullptr)
			return ENOMEM;
		e->ipc_type = ipc_type;
		e->ipc_subtype = ipc_subtype;
		e->uniquifier = uniquifier;
		req->expect.insert_head(e);
		req->inuse++;
		pfestat_stats.expect_created++;
	}
	// The first expectation moves the request from created to waiting, the only state in which
	// replies are accepted.
	if (req->flags & PFESTAT_STATE_CREATED)
		req->flags &= uint16_t(~PFESTAT_STATE_CREATED);
	if (e->sendmask & peer_mask)
		kern_log(LOG_ERR, "%s: ipc type %d subtype %d uniquifier %d overwriting sendmask "
		    "mask 0x%llx new 0x%llx\n", "pfestat_req_expect", int(ipc_type),
		    int(ipc_subtype), int(uniquifier), (unsigned long long)e->sendmask,
		    (unsigned long long)peer_mask);
	// Peers add up over calls with the same key: mask 0x5 (peers 0 and 2) followed by 0x8 (peer 3)
	// gives 0xd. A peer named twice still owes just one answer.
	e->sendmask |= peer_mask;
	PFESTAT_LOG("pfestat: expect req id %d type %d ipc type %d subtype %d uniq %d inuse %d "
	    "sendmask 0x%llx\n", int(req->id), int(req->type), int(ipc_type), int(ipc_subtype),
	    int(uniquifier), int(req->inuse), (unsigned long long)e->sendmask);
	return 0;
}

// Books one peer's answer. When it was the last one outstanding, the request is completed from
// here, and a non-blocking request is freed before this returns, so the caller must not use `req`
// afterwards.
int
pfestat_req_receive(pfestat_req *req, uint32_t uniquifier, const ipc_msg_hdr *msg,
    uint32_t peer_index)
{
	// The mask has 64 bits, and a shift by 64 or more would be undefined.
	if (peer_index > 63) {
		kern_log(LOG_ERR, "%s: peer index %d out of range\n", "pfestat_req_receive",
		    int(peer_index));
		return EINVAL;
	}
	uint64_t bit = 1ull << peer_index;
	uint16_t type = msg->type, subtype = msg->subtype;
	uint16_t state = pfestat_req_state(req);
	if (state != PFESTAT_STATE_WAITING || req->inuse == 0) {
		PFESTAT_LOG("%s: request completed before all replies came in error=%d, inuse=%d\n",
		    "pfestat_req_receive", state == PFESTAT_STATE_TIMEDOUT ? ETIMEDOUT : 0,
		    int(req->inuse));
		return ENOENT;
	}
	// The hook runs before the reply is matched, so it also sees messages that turn out not to be
	// expected.
	if (req->hooks.receive != nullptr) {
		pfestat_rcv_arg arg = {peer_index, msg};
		req->hooks.receive(req, &arg);
	}
	pfestat_expect *e = find_expect(req, type, subtype, uniquifier);
	if (e == nullptr) {
		PFESTAT_LOG("pfestat: receive req id %d type %d rel_id %d ipc type %d subtype %d "
		    "uniq %d peer %d no sendmask\n", int(req->id), int(req->type),
		    int(req->relay_id), int(type), int(subtype), int(uniquifier), int(peer_index));
		return ENOENT;
	}
	if (!(e->sendmask & bit)) {
		kern_log(LOG_ERR, "%s: request type %d did not expect ipc reply type %d subtype %d "
		    "uniquifier %d from peermask 0x%llx sendmask 0x%llx ", "pfestat_req_receive",
		    int(req->type), int(type), int(subtype), int(uniquifier),
		    (unsigned long long)bit, (unsigned long long)e->sendmask);
		return ENOENT;
	}
	// With mask 0x5, the answer of peer 0 leaves 0x4, and that of peer 2 then leaves 0 and retires
	// the expectation. A second answer from peer 0 finds its bit gone and is turned away above.
	e->sendmask &= ~bit;
	PFESTAT_LOG("pfestat: receive req id %d type %d rel_id %d ipc type %d subtype %d uniq %d "
	    "peer %d sendmask 0x%llx\n", int(req->id), int(req->type), int(req->relay_id),
	    int(type), int(subtype), int(uniquifier), int(peer_index),
	    (unsigned long long)e->sendmask);
	if (e->sendmask != 0)
		return 0;
	req->expect.remove(e);
	free(e, M_PFESTAT);
	pfestat_stats.expect_satisfied++;
	// The state must be set before pfestat_req_done, which panics on a request still in progress.
	if (--req->inuse == 0) {
		set_state(req, PFESTAT_STATE_COMPLETE);
		pfestat_req_done(req);
	}
	return 0;
}

// Makes the same match as pfestat_req_receive but changes nothing, so a handler can check a reply
// before it stores or forwards it.
bool
pfestat_req_expects(pfestat_req *req, uint16_t ipc_type, uint16_t ipc_subtype,
    uint32_t uniquifier, uint32_t peer_index)
{
	if (req == nullptr || peer_index > 63 || pfestat_req_state(req) != PFESTAT_STATE_WAITING)
		return false;
	pfestat_expect *e = find_expect(req, ipc_type, ipc_subtype, uniquifier);
	return e != nullptr && (e->sendmask & (1ull << peer_index)) != 0;
}

pfestat_answer
pfestat_req_answer(pfestat_req *req, const ipc_msg_hdr *msg, const pfe_peer *peer)
{
	const uint32_t idx = pfe_peer_listener_index(peer);
	if (pfestat_req_expects(req, msg->type, msg->subtype, 0, idx))
		return pfestat_answer::direct;
	// A routing engine peer may pass on replies of others without being expected to send that
	// subtype itself. What counts is that its closing message is still awaited; once that is
	// booked, further relayed replies are refused.
	if (peer != nullptr && peer->pfe_class == PFE_PEER_CLASS_RE &&
	    pfestat_req_expects(req, IPC_MSG_TYPE_RE, RE_MSG_STATS_CLOSE, 0, idx))
		return pfestat_answer::relayed;
	return pfestat_answer::none;
}

pfestat_req *
pfestat_req_lookup(uint16_t id)
{
	pfestat_req *req = pfestat_table[id & PFESTAT_SLOT_MASK];
	if (req == nullptr)
		return nullptr;
	// The whole id is compared, generation included. A mismatch means the slot has since been
	// given to another request.
	if (req->id != id) {
		pfestat_num_stale_lookup++;
		kern_log(LOG_DEBUG, "%s: Lookup done with stale id. Got 0x%04X, expected 0x%04X\n",
		    "pfestat_req_lookup", unsigned(id), unsigned(req->id));
		return nullptr;
	}
	return req;
}

// Success has two forms: a request, or null for an id with slot 0, so callers must test both the
// result and the pointer. ETIMEDOUT stands for any state but waiting, a completed request
// included.
int
pfestat_req_get(uint16_t id, pfestat_req **reqp)
{
	*reqp = nullptr;
	if ((id & PFESTAT_SLOT_MASK) == 0)
		return 0;
	pfestat_req *req = pfestat_req_lookup(id);
	if (req == nullptr)
		return ENOENT;
	if (pfestat_req_state(req) != PFESTAT_STATE_WAITING)
		return ETIMEDOUT;
	*reqp = req;
	return 0;
}

// Ends a request that completed or timed out. The close to the master chassis and the postprocess
// hook are for completion only, while the complete hook runs in both cases. A non-blocking request
// is freed here; a blocking one is left to the sleeper, which still needs it.
void
pfestat_req_done(pfestat_req *req)
{
	uint16_t state = pfestat_req_state(req);
	if (state != PFESTAT_STATE_COMPLETE && state != PFESTAT_STATE_TIMEDOUT)
		panic("%s: request %d still in progress\n", "pfestat_req_done", int(req->id));
	PFESTAT_LOG("pfestat: done req id %d type %d cflags %0x flags 0x%x ref %d\n", int(req->id),
	    int(req->type), unsigned(req->cflags), unsigned(req->flags), int(req->refcnt));
	if (state == PFESTAT_STATE_COMPLETE) {
		if ((req->cflags & PFESTAT_CF_RELAY) && re_msg_pfestat_close != nullptr)
			(void)re_msg_pfestat_close(req->relay_id, req->type);
		if (req->hooks.postprocess != nullptr)
			req->hooks.postprocess(req, nullptr);
	}
	if (req->hooks.complete != nullptr)
		req->hooks.complete(req, nullptr);
	if (blocking(req))
		pfestat_req_wakeup(req);
	else
		pfestat_req_destroy(req);
}

void
pfestat_req_wakeup(pfestat_req *req)
{
	wakeup(req);
}

int
pfestat_req_sleep(pfestat_req *req)
{
	// The request's address is the wait channel, the same one pfestat_req_wakeup uses. The
	// priority lacks PCATCH, so signals do not end the sleep; EWOULDBLOCK means the time ran out.
	int error = tsleep(req, PSOCK, "pfestat", pfestat_timo_lifetime);
	PFESTAT_LOG("pfestat: sleep returned %d req id %d type %d\n", error, int(req->id),
	    int(req->type));
	return error;
}

void
pfestat_req_timeout_func(void *arg)
{
	auto *req = static_cast<pfestat_req *>(arg);
	// The callout has fired, so the pointer is cleared and pfestat_req_remove has nothing to stop.
	req->timo = nullptr;
	if (pfestat_req_state(req) != PFESTAT_STATE_WAITING)
		return;
	set_state(req, PFESTAT_STATE_TIMEDOUT);
	pfestat_num_nonblocking_timeo++;
	log_pending(req, "timedout");
	// Only non-blocking requests arm this callout, so this call frees the request.
	pfestat_req_done(req);
}

void
pfestat_req_timeout(pfestat_req *req)
{
	if (req->timo != nullptr)
		callout_stop(req->timo);
	req->timo = &req->timo_callout;
	callout_reset(req->timo, pfestat_timo_lifetime, pfestat_req_timeout_func, req);
}

// Ends the asking side's work: `error` is the result of sending the question, and only a zero
// starts the wait. A blocking request is destroyed here whatever the outcome, so its results must
// be taken out by a hook before then.
int
pfestat_req_finish(pfestat_req *req, int error)
{
	if (error == 0)
		error = pfestat_req_wait(req);
	// The request is non-blocking and now belongs to its replies and its timer. It may even be
	// gone already, so it must not be touched; to the asker this is success.
	if (error == EWOULDBLOCK)
		return 0;
	if (error != 0 || !(req->cflags & PFESTAT_CF_NONBLOCKING))
		pfestat_req_destroy(req);
	return error;
}

int
pfestat_req_wait(pfestat_req *req)
{
	PFESTAT_LOG("pfestat: wait req id %d type %d cflags %0x flags 0x%x ref %d\n", int(req->id),
	    int(req->type), unsigned(req->cflags), unsigned(req->flags), int(req->refcnt));
	// Read in advance, because pfestat_req_done frees a non-blocking request in the created case
	// below.
	bool nb = !blocking(req);
	switch (pfestat_req_state(req)) {
	// No answer was ever expected, so the request completes at once and its hooks run as they
	// would after a last reply.
	case PFESTAT_STATE_CREATED:
		set_state(req, PFESTAT_STATE_COMPLETE);
		pfestat_req_done(req);
		return nb ? EWOULDBLOCK : 0;
	case PFESTAT_STATE_COMPLETE:
		return nb ? EWOULDBLOCK : 0;
	case PFESTAT_STATE_TIMEDOUT:
		return nb ? EWOULDBLOCK : ETIMEDOUT;
	default:
		break;
	}
	if (nb) {
		pfestat_req_timeout(req);
		return EWOULDBLOCK;
	}
	// A wake-up that was not the request's own completion sleeps again
	// for what is left of the lifetime.
	int deadline = ticks + pfestat_timo_lifetime;
	while (pfestat_req_state(req) == PFESTAT_STATE_WAITING) {
		int left = deadline - ticks;
		if (left <= 0 || pfestat_req_sleep(req) == EWOULDBLOCK) {
			// The last reply may have completed the request just as the sleep ran out; completion
			// then wins over the timeout.
			if (pfestat_req_state(req) != PFESTAT_STATE_WAITING)
				break;
			pfestat_num_blocking_timeo++;
			// This path does not go through pfestat_req_done, so neither the postprocess nor the
			// complete hook runs. The caller learns of it by ETIMEDOUT and destroys the request.
			set_state(req, PFESTAT_STATE_TIMEDOUT);
			log_pending(req, "overslept");
			return ETIMEDOUT;
		}
	}
	return pfestat_req_state(req) == PFESTAT_STATE_TIMEDOUT ? ETIMEDOUT : 0;
}

pfestat_req *
pfestat_req_ref(pfestat_req *req)
{
	req->refcnt++;
	return req;
}

void
pfestat_req_unref(pfestat_req *req)
{
	// The count does not go below zero. On a request without references the first call destroys
	// it.
	if (req->refcnt > 0)
		req->refcnt--;
	if (req->refcnt == 0)
		pfestat_req_destroy(req);
}

uint32_t
pfestat_list_idx_to_unique_idx(uint32_t peer_index)
{
	// Numbers peers across chassis in blocks of 48, with chassis ids starting at 1: peer 5 of
	// chassis 2 becomes (2 - 1) * 48 + 5 = 53, and peer 5 of chassis 1 stays 5.
	if (pfestat_chassis_is_lcc != nullptr && pfestat_chassis_is_lcc())
		return (uint32_t(uint8_t(tnp_chassis_id)) - 1) * 48 + peer_index;
	return peer_index;
}

// Forwards a reply under the id the master chassis knows, then restores the message so that local
// handling finds its own request again. Returns 0 as well when there is nothing to relay.
int
pfestat_msg_relay(uint8_t *id_ptr, uint8_t *peer_ptr, uint32_t peer_index, ipc_msg_hdr *msg)
{
	pfestat_req *req;
	int error = pfestat_req_get(be16_get(id_ptr), &req);
	if (error != 0 || req == nullptr)
		return error;
	if (!(req->cflags & PFESTAT_CF_RELAY))
		return 0;
	uint16_t old_id = be16_get(id_ptr), old_peer = be16_get(peer_ptr);
	uint32_t glob = pfestat_list_idx_to_unique_idx(peer_index);
	be16_put(id_ptr, req->relay_id);
	be16_put(peer_ptr, uint16_t(glob));
	PFESTAT_LOG("pfestat: relay req id %d relay_id %d ipc_type %d  subtype %d peer %d glob "
	    "peer %d\n", int(req->id), int(req->relay_id), int(msg->type), int(msg->subtype),
	    int(peer_index), int(glob));
	if (if_pfe_message_forward_to_scc != nullptr) {
		// Type, subtype and length are restored in case forwarding changes them.
		ipc_msg_hdr saved = *msg;
		(void)if_pfe_message_forward_to_scc(msg);
		msg->type = saved.type;
		msg->subtype = saved.subtype;
		msg->length = saved.length;
	}
	be16_put(id_ptr, old_id);
	be16_put(peer_ptr, old_peer);
	return 0;
}

SYSCTL_DECL(_net_pfe);
SYSCTL_UINT(_net_pfe, OID_AUTO, pfestat_num_stale_lookup, CTLFLAG_RW,
    &pfestat_num_stale_lookup, 0, "Number of pfestat requests with stale id");
SYSCTL_UINT(_net_pfe, OID_AUTO, pfestat_num_blocking_timeo, CTLFLAG_RW,
    &pfestat_num_blocking_timeo, 0, "Number of blocking pfestat request timeouts");
SYSCTL_UINT(_net_pfe, OID_AUTO, pfestat_num_nonblocking_timeo, CTLFLAG_RW,
    &pfestat_num_nonblocking_timeo, 0, "Number of non-blocking pfestat request timeouts");
SYSCTL_INT(_net_pfe, OID_AUTO, pfestat_log_enable, CTLFLAG_RW, &pfestat_log_enable, 0,
    "Enable debug tracing of pfestat");
// A write affects waits begun later; a callout already armed keeps the time it was given.
SYSCTL_INT(_net_pfe, OID_AUTO, pfestat_timo_lifetime, CTLFLAG_RW, &pfestat_timo_lifetime, 0,
    "Timeout value for stats request");

static void
pfestat_sysinit(void *)
{
	pfestat_init();
}
// Runs during boot with the protocol domains, last in that group.
SYSINIT(pfestat, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, pfestat_sysinit, nullptr);

} // namespace kernel
