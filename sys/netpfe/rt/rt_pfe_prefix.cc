// Routes to the forwarding engines: the one route per prefix the engines
// carry, the routes that never reach them, the peer update routine of
// route records, and the engines' prefix-statistics replies.

#include "netpfe/rt/rt_pfe_prefix.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netpfe/rt/rt_pfe.h"
#include "netpfe/rt/rt_pfe_msg.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/if_var.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/rt_pfeproto.h"
#include "ifjournal/ifs_rt_records.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t RTB_ATTR_NO_PERM_MCAST = 0x0002;

bool
carried(const rt *r)
{
	return r != nullptr && (r->rt_flags & RTF_PFE);
}

uint32_t
key_word(const uint8_t *key, uint16_t plen)
{
	uint32_t v = 0;
	uint32_t n = (plen + 7u) / 8;
	for (uint32_t i = 0; i < 4; i++)
		v = v << 8 | (i < n ? key[i] : 0);
	return v;
}

} // namespace

int
rt_pfe_prefix_is_candidate(const rt *r, int family)
{
	const rnh *nh = r->rt_nh;
	switch (r->rt_type) {
	case 2: case 10: case 12: case 14:
		return 0;
	case 1: case 5:
		if (nh != nullptr && nh->rnh_type == RNH_MCAST) {
			rtb *t = rt_table_find(nh->rnh_af, r->rt_tableid);
			if (t != nullptr && (t->rtb_options & RTB_ATTR_NO_PERM_MCAST))
				return 0;
		}
		break;
	case 9: {
		bool by_ifindex = nh == nullptr || (nh->rnh_flags & 0x08);
		uint8_t slot = by_ifindex ? rt_pfe_get_slot_from_ifindex(r->rt_ifindex) :
		    rnh_net_get_slot_from_nh(nh);
		if (slot == 255) {
			bool pseudo = by_ifindex ? rt_pfe_is_device_from_ifindex_pseudo(r->rt_ifindex) :
			    rnh_net_is_device_from_nh_pseudo(nh);
			if (!pseudo)
				return 0;
		}
		break;
	}
	case RT_CLONE:
		// Clones reach the engines as multicast group routes, and as the
		// host route of a pending resolution: the engine that asked for
		// it must get the hold route to be told RESOLVE TO HOLD.
		if (nh == nullptr || (nh->rnh_type != RNH_MGROUP && nh->rnh_type != RNH_HOLD))
			return 0;
		break;
	default:
		break;
	}
	if (family == 37 && rt_msg_set_proto(r->rt_plen, 5, r->rt_key) == 27)
		return 0;
	return 1;
}

void
rt_pfe_prefix_proc_compute(int op, int family, rt *r, rt *replaced, rt **new_route,
    rt **old_route)
{
	*new_route = nullptr;
	*old_route = nullptr;
	if (r == nullptr)
		panic("rt_pfe_prefix_proc_compute: no route");
	if (family > AF_MAX_RT || !rt_pfe_af_interesting(family) || r->rt_ifstate == nullptr)
		return;
	rt *head = rt_first(r);
	if (head == nullptr || head->rt_ifstate == nullptr)
		return;
	rt *nw = nullptr, *old = nullptr;
	switch (op) {
	case 1:
		if (r == head) {
			nw = r;
			old = r->rt_next;
		}
		break;
	case 2:
		if (replaced != nullptr && replaced != r) {
			if (r == head) {
				nw = r;
				old = replaced;
			}
		} else if (r == head) {
			nw = r;
			old = carried(r) ? r : r->rt_next;
		} else if (!carried(head)) {
			nw = head;
			old = r;
		}
		break;
	case 3:
		if (r == head) {
			nw = r->rt_next;
			old = r;
		}
		break;
	default:
		break;
	}
	if (!carried(old))
		old = nullptr;
	// The engines hear a route only through its record: one the queue never
	// published (the table's permanent routes, which no add reports) is
	// passed over like a route they never carry, and the prefix goes from
	// them with the route they had.
	if (nw != nullptr && (nw->rt_ifstate == nullptr || !rt_pfe_prefix_is_candidate(nw, family)))
		nw = nullptr;
	*new_route = nw;
	*old_route = old;
}

namespace {

int
add_or_change(pfe_peer *peer, rt *r, int family, uint16_t table, bool change)
{
	if (!carried(r) || !rt_pfe_prefix_is_candidate(r, family))
		return 0;
	uint8_t proto = rt_pfe_af_to_proto(family);
	int error = change ? rt_msg_prefix_change(peer, proto, r, r->rt_nh, table) :
	    rt_msg_prefix_add(peer, proto, r, r->rt_nh, table);
	if (error == 0)
		error = rt_pfe_nh_resolve_ifstate_update(peer, r, r->rt_nh);
	return error;
}

} // namespace

int
rt_pfe_prefix_add_with_ifstate(pfe_peer *peer, rt *r, int family, uint16_t table)
{
	return add_or_change(peer, r, family, table, false);
}

