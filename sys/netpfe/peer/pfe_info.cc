// Questions about the peers themselves: the selection of a peer by type
// and index (get, or the next one), its information block, and the
// statistics query that asks the forwarding engines (or answers from the
// last values they sent) for one of their statistics blocks.

#include "net/pfe_query.h"
#include "netpfe/families/pfe_query.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/rt/pfe_dwn_map.h"
#include "netpfe/peer/pfe_info.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/stats/pfe_stats_msg.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint32_t LCC_PEER_TYPE = 12;

bool
suitable(const pfe_peer *p, uint32_t flags)
{
	if (p == nullptr || p->pfe_attach_state == 0)
		return false;
	if ((flags & PFE_GET_ATTACHED) && p->pfe_attach_state != 1)
		return false;
	if ((flags & PFE_GET_ACTIVE) && !if_pfe_state_active(p))
		return false;
	return true;
}

bool
type_selectable(uint32_t type, uint32_t flags)
{
	if (type >= uint32_t(PFE_PEER_TYPES) || peertype_is_capab(type, 0x01))
		return false;
	return !(flags & PFE_GET_STATS_CAPABLE) || peertype_is_capab(type, 0x02);
}

// The peer (type, index) stands for, through its line-card chassis when
// asked and when the type is one of a line-card chassis.
pfe_peer *
candidate(uint32_t type, uint32_t index, uint32_t flags)
{
	if ((flags & PFE_GET_VIA_LCC) && pfe_peers[LCC_PEER_TYPE] != nullptr &&
	    peertype_is_capab(type, 0x20) && pfe_router_lcc_slots != 0) {
		const uint32_t per = pfe_router_fpc_slots / pfe_router_lcc_slots;
		return per != 0 ? pfe_peer_lookup(LCC_PEER_TYPE, index / per) : nullptr;
	}
	return pfe_peer_lookup(type, index);
}

// The header's fields of one peer's information block.
struct info_head {
	uint16_t index, type;
	uint32_t attach_state, boot_time, attach_time, info_word1, info_word2, detach_count;
	uint32_t from_attach_count[8];
};
static_assert(sizeof(info_head) == 60);

static_assert(PFEINFO_RCV_INFO + sizeof(pfe_peer_rcv_info) + sizeof(pfe_peer::pfe_ipc_stats) +
    2 * sizeof(pfe_peer::pfe_ifs_type_counts) + sizeof(pfe_peer::pfe_proxy_counters) +
    sizeof(pfe_peer::pfe_more_counters) + sizeof(pfe_peer::pfe_ifs_delivered) + 4 + 4 ==
    PFEINFO_BLOCK_LEN);

} // namespace

int
pfe_get(int op, uint32_t type, uint32_t index, uint32_t flags, pfe_get_result *out)
{
	out->count = 0;
	auto take = [&](pfe_peer *p) {
		for (uint8_t i = 0; i < out->count; i++)
			if (out->peers[i] == p)
				return;
		if (out->count < PFE_GET_MAX)
			out->peers[out->count++] = p;
	};
	if (op == 4) {
		if (type_selectable(type, flags)) {
			pfe_peer *p = candidate(type, index, flags);
			if (suitable(p, flags))
				take(p);
		}
		return out->count;
	}
	if (op != 5)
		return 0;
	for (uint32_t t = type, i = index + 1; t < uint32_t(PFE_PEER_TYPES); t++, i = 0) {
		if (!type_selectable(t, flags))
			continue;
		for (uint32_t max = pfe_type_max_index(t); i < max; i++) {
			pfe_peer *p = candidate(t, i, flags);
			if (!suitable(p, flags))
				continue;
			take(p);
			// Through the line-card chassis every one from here on.
			if (!(flags & PFE_GET_VIA_LCC) || p->pfe_type != LCC_PEER_TYPE)
				return out->count;
		}
		if (out->count != 0)
			return out->count;
	}
	return out->count;
}

