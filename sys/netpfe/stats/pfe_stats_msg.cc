// Statistics replies of the forwarding engines and the peer statistics
// requests that wait for them.

#include "netpfe/stats/pfe_stats_msg.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/stats/rt_re_stats.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/param.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// Turns `n` big-endian fields of `width` bytes at `p` to host order.
void
to_host(uint8_t *p, int n, int width)
{
	// Each field is read as big-endian bytes and written back over itself with memcpy, so `p`
	// needs no alignment. Any width other than 2 or 4 is handled as 8.
	for (int i = 0; i < n; i++, p += width) {
		if (width == 2) {
			uint16_t v = be16_get(p);
			memcpy(p, &v, 2);
		} else if (width == 4) {
			uint32_t v = be32_get(p);
			memcpy(p, &v, 4);
		} else {
			uint64_t v = be64_get(p);
			memcpy(p, &v, 8);
		}
	}
}

// Where a reply block keeps its request id, peer field and peer type field.
struct reply_layout {
	uint8_t stats_type;
	uint16_t len;
	// Byte offsets into the block. The id and peer fields are two bytes wide, the type field is a
	// single byte and so has no byte order.
	uint16_t id, peer, type;
};

// The length and offsets agree with the field runs that block_to_host converts. For the traffic
// block, 20 * 8 + 38 * 4 = 312 bytes of counters come first, then the id at 312, the peer at 314
// and the type byte at 316, within 320 bytes. A change to one function needs the same change in
// the other.
bool
reply_layout_of(uint16_t subtype, reply_layout *l)
{
	switch (subtype) {
	case PFE_MSG_STATS_REPLY:
		*l = {PFESTATS_TRAFFIC, 320, 312, 314, 316};
		return true;
	case PFE_MSG_IPOPT_STATS_REPLY:
		*l = {PFESTATS_IPOPT, 128, 0, 2, 120};
		return true;
	case PFE_MSG_ICMP_STATS_REPLY:
		*l = {PFESTATS_ICMP, 168, 0, 2, 4};
		return true;
	case PFE_MSG_ICMP6_STATS_REPLY:
		*l = {PFESTATS_ICMP6, 168, 0, 2, 4};
		return true;
	default:
		return false;
	}
}

// Converts in place, so it must run once per block and only after the relay, which needs the
// fields still big-endian. The default case relies on the caller having turned away unknown
// subtypes through reply_layout_of.
void
block_to_host(uint16_t subtype, uint8_t *b)
{
	switch (subtype) {
	case PFE_MSG_STATS_REPLY:
		to_host(b, 20, 8);
		to_host(b + 160, 38, 4);
		to_host(b + 312, 2, 2);
		return;
	case PFE_MSG_IPOPT_STATS_REPLY:
		to_host(b, 2, 2);
		to_host(b + 4, 1, 4);
		// 14 counters of 8 bytes from offset 8 end at 120, which is where the type byte of this
		// block sits; it is left alone.
		to_host(b + 8, 14, 8);
		return;
	default:	// ICMP and ICMPv6
		to_host(b, 2, 2);
		to_host(b + 8, 20, 8);
		return;
	}
}

// `*len` is the size of the peer's own buffer and is set only when a buffer is returned, so
// callers test the pointer first and bound their copy by the length.
uint8_t *
peer_cache(pfe_peer *peer, uint8_t stats_type, size_t *len)
{
	switch (stats_type) {
	case PFESTATS_TRAFFIC:
		*len = sizeof(peer->pfe_traffic_stats);
		return peer->pfe_traffic_stats;
	case PFESTATS_IPOPT:
		*len = sizeof(peer->pfe_option_stats);
		return peer->pfe_option_stats;
	case PFESTATS_ICMP:
		*len = sizeof(peer->pfe_icmp_stats);
		return peer->pfe_icmp_stats;
	case PFESTATS_ICMP6:
		*len = sizeof(peer->pfe_icmp6_stats);
		return peer->pfe_icmp6_stats;
	default:
		return nullptr;
	}
}

// The destroy hook also serves as the mark by which pfestats_request_lookup tells these requests
// from others in the table, so no other kind of request may use it.
const pfestat_hooks pfestats_hooks = {nullptr, pfestats_request_postprocess, nullptr,
    pfestats_request_destroy};

} // namespace

bool
pfestats_type_info(uint8_t stats_type, uint16_t *data_len, uint16_t *req_subtype)
{
	switch (stats_type) {
	case PFESTATS_TRAFFIC:
		*data_len = 320, *req_subtype = PFE_MSG_STATS_REQ;
		return true;
	case PFESTATS_IPOPT:
		*data_len = 128, *req_subtype = PFE_MSG_IPOPT_STATS_REQ;
		return true;
	case PFESTATS_ICMP:
		*data_len = 168, *req_subtype = PFE_MSG_ICMP_STATS_REQ;
		return true;
	case PFESTATS_ICMP6:
		*data_len = 168, *req_subtype = PFE_MSG_ICMP6_STATS_REQ;
		return true;
	default:
		return false;
	}
}

