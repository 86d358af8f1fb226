// PFE-manager control messages: the fixed payload codecs, the senders and
// the dispatcher of received type-10 messages.

#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

pfe_ctrl_rx_t rts_pfe_ack_handler_hook;
pfe_link_state_fn pfe_dod_link_state_handler;
pfe_link_state_fn pfe_pppoe_link_state_handler;

namespace {

// How a fixed payload is laid out: its length and the width (0, 1, 2 or 4
// bytes) of fields a, b and c at offsets 0, 4 and 8 (a u16 request id and
// a u8 status sit at the start of their word).
struct layout {
	uint32_t len;
	uint8_t wa, wb, wc;
};

bool
layout_of(uint16_t subtype, layout *l)
{
	switch (subtype) {
	case PFE_MSG_STATS_REQ:
	case PFE_MSG_IPOPT_STATS_REQ:
	case PFE_MSG_ICMP_STATS_REQ:
	case PFE_MSG_ICMP6_STATS_REQ:
		*l = {PFE_STATS_REQ_LEN, 2, 0, 0};
		return true;
	case PFE_MSG_RESYNC_ACK:
		*l = {PFE_RESYNC_ACK_LEN, 4, 4, 1};
		return true;
	case PFE_MSG_SET_KNOB:
	case PFE_MSG_IFSTATE_RECORD:
	case PFE_MSG_SWITCHOVER_STATE:
		*l = {PFE_KNOB_LEN, 4, 4, 0};
		return true;
	case PFE_MSG_PEER_ACK:
		*l = {PFE_PEER_ACK_LEN, 4, 4, 4};
		return true;
	case PFE_MSG_LINK_STATE:
		*l = {PFE_LINK_STATE_LEN, 4, 0, 0};
		return true;
	default:
		return false;
	}
}

void
put_field(uint8_t *p, uint8_t width, uint32_t v)
{
	if (width == 4)
		be32_put(p, v);
	else if (width == 2) {
		p[0] = uint8_t(v >> 8);
		p[1] = uint8_t(v);
	} else if (width == 1)
		p[0] = uint8_t(v);
}

uint32_t
get_field(const uint8_t *p, uint8_t width)
{
	if (width == 4)
		return be32_get(p);
	if (width == 2)
		return be16_get(p);
	return width == 1 ? p[0] : 0;
}

// Builds and queues one fixed message (of type 10 unless another family
// borrows the layout); ENOMEM when it cannot be built.
int
send_fixed(pfe_peer *peer, uint16_t subtype, const pfe_ctrl_fields &f,
    uint16_t type = IPC_MSG_TYPE_PFEMAN)
{
	layout l{};
	(void)layout_of(subtype, &l);
	auto *payload = static_cast<uint8_t *>(peer_build_ipc(peer, type, subtype, l.len));
	if (payload == nullptr)
		return ENOMEM;
	(void)pfe_ctrl_encode(subtype, f, payload, l.len);
	return peer_send(peer, payload);
}

bool
wanted(pfe_peer *peer, uint16_t subtype, uint16_t type = IPC_MSG_TYPE_PFEMAN)
{
	return peer_need_send(peer, type, subtype, 255, 0, 0);
}

uint32_t
listener_index(const pfe_peer *peer)
{
	return peer != nullptr && peer->pfe_listener_slot != nullptr ?
	    uint32_t(peer->pfe_listener_slot - pfe_listeners) : uint32_t(PFE_LISTENERS);
}

int
call_hook(pfe_ctrl_rx_t fn, pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload,
    uint32_t plen)
{
	return fn != nullptr ? fn(peer, h, payload, plen) : EOPNOTSUPP;
}

int
link_state(const ipc_msg_hdr *h, const uint8_t *payload, uint32_t plen)
{
	pfe_ctrl_fields f{};
	if (pfe_ctrl_decode(PFE_MSG_LINK_STATE, payload, plen, &f) < 0)
		return EINVAL;
	switch (h->marker) {
	case 1:
	case 2:
		return pfe_dod_link_state_handler != nullptr ?
		    pfe_dod_link_state_handler(h->marker, 1, f.a) : EOPNOTSUPP;
	case 3:
	case 4:
		return pfe_pppoe_link_state_handler != nullptr ?
		    pfe_pppoe_link_state_handler(h->marker, 1, f.a) : EOPNOTSUPP;
	default:
		return EOPNOTSUPP;
	}
}

} // namespace