void
pfe_peer_fill_info(const pfe_peer *peer, uint8_t *block)
{
	info_head h{};
	h.index = uint16_t(peer->pfe_index);
	h.type = uint16_t(peer->pfe_type);
	h.attach_state = peer->pfe_attach_state;
	h.boot_time = peer->pfe_boot_time;
	h.attach_time = peer->pfe_attach_time;
	h.info_word1 = peer->pfe_info_word1;
	h.info_word2 = peer->pfe_info_word2;
	h.detach_count = peer->pfe_detach_count;
	const uint32_t from[8] = {peer->pfe_attach_count, peer->pfe_down_count,
	    peer->pfe_reserved0, peer->pfe_resync_count, peer->pfe_reserved1[0],
	    peer->pfe_reserved1[1], peer->pfe_reserved1[2], peer->pfe_reserved1[3]};
	memcpy(h.from_attach_count, from, sizeof(from));
	memcpy(block, &h, sizeof(h));
}

void
pfe_peer_fill_counters(const pfe_peer *peer, uint8_t *block)
{
	uint8_t *p = block + PFEINFO_RCV_INFO;
	auto put = [&](const void *src, size_t n) {
		memcpy(p, src, n);
		p += n;
	};
	put(&peer->pfe_rcv_info_eff, sizeof(peer->pfe_rcv_info_eff));
	put(peer->pfe_ipc_stats, sizeof(peer->pfe_ipc_stats));
	put(peer->pfe_ifs_type_counts, sizeof(peer->pfe_ifs_type_counts));
	put(peer->pfe_ifs_type_counts2, sizeof(peer->pfe_ifs_type_counts2));
	put(peer->pfe_proxy_counters, sizeof(peer->pfe_proxy_counters));
	put(peer->pfe_more_counters, sizeof(peer->pfe_more_counters));
	put(peer->pfe_ifs_delivered, sizeof(peer->pfe_ifs_delivered));
	put(&peer->pfe_mgmt_state, sizeof(peer->pfe_mgmt_state));
	uint32_t sb = 0;
	if (peer->pfe_mgmt_state == PFE_STATE_ONLINE && peer->pfe_so != nullptr)
		sb = peer->pfe_so->so_snd.sb_mbcnt & 0xff;
	put(&sb, sizeof(sb));
}

int
pfeinfo_request(int op, uint32_t type, uint32_t index, uint8_t *block)
{
	pfe_get_result sel;
	int n = pfe_get(op, type, index, 0, &sel);
	if (n == 0)
		return ENOENT;
	if (n > 1) {
		kern_log(LOG_ERR, "%s: pfe_get returned multiple matches (%d): unexpected\n",
		    "pfeinfo_request", n);
		return EINVAL;
	}
	const pfe_peer *peer = sel.peers[0];
	memset(block, 0, PFEINFO_BLOCK_LEN);
	pfe_peer_fill_info(peer, block);
	// A peer that is not attached now has no counters to show.
	if (peer->pfe_attach_state == 1)
		pfe_peer_fill_counters(peer, block);
	return 0;
}

