// Down-map probes (NHDB subtype 39): one pending probe per forwarding
// engine, or several through a line-card chassis' routing engine; the
// answer matched to its probe by id and reported to the asking socket,
// or forwarded to the master chassis; timeouts after two seconds, the
// loss of the engine and the close of the asking socket each end a probe
// exactly once.

#include "netpfe/rt/pfe_dwn_map.h"

#include "net/pfe_query.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/pfe_info.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);

pfe_dwn_map_req_head pfe_dwn_map_req_list;
uint32_t pfe_dwn_next_request_id = 1;
uint32_t pfe_dwn_map_reply_timeout = 2;

namespace {

constexpr uint32_t LCC_PEER_TYPE = 12;
constexpr uint32_t RTS_DWN_FIXLEN = 40;
// The body's fields the probe carries in network order.
constexpr uint32_t PROBE_ID = 32, PROBE_IFL = 36, PROBE_PARAMS = 40, PROBE_COUNT = 47;
constexpr uint32_t PROBE_VALUES = 56, PROBE_MIN = 68;

bool inited;

void
init_list()
{
	if (!inited) {
		pfe_dwn_map_req_list.init();
		inited = true;
	}
}

// Whether this routing engine answers its own sockets; a line-card
// chassis master or a backup passes the answers on instead.
bool
answers_own_sockets()
{
	return vlx_cap_p == nullptr ||
	    (vlx_cap_p->is_lcc_master_mc == 0 && vlx_cap_p->is_state_replica == 0);
}

pfe_dwn_map_req *
find(uint32_t id)
{
	init_list();
	for (pfe_dwn_map_req *r = pfe_dwn_map_req_list.first(); r != nullptr;
	     r = pfe_dwn_map_req_head::next(r))
		if (r->id == id)
			return r;
	return nullptr;
}

void
respond(pfe_dwn_map_req *r, int status, const uint8_t *answer, uint32_t len)
{
	if (answers_own_sockets() && pfe_dwn_map_respond != nullptr)
		pfe_dwn_map_respond(r->cookie, r->rtcb, status, answer, len);
}

void
end(pfe_dwn_map_req *r)
{
	pfe_dwn_map_req_list.remove(r);
	if (r->peer != nullptr)
		r->peer->pfe_dwn_map_pending = 0;
	callout_stop(&r->timo);
	free(r, M_PFEIPC);
}

// The record of a probe about to be sent, not yet queued.
pfe_dwn_map_req *
record(pfe_peer *peer, uint32_t cookie, void *rtcb)
{
	auto *r = static_cast<pfe_dwn_map_req *>(malloc(sizeof(pfe_dwn_map_req), M_PFEIPC,
	    M_NOWAIT | M_ZERO));
	if (r == nullptr)
		return nullptr;
	r->id = pfe_dwn_next_request_id++;
	r->cookie = cookie;
	r->rtcb = rtcb;
	r->peer = peer;
	callout_init(&r->timo, 0);
	return r;
}

void
queue(pfe_dwn_map_req *r)
{
	init_list();
	pfe_dwn_map_req_list.insert_tail(r);
	callout_reset(&r->timo, int(pfe_dwn_map_reply_timeout) * hz, pfe_dwn_map_reply_timo,
	    reinterpret_cast<void *>(uintptr_t(r->id)));
}

// A probe of size bytes that fill writes, recorded under cookie and sent
// to peer; the record, once sent, for the caller to queue. Null with the
// error set otherwise.
template <typename Fill>
pfe_dwn_map_req *
send_probe(pfe_peer *peer, uint32_t size, uint32_t cookie, void *rtcb, int *error, Fill fill)
{
	*error = EOPNOTSUPP;
	if (!peer_need_send(peer, IPC_MSG_TYPE_NHDB, NH_IPC_PROBE, 255, 0, 0))
		return nullptr;
	*error = ENOMEM;
	pfe_dwn_map_req *r = record(peer, cookie, rtcb);
	if (r == nullptr)
		return nullptr;
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_NHDB, NH_IPC_PROBE,
	    size));
	if (p == nullptr) {
		free(r, M_PFEIPC);
		return nullptr;
	}
	fill(p, r->id);
	*error = peer_send(peer, p);
	if (*error == 0)
		*error = peer_flush(peer);
	if (*error != 0) {
		free(r, M_PFEIPC);
		return nullptr;
	}
	return r;
}

} // namespace

