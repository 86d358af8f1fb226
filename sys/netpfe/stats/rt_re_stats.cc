// Route and next-hop statistics relayed to the routing engines of the
// line-card chassis: the master forwards the routing-socket request itself
// to those that take it; each runs it as a relayed request, sends its
// engines' replies back relayed, then a close (IPC 20/7), which counts as
// that chassis's answer here.

#include "netpfe/stats/rt_re_stats.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/rt/rt_pfe_msg.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The request being served (m), whole, to the peers of mask, with the
// relayed request's id and kind 3 in the two words at id_off.
int
relay_request(uint16_t type, uint16_t subtype, uint32_t id_off, pfestat_req *req, uint64_t mask,
    const mbuf *m)
{
	// Only routing engines serve routing-socket requests.
	for (int i = 0; i < PFE_LISTENERS; i++) {
		pfe_peer *p = pfe_listeners[i];
		if (p == nullptr || p->pfe_class != PFE_PEER_CLASS_RE)
			mask &= ~(1ull << i);
	}
	if (mask == 0)
		return 0;
	if (m == nullptr || m->next != nullptr || m->len < int32_t(id_off + 4))
		return EINVAL;
	uint32_t len = uint32_t(m->len);
	auto *p = static_cast<uint8_t *>(peer_build_ipc_stats_msg(type, subtype, len, 0, &mask));
	if (p == nullptr)
		return ENOMEM;
	memcpy(p, m->data, len);
	uint16_t words[2] = {req->id, RE_STATS_RELAYED_KIND};
	memcpy(p + id_off, words, sizeof(words));
	if (int error = peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), p))
		return error;
	if (int error = peer_flush_multi(uint32_t(mask), uint32_t(mask >> 32)))
		return error;
	return pfestat_req_expect(req, IPC_MSG_TYPE_RE, RE_MSG_STATS_CLOSE, 0, mask);
}

} // namespace

int
rt_re_prefix_get_stats(rtps *rq, rt *r, const mbuf *msg)
{
	if (rq == nullptr || r == nullptr)
		return EINVAL;
	uint64_t mask = 0;
	if (int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_ROUTE, RT_IPC_RE_PREFIX_STATS, 255,
		0, &mask, r->rt_ifstate))
		return error;
	return relay_request(IPC_MSG_TYPE_ROUTE, RT_IPC_RE_PREFIX_STATS, RE_PREFIX_STATS_ID_OFF,
	    &rq->head, mask, msg);
}

int
rt_re_nh_get_stats(pfestat_req *req, uint64_t mask, const mbuf *msg)
{
	if (req == nullptr)
		return EINVAL;
	return relay_request(IPC_MSG_TYPE_NHDB, NH_IPC_STATS, RE_NH_STATS_ID_OFF, req, mask, msg);
}

int
re_msg_pfestat_close_handler(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen)
{
	if (peer == nullptr || payload == nullptr || plen < 8)
		return EINVAL;
	uint16_t id;
	memcpy(&id, payload, 2);
	pfestat_req *req = nullptr;
	if (pfestat_req_get(id, &req) != 0 || req == nullptr) {
		kern_log(LOG_DEBUG, "%s: Could not get req for id=%d \n",
		    "re_msg_pfestat_close_handler", int(id));
		return ENOENT;
	}
	(void)pfestat_req_receive(req, 0, hdr, peer_index(peer));
	return 0;
}

} // namespace kernel