int
pfestats_request(int op, uint32_t seq, uint8_t who, uint8_t stats_type, uint32_t index,
    uint32_t type, const pfestats_origin *origin, pfestats_context **out)
{
	*out = nullptr;
	uint16_t len, subtype;
	if (!pfestats_type_info(stats_type, &len, &subtype))
		return EOPNOTSUPP;
	if (len > PFESTATS_ENTRY_DATA) {
		kern_log(LOG_ERR, "%s: pfe stats type %d needs %d bytes, %d bytes availabe\n",
		    "pfestats_request", int(stats_type), int(len), PFESTATS_ENTRY_DATA);
		return ENOBUFS;
	}
	pfestats_context *reply = pfestats_reply_alloc(stats_type);
	if (reply == nullptr)
		return ENOMEM;
	pfestat_info info = {origin != nullptr ? origin->cflags : uint16_t(0),
	    origin != nullptr ? origin->relay_id : uint16_t(0), RTM_TYPE_PFESTATS, 0};
	pfestats_req *req = pfestats_request_alloc(&info, stats_type, reply,
	    origin != nullptr ? origin->so : nullptr);
	if (req == nullptr) {
		free(reply, M_PFESTAT);
		return ENOMEM;
	}
	pfe_get_result sel;
	int n = 0;
	if (who == PFESTATS_WHO_PEERS || who == PFESTATS_WHO_PEERS_OR_CACHE)
		n = pfe_get(op, type, index, vlx_multichassis_state > 0 ? 15 : 11, &sel);
	if (who == PFESTATS_WHO_CACHE || (who == PFESTATS_WHO_PEERS_OR_CACHE && n == 0)) {
		who = PFESTATS_WHO_CACHE;
		n = pfe_get(op, type, index, PFE_GET_STATS_CAPABLE, &sel);
	}
	int error = 0;
	if (n == 0) {
		error = ENOENT;
	} else if (n > 1 && (op == 4 || who == PFESTATS_WHO_CACHE)) {
		kern_log(LOG_ERR, "%s: pfe_get returned %d matches, op %d who %d: expected one "
		    "match\n", "pfestats_request", n, op, int(who));
		error = EINVAL;
	}
	if (error == 0) {
		reply->op = uint8_t(op);
		reply->seq = seq;
		reply->who = who;
		reply->stats_type = stats_type;
		reply->data_len = len;
		if (who == PFESTATS_WHO_CACHE) {
			const pfe_peer *p = sel.peers[0];
			pfestats_reply_entry *e = pfestats_entries(reply);
			reply->peer_type = uint16_t(p->pfe_type);
			reply->peer_index = uint16_t(p->pfe_index);
			reply->data = e->data;
			switch (stats_type) {
			case PFESTATS_TRAFFIC:
				pfe_peer_fill_traffic_stats(p, e->data, len);
				break;
			case PFESTATS_IPOPT:
				pfe_peer_fill_option_stats(p, e->data, len);
				break;
			case PFESTATS_ICMP:
				pfe_peer_fill_icmp_stats(p, e->data, len);
				break;
			default:
				pfe_peer_fill_icmp6_stats(p, e->data, len);
				break;
			}
		} else {
			for (int i = 0; i < n && error == 0; i++) {
				pfe_peer *p = sel.peers[i];
				error = p->pfe_class == PFE_PEER_CLASS_RE
				    ? pfe_msg_re_pfestats(p, &req->base,
				          origin != nullptr ? origin->raw : nullptr)
				    : pfe_msg_pfestats_cmd(p, &req->base, subtype);
			}
		}
	}
	if (error == 0) {
		error = pfestat_req_wait(&req->base);
		if (error == 0 && who != PFESTATS_WHO_CACHE && req->reply != nullptr &&
		    req->reply->used == 0)
			error = ENOENT;
	}
	if (error == EWOULDBLOCK)
		return error;	// the answer finds its asker by itself
	if (error == 0) {
		*out = req->reply;
		req->reply = nullptr;
	}
	pfestat_req_destroy(&req->base);
	return error;
}

void
pfestats_forget_socket(socket *so)
{
	for (pfestat_req *r : pfestat_table)
		if (pfestats_req *q = r != nullptr ? pfestats_request_lookup(r->id) : nullptr)
			if (q->so == so)
				q->so = nullptr;
	pfe_query_forget_socket(so);
}

namespace {

const pfe_query_ops pfe_query_entries = {pfeinfo_request, pfestats_request,
    [](pfestats_context *r) { free(r, M_PFESTAT); }, pfe_dwn_map_probe,
    pfe_dwn_map_delete_pending_req, pfestats_forget_socket};

} // namespace

void
pfe_info_init(void *)
{
	pfe_queries = &pfe_query_entries;
}
SYSINIT(pfe_info_init, SI_SUB_IFSTATE, SI_ORDER_ANY, pfe_info_init, nullptr);

} // namespace kernel