pfestats_context *
pfestats_reply_alloc(uint8_t stats_type)
{
	uint16_t len, sub;
	if (!pfestats_type_info(stats_type, &len, &sub))
		return nullptr;
	// The entries follow the header in the same allocation and are not cleared; only those below
	// `used` hold data. M_NOWAIT means the allocation can fail instead of sleeping.
	auto *r = static_cast<pfestats_context *>(malloc(sizeof(pfestats_context) +
	    pfestats_reply_slots() * sizeof(pfestats_reply_entry), M_PFESTAT, M_NOWAIT));
	if (r == nullptr)
		return nullptr;
	memset(r, 0, sizeof(*r));
	r->stats_type = stats_type;
	r->data_len = len;
	return r;
}

pfestats_req *
pfestats_request_alloc(const pfestat_info *info, uint8_t stats_type, pfestats_context *reply,
    socket *so)
{
	if (info == nullptr) {
		kern_log(LOG_ERR, "%s: pfestat info block not present\n", "pfestats_request_alloc");
		return nullptr;
	}
	// The subtype is changed in a copy, so the caller's info block stays as it was.
	pfestat_info in = *info;
	in.subtype = stats_type;
	// The cast, here and in the hooks, needs `base` to stay the first member of pfestats_req. When
	// creation fails, `reply` has not been taken over and still belongs to the caller.
	auto *req = reinterpret_cast<pfestats_req *>(
	    pfestat_req_create(sizeof(pfestats_req), &in, &pfestats_hooks));
	if (req == nullptr)
		return nullptr;
	req->so = (in.cflags & PFESTAT_CF_RELAY) ? nullptr : so;
	req->reply = reply;
	return req;
}

pfestats_req *
pfestats_request_lookup(uint16_t id)
{
	pfestat_req *req = pfestat_req_lookup(id);
	// The table serves other questions too; only those made here carry a
	// reply block, and they are known by their hooks.
	return req != nullptr && req->hooks.destroy == pfestats_request_destroy ?
	    reinterpret_cast<pfestats_req *>(req) : nullptr;
}

// Runs once the request is complete, before a blocking asker is woken or a non-blocking request is
// destroyed. It picks the lowest entry by type, then by index: type 1 index 5 wins over type 2
// index 0.
void
pfestats_request_postprocess(pfestat_req *base, void *)
{
	auto *req = reinterpret_cast<pfestats_req *>(base);
	pfestats_context *r = req->reply;
	if (r == nullptr || r->used == 0)
		return;
	pfestats_reply_entry *e = pfestats_entries(r), *best = e;
	for (int i = 1; i < r->used; i++)
		if (e[i].peer_type < best->peer_type ||
		    (e[i].peer_type == best->peer_type && e[i].peer_index < best->peer_index))
			best = &e[i];
	// The type is checked first because it selects the index limit, and both are checked before
	// the pair is used to look up a peer.
	if (best->peer_type < 1 || best->peer_type > 23 ||
	    best->peer_index >= pfe_type_max_index(best->peer_type)) {
		kern_log(LOG_ERR, "%s: %d replies recvd, but min peer type %d index %d is invalid\n",
		    "pfestats_request_postprocess", int(r->used), int(best->peer_type),
		    int(best->peer_index));
		r->used = 0;
		return;
	}
	r->peer_type = best->peer_type;
	r->peer_index = best->peer_index;
	// This points into the reply block itself, so the data lives just as long as the block does.
	r->data = best->data;
	if (pfe_peer *peer = pfe_peer_lookup(best->peer_type, best->peer_index)) {
		// The copy is cut to the smaller of the peer's buffer and the block's data length. What is
		// kept is already in host order.
		size_t len;
		uint8_t *cache = peer_cache(peer, r->stats_type, &len);
		if (cache != nullptr)
			memcpy(cache, best->data, MIN(len, size_t(r->data_len)));
	}
	// A non-blocking question of a socket is answered to it here.
	if ((base->cflags & PFESTAT_CF_NONBLOCKING) && req->so != nullptr &&
	    pfestats_deliver != nullptr) {
		// Ownership passes to the receiver of the block. The pointer is cleared first so that the
		// destroy hook, which runs soon after, does not free it as well.
		req->reply = nullptr;
		pfestats_deliver(req->so, r);
	}
}

// A completed relayed request was already closed by pfestat_req_done, so the close is sent here
// only for one that ended otherwise, such as by timeout. A reply block that was handed over is
// null by now.
void
pfestats_request_destroy(pfestat_req *base, void *)
{
	auto *req = reinterpret_cast<pfestats_req *>(base);
	if ((base->cflags & PFESTAT_CF_RELAY) && pfestat_req_state(base) != PFESTAT_STATE_COMPLETE &&
	    re_msg_pfestat_close != nullptr)
		(void)re_msg_pfestat_close(base->relay_id, base->type);
	if (req->reply != nullptr)
		free(req->reply, M_PFESTAT);
	req->reply = nullptr;
}