int
pfe_dwn_map_request(pfe_peer *peer, const uint8_t *body, uint32_t size, uint32_t cookie,
    void *rtcb)
{
	if (peer == nullptr || !if_pfe_state_open(peer))
		return EHOSTUNREACH;
	if (peer->pfe_dwn_map_pending) {
		kern_log(LOG_DEBUG, "%s: NHDB probe request already pending on fpc-slot %d\n",
		    "pfe_dwn_map_request", int(peer->pfe_slot));
		return EBUSY;
	}
	// The probe's fields and its values lie within the body.
	if (size < PROBE_MIN || PROBE_VALUES + 4 * uint32_t(body[PROBE_COUNT]) > size)
		return EINVAL;
	int error;
	pfe_dwn_map_req *r = send_probe(peer, size, cookie, rtcb, &error,
	    [&](uint8_t *p, uint32_t id) {
		    memcpy(p, body, size);
		    be32_put(p + PROBE_ID, id);
		    be32_put(p + PROBE_IFL, host32_get(body + PROBE_IFL));
		    for (uint32_t i = 0; i < 3; i++)
			    be16_put(p + PROBE_PARAMS + 2 * i, host16_get(body + PROBE_PARAMS + 2 * i));
		    for (uint32_t i = 0; i < body[PROBE_COUNT]; i++)
			    be32_put(p + PROBE_VALUES + 4 * i, host32_get(body + PROBE_VALUES + 4 * i));
	    });
	if (r == nullptr)
		return error;
	peer->pfe_dwn_map_pending = 1;
	queue(r);
	return 0;
}

int
pfe_dwn_map_lcc_request(pfe_peer *peer, const uint8_t *msg, uint32_t size, uint32_t cookie,
    void *rtcb)
{
	if (peer == nullptr || peer->pfe_type != LCC_PEER_TYPE) {
		kern_log(LOG_DEBUG, "%s: lcc request called on non-lcc (type %d) peer\n",
		    "pfe_dwn_map_lcc_request", peer != nullptr ? int(peer->pfe_type) : -1);
		return EINVAL;
	}
	if (!if_pfe_state_open(peer))
		return EHOSTUNREACH;
	if (size < RTS_DWN_FIXLEN)
		return EINVAL;
	int error;
	pfe_dwn_map_req *r = send_probe(peer, size, cookie, rtcb, &error,
	    [&](uint8_t *p, uint32_t id) {
		    memcpy(p, msg, size);
		    host32_put(p + 28, id);	// the chassis answers under this engine's id
	    });
	if (r == nullptr)
		return error;
	r->peer = nullptr;	// no per-engine mark through a chassis
	r->lcc = peer;
	queue(r);
	return 0;
}