int
pfe_ctrl_encode(uint16_t subtype, const pfe_ctrl_fields &f, uint8_t *buf, uint32_t len)
{
	layout l{};
	if (!layout_of(subtype, &l) || buf == nullptr || len < l.len)
		return -1;
	memset(buf, 0, l.len);
	put_field(buf, l.wa, f.a);
	if (l.wb != 0)
		put_field(buf + 4, l.wb, f.b);
	if (l.wc != 0)
		put_field(buf + 8, l.wc, f.c);
	return int(l.len);
}

int
pfe_ctrl_decode(uint16_t subtype, const uint8_t *buf, uint32_t len, pfe_ctrl_fields *f)
{
	layout l{};
	if (!layout_of(subtype, &l) || buf == nullptr || len < l.len)
		return -1;
	*f = {};
	f->a = get_field(buf, l.wa);
	if (l.wb != 0)
		f->b = get_field(buf + 4, l.wb);
	if (l.wc != 0)
		f->c = get_field(buf + 8, l.wc);
	return int(l.len);
}

uint16_t
pfe_ctrl_stats_reply_subtype(uint16_t request)
{
	switch (request) {
	case PFE_MSG_STATS_REQ:
	case PFE_MSG_IPOPT_STATS_REQ:
	case PFE_MSG_ICMP_STATS_REQ:
	case PFE_MSG_ICMP6_STATS_REQ:
		return uint16_t(request + 1);
	default:
		return request;
	}
}

int
pfe_msg_resync_ack(pfe_peer *peer, uint8_t status)
{
	return send_fixed(peer, PFE_MSG_RESYNC_ACK, {peer->pfe_type, peer->pfe_index, status});
}

int
pfe_msg_set_knob(pfe_peer *peer, uint32_t knob, uint32_t value)
{
	if (!wanted(peer, PFE_MSG_SET_KNOB))
		return 0;
	return send_fixed(peer, PFE_MSG_SET_KNOB, {knob, value, 0});
}

int
pfe_msg_switchover_state(pfe_peer *peer, uint32_t state, uint32_t reserved)
{
	if (!wanted(peer, PFE_MSG_SWITCHOVER_STATE))
		return 0;
	return send_fixed(peer, PFE_MSG_SWITCHOVER_STATE, {state, reserved, 0});
}

int
pfe_msg_peer_ack(pfe_peer *peer, uint32_t cookie, uint32_t sequence, uint32_t flags)
{
	if (!wanted(peer, PFE_MSG_PEER_ACK))
		return 0;
	return send_fixed(peer, PFE_MSG_PEER_ACK, {cookie, flags, sequence});
}

int
pic_msg_peer_ack(pfe_peer *peer, uint32_t cookie, uint32_t sequence, uint32_t flags)
{
	// The PIC control family asks with the engines' layout and subtype.
	if (!wanted(peer, PFE_MSG_PEER_ACK, IPC_MSG_TYPE_PIC))
		return 0;
	return send_fixed(peer, PFE_MSG_PEER_ACK, {cookie, flags, sequence}, IPC_MSG_TYPE_PIC);
}

int
pfe_msg_ifstate_record(pfe_peer *peer, uint32_t marker, uint32_t reserved)
{
	if (peer == nullptr || !peer->pfe_ack_capable || !wanted(peer, PFE_MSG_IFSTATE_RECORD))
		return 0;
	if (send_fixed(peer, PFE_MSG_IFSTATE_RECORD, {marker, reserved, 0}) == ENOMEM)
		return ENOMEM;
	return 0;
}