int
rt_pfe_prefix_change_with_ifstate(pfe_peer *peer, rt *r, int family, uint16_t table)
{
	return add_or_change(peer, r, family, table, true);
}

int
rt_pfe_prefix_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	auto *more = reinterpret_cast<rts_rt_ifstate *>(record);
	rt *r = rts_rt_of(record);
	if (r == nullptr && more->del == nullptr)
		panic("rt_pfe_prefix_update: route gone without its deletion identity");
	int family = more->family;
	int error = 0;
	switch (op) {
	case IFS_OP_ADD:
		if (r != nullptr)
			error = rt_pfe_prefix_add_with_ifstate(peer, r, family, r->rt_tableid);
		break;
	case IFS_OP_CHG:
		if (r != nullptr)
			error = rt_pfe_prefix_change_with_ifstate(peer, r, family, r->rt_tableid);
		break;
	case IFS_OP_DEL:
		// A deleted route the engines never carried has nothing to withdraw.
		if (r == nullptr && !(more->del->rt_flags & RTF_PFE))
			break;
		error = r != nullptr ?
		    rt_msg_prefix_delete(peer, rt_pfe_af_to_proto(family), r, r->rt_tableid) :
		    rt_msg_prefix_delete_with_ifstate(peer, record);
		break;
	default:
		break;
	}
	if (error == 0)
		peer_substruct_set_ack_required(peer, record);
	rts_ifstate_log_consumer(peer->pfe_ifs_client != nullptr ? int(peer->pfe_ifs_client->id) : -1,
	    &record->ifs_ident, "%s: op %d error=%d", "rt_pfe_prefix_update", op, error);
	if (error != 0 && error != ENOTCONN) {
		const uint8_t *key = r != nullptr ? r->rt_key : more->del->prefix;
		uint16_t plen = r != nullptr ? r->rt_plen : more->del->rt_plen;
		uint32_t nhidx = r != nullptr && r->rt_nh != nullptr ? r->rt_nh->rnh_index : 0;
		kern_log(LOG_ALERT, "%s: op %d af %d prefix %8x/%2d nhidx %u: error %d\n",
		    "rt_pfe_prefix_update", op, family, key_word(key, plen), plen, nhidx, error);
	}
	return error == 0 ? 1 : 0;
}

// On a replicating backup the routes come in routing-socket form; here only
// multicast-route next hops would count a simulated engine acknowledgement,
// and that kind does not exist yet. The record is never held back.
int
rt_slave_re_update(pfe_peer *, int, void *, void *)
{
	return 0;
}

// ----- prefix statistics replies

int
rt_pfe_prefix_msg_handler(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen)
{
	if (hdr->error != 0) {
		kern_log(LOG_ALERT, "RT_PFE: RT msg op %u (%s) failed, err %u (%s)\n", hdr->subtype,
		    rt_ipc_get_subtype_string(hdr->subtype), hdr->error,
		    pfe_ipc_get_error_string(hdr->error));
		return 0;
	}
	if (hdr->type != IPC_MSG_TYPE_ROUTE)
		return 0;
	if (hdr->subtype != RT_IPC_PREFIX_STATS_REPLY)
		return EOPNOTSUPP;
	if (plen < sizeof(rt_ipc_prefix_stats_reply))
		return EINVAL;
	struct {
		ipc_msg_hdr h;
		rt_ipc_prefix_stats_reply r;
	} copy;
	copy.h = *hdr;
	memcpy(&copy.r, payload, sizeof(copy.r));
	uint32_t from = peer != nullptr ? peer_index(peer) : 0;
	(void)pfestat_msg_relay(reinterpret_cast<uint8_t *>(&copy.r.request_id),
	    reinterpret_cast<uint8_t *>(&copy.r.peer), from, &copy.h);
	rt_ipc_prefix_stats_reply &r = copy.r;
	uint64_t c[4];
	for (int i = 0; i < 4; i++)
		c[i] = uint64_t(__builtin_bswap32(r.counters[2 * i])) << 32 |
		    __builtin_bswap32(r.counters[2 * i + 1]);
	uint16_t id = __builtin_bswap16(r.request_id);
	pfestat_req *req = nullptr;
	int error = pfestat_req_get(id, &req);
	if (error != 0 || req == nullptr) {
		kern_log(LOG_INFO, "RT_PFE: RT stat reply not found id=%d error=%d\n", id, error);
		return ENOENT;
	}
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		auto *rq = reinterpret_cast<rtps *>(req);
		for (int i = 0; i < 2; i++) {
			rq->second[i] += c[i];
			rq->first[i] += c[2 + i];
		}
	}
	(void)pfestat_req_receive(req, 0, hdr, from);
	return 0;
}

void
rt_pfe_prefix_init()
{
	pfe_ipc_handler_register(IPC_MSG_TYPE_ROUTE, rt_pfe_prefix_msg_handler);
}

} // namespace kernel