void
pfestats_msg_relay_private(uint8_t *id_field, uint8_t *peer_field, uint32_t peer_idx,
    uint8_t *type_field, uint8_t peer_type, ipc_msg_hdr *msg)
{
	pfestat_req *req;
	// The lookup can succeed with a null request when the id has slot 0, hence both tests.
	if (pfestat_req_get(be16_get(id_field), &req) != 0 || req == nullptr ||
	    !(req->cflags & PFESTAT_CF_RELAY) || if_pfe_message_forward_to_scc == nullptr)
		return;
	uint16_t id = be16_get(id_field), pf = be16_get(peer_field);
	uint8_t tf = *type_field;
	be16_put(id_field, req->relay_id);
	be16_put(peer_field, uint16_t(peer_idx));
	*type_field = peer_type;
	// The header's type, subtype and length are put back after forwarding, as are the three block
	// fields, because the caller goes on to match the reply by its header and to store the block.
	ipc_msg_hdr saved = *msg;
	(void)if_pfe_message_forward_to_scc(msg);
	msg->type = saved.type;
	msg->subtype = saved.subtype;
	msg->length = saved.length;
	be16_put(id_field, id);
	be16_put(peer_field, pf);
	*type_field = tf;
}

int
pfe_stats_msg_handler(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen)
{
	if (hdr->error != 0) {
		kern_log(LOG_ALERT, "PFE stats msg op %u failed (err %u)\n", unsigned(hdr->subtype),
		    unsigned(hdr->error));
		return EINVAL;
	}
	if (peer == nullptr) {
		kern_log(LOG_ALERT, "PFE stats msg subtype %d idx %d: null peer\n",
		    int(hdr->subtype), -1);
		return EINVAL;
	}
	reply_layout l;
	if (!reply_layout_of(hdr->subtype, &l)) {
		kern_log(LOG_ALERT, "PFE stats msg subtype %u unsupported\n", unsigned(hdr->subtype));
		return EOPNOTSUPP;
	}
	uint32_t idx = pfe_peer_listener_index(peer);
	// The reply, header and block together, as it would be forwarded; a
	// short block reads as zeros past its end.
	struct {
		ipc_msg_hdr h;
		uint8_t b[PFESTATS_ENTRY_DATA];
	} msg = {};
	msg.h = *hdr;
	// A short block is still matched and booked if its id field arrived, but not stored. A 60-byte
	// IP option reply has its id at offset 0 and is booked; a 300-byte traffic reply lacks the id
	// at 312, reads it as 0 and ends in ENOENT below.
	bool whole = plen >= l.len;
	memcpy(msg.b, payload, MIN(plen, uint32_t(l.len)));
	uint16_t id = be16_get(msg.b + l.id);
	pfestats_req *req = pfestats_request_lookup(id);
	if (req == nullptr)
		return ENOENT;
	// Only an answer the request waits for from this peer is relayed or
	// stored.
	const pfestat_answer kind = pfestat_req_answer(&req->base, hdr, peer);
	const bool direct = kind == pfestat_answer::direct;
	const bool relayed = kind == pfestat_answer::relayed;
	// pfestat_req_receive repeats the same checks, so it books nothing here; it is called for its
	// logging and its error code.
	if (!direct && !relayed)
		return pfestat_req_receive(&req->base, 0, &msg.h, idx);
	// This must come before block_to_host, as the relay reads and writes the id and peer fields in
	// big-endian order.
	pfestats_msg_relay_private(msg.b + l.id, msg.b + l.peer, peer->pfe_index, msg.b + l.type,
	    uint8_t(peer->pfe_type), &msg.h);
	block_to_host(hdr->subtype, msg.b);
	// Storing comes before booking: the last direct answer completes the request inside
	// pfestat_req_receive, which reads the stored entries and may free `req`. Nothing may touch
	// `req` or `r` after that call.
	pfestats_context *r = req->reply;
	// A reply of another statistics type, or one beyond the block's slots, is not stored, yet a
	// direct one is still booked so that the request can complete.
	if (whole && r != nullptr && r->stats_type == l.stats_type && r->data_len >= l.len &&
	    r->used < pfestats_reply_slots()) {
		pfestats_reply_entry *e = &pfestats_entries(r)[r->used++];
		memcpy(e->data, msg.b, l.len);
		// The switch chassis' master learns the engine behind a line-card
		// chassis from the fields that chassis filled in; an engine that
		// answers for itself leaves them unused.
		if (relayed && vlx_cap_p != nullptr && vlx_cap_p->is_main_master_mc) {
			// The peer index was turned to host order by block_to_host, so a plain copy is enough.
			memcpy(&e->peer_index, msg.b + l.peer, 2);
			e->peer_type = msg.b[l.type];
		} else {
			e->peer_index = uint16_t(peer->pfe_index);
			e->peer_type = uint8_t(peer->pfe_type);
		}
	}
	// The chassis' close completes a relayed question, not its replies.
	if (direct)
		(void)pfestat_req_receive(&req->base, 0, &msg.h, idx);
	return 0;
}

pfe_ctrl_rx_t pfe_stats_msg_handler_hook = pfe_stats_msg_handler;

} // namespace kernel