namespace {

// Books the answer the request now waits for from the peer.
int
expect_from(pfe_peer *peer, pfestat_req *req, uint16_t type, uint16_t subtype)
{
	uint32_t i = listener_index(peer);
	uint64_t mask = i < PFE_LISTENERS ? 1ull << i : 0;
	return pfestat_req_expect(req, type, subtype, 0, mask);
}

} // namespace

int
pfe_msg_pfestats_cmd(pfe_peer *peer, pfestat_req *req, uint16_t subtype)
{
	uint16_t reply = pfe_ctrl_stats_reply_subtype(subtype);
	if (reply == subtype)
		kern_log(LOG_ERR, "%s: unexpected ipc_subtype %d\n", "pfe_msg_pfestats_cmd",
		    int(subtype));
	auto *payload = static_cast<uint8_t *>(
	    peer_build_ipc(peer, IPC_MSG_TYPE_PFEMAN, subtype, PFE_STATS_REQ_LEN));
	if (payload == nullptr)
		return ENOMEM;
	memset(payload, 0, PFE_STATS_REQ_LEN);
	payload[0] = uint8_t(req->id >> 8);
	payload[1] = uint8_t(req->id);
	if (int error = peer_send(peer, payload))
		return error;
	if (int error = peer_flush(peer))
		return error;
	return expect_from(peer, req, IPC_MSG_TYPE_PFEMAN, reply);
}

int
pfe_msg_re_pfestats(pfe_peer *re_peer, pfestat_req *req, mbuf *m)
{
	if (m == nullptr || !(m->flags & M_PKTHDR) || m_pkthdr(m).len < 34) {
		kern_log(LOG_ERR, "%s: req id %d type %d subtype %d: no rtsock mbuf\n",
		    "pfe_msg_re_pfestats", int(req->id), int(req->type), int(req->subtype));
		return EINVAL;
	}
	uint32_t len = uint32_t(m_pkthdr(m).len);
	if (!pfe_ipc_sz_ok_to_send(len))
		return EMSGSIZE;
	auto *payload = static_cast<uint8_t *>(
	    peer_build_ipc(re_peer, IPC_MSG_TYPE_PFEMAN, PFE_MSG_RE_PFESTATS, len));
	if (payload == nullptr)
		return ENOMEM;
	m_copydata(m, 0, int(len), payload);
	// The request's own fields, in its own byte order: non-blocking and
	// relayed, under the asking request's id.
	uint16_t cflags = 3, relay = req->id;
	memcpy(payload + 30, &cflags, 2);
	memcpy(payload + 32, &relay, 2);
	if (int error = peer_send(re_peer, payload))
		return error;
	if (int error = peer_flush(re_peer))
		return error;
	return expect_from(re_peer, req, 20, 7);
}

int
pfe_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload, uint32_t plen)
{
	if (h->type != IPC_MSG_TYPE_PFEMAN)
		return EOPNOTSUPP;
	switch (h->subtype) {
	case PFE_MSG_PEER_INFO:
		return pfe_msg_peer_info(payload, plen, listener_index(peer));
	case PFE_MSG_STATS_REPLY:
	case PFE_MSG_IPOPT_STATS_REPLY:
	case PFE_MSG_ICMP_STATS_REPLY:
	case PFE_MSG_ICMP6_STATS_REPLY:
		return call_hook(pfe_stats_msg_handler_hook, peer, h, payload, plen);
	case PFE_MSG_RESYNC:
		return call_hook(pfe_resync_msg_handler_hook, peer, h, payload, plen);
	case PFE_MSG_PEER_ACK:
		return call_hook(rts_pfe_ack_handler_hook, peer, h, payload, plen);
	case PFE_MSG_LINK_STATE:
		return link_state(h, payload, plen);
	case PFE_MSG_PEER_RECEIVE_INFO:
		return pfe_msg_peer_receive_info(payload, plen, listener_index(peer));
	default:
		return EOPNOTSUPP;
	}
}

void
pfe_ctrl_init()
{
	pfe_ipc_handler_register(IPC_MSG_TYPE_PFEMAN, pfe_msg_handler);
}

} // namespace kernel