void
pfe_dwn_map_process_pfe_rsp(pfe_peer *peer, uint8_t *reply, uint32_t len, int status)
{
	if (len < 8)
		return;
	pfe_dwn_map_req *r = find(be32_get(reply));
	if (r == nullptr)
		return;	// late, or never asked: dropped
	pfe_peer *asked = r->peer != nullptr ? r->peer : r->lcc;
	if (asked != peer)
		status = 5;
	const uint16_t count = be16_get(reply + 4), extra = be16_get(reply + 6);
	const bool whole = status == 0 && 8 + 4 * uint32_t(count) + extra <= len;
	int mapped = status == 0 ? (whole ? 0 : EINVAL) : status == 6 ? ENOMEM : EINVAL;
	if (answers_own_sockets()) {
		// The answer in host order: count, length, the indexes, the data.
		uint8_t *answer = nullptr;
		uint32_t n = 0;
		if (mapped == 0) {
			n = 4 + 4 * uint32_t(count) + extra;
			answer = static_cast<uint8_t *>(malloc(n, M_PFEIPC, M_NOWAIT));
			if (answer == nullptr) {
				mapped = ENOMEM;
				n = 0;
			} else {
				host16_put(answer, count);
				host16_put(answer + 2, extra);
				for (uint32_t i = 0; i < count; i++)
					host32_put(answer + 4 + 4 * i, be32_get(reply + 8 + 4 * i));
				memcpy(answer + 4 + 4 * uint32_t(count), reply + 8 + 4 * uint32_t(count),
				    extra);
			}
		}
		respond(r, mapped, answer, n);
		if (answer != nullptr)
			free(answer, M_PFEIPC);
	} else {
		// To the master chassis, under the master's id.
		be32_put(reply, r->cookie);
		(void)if_pfe_message_forward_ipc_data_to_scc(peer, reply);
	}
	end(r);
}

void
pfe_dwn_map_reply_timo(void *arg)
{
	pfe_dwn_map_req *r = find(uint32_t(uintptr_t(arg)));
	if (r == nullptr)
		return;
	kern_log(LOG_DEBUG, "%s: Pending dwn map req (id %u) timed out\n", "pfe_dwn_map_reply_timo",
	    unsigned(r->id));
	respond(r, ETIMEDOUT, nullptr, 0);
	end(r);
}

void
pfe_dwn_map_pfe_down(pfe_peer *peer)
{
	if (peer == nullptr)
		return;
	peer->pfe_dwn_map_pending = 0;
	init_list();
	pfe_dwn_map_req_head gone;
	gone.init();
	for (pfe_dwn_map_req *r = pfe_dwn_map_req_list.first(), *next; r != nullptr; r = next) {
		next = pfe_dwn_map_req_head::next(r);
		if (r->peer == peer || r->lcc == peer) {
			pfe_dwn_map_req_list.remove(r);
			gone.insert_tail(r);
		}
	}
	while (pfe_dwn_map_req *r = gone.first()) {
		gone.remove(r);
		kern_log(LOG_INFO, "%s: Cancelling pending dwn map req (id %u) since PFE is down",
		    "pfe_dwn_map_pfe_down", unsigned(r->id));
		callout_stop(&r->timo);
		respond(r, ENOENT, nullptr, 0);
		free(r, M_PFEIPC);
	}
}

void
pfe_dwn_map_delete_pending_req(void *rtcb)
{
	init_list();
	for (pfe_dwn_map_req *r = pfe_dwn_map_req_list.first(), *next; r != nullptr; r = next) {
		next = pfe_dwn_map_req_head::next(r);
		if (r->rtcb == rtcb)
			end(r);
	}
}

int
pfe_dwn_map_probe(uint32_t tnpaddr, const uint8_t *msg, uint32_t msglen, void *requester)
{
	int local = 0;
	pfe_peer *peer = pfe_peer_get_remote_peer(tnpaddr, &local);
	if (peer == nullptr)
		return EHOSTUNREACH;
	const uint32_t payload = host16_get(msg + 24), cookie = host32_get(msg + 28);
	if (local) {
		if (RTS_DWN_FIXLEN + payload > msglen)
			return EINVAL;
		return pfe_dwn_map_request(peer, msg + RTS_DWN_FIXLEN, payload, cookie, requester);
	}
	const uint32_t whole = RTS_DWN_FIXLEN + ((payload + 3) & ~3u);
	if (whole > msglen)
		return EINVAL;
	return pfe_dwn_map_lcc_request(peer, msg, whole, cookie, requester);
}

} // namespace kernel
