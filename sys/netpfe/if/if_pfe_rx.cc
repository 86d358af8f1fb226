// Received streams: every inner message is copied into the one receive
// buffer only after its length has been checked against the limit and
// against what the stream and the chain still hold, so nothing past a bad
// header is ever read.

#include "netpfe/if/if_pfe_rx.h"

#include "net/rts_log_limit.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

alignas(8) uint8_t if_pfe_msg[IF_PFE_MSG_BUF];
if_pfe_rx_stats_t if_pfe_rx_stats;
rts_log_limit if_pfe_rx_log_limit;

namespace {

void
hdr_ntoh(const uint8_t *raw, ipc_msg_hdr *h)
{
	h->type = be16_get(raw);
	h->subtype = be16_get(raw + 2);
	h->length = be16_get(raw + 4);
	h->marker = raw[6];
	h->error = raw[7];
}

// The types a PIC peer may send.
bool
pic_may_send(uint32_t type)
{
	switch (type) {
	case 3: case 10: case 15: case 19: case 21: case 24: case 25: case 28: case 30:
		return true;
	default:
		return false;
	}
}

} // namespace

int
if_pfe_pic_check_msg_types(const pfe_peer *peer, const ipc_msg_hdr *msg)
{
	if (peer == nullptr || msg == nullptr)
		return 0;
	if (peer->pfe_class != PFE_PEER_CLASS_PIC || pic_may_send(msg->type))
		return 1;
	if_pfe_rx_stats.pic_refused_types++;
	if (rts_log_allowed(&if_pfe_rx_log_limit))
		kern_log(LOG_ERR, "if_pfe_msg_handler error: Received msg type %d from PIC %d\n",
		    int(msg->type), int(peer->pfe_index));
	return 0;
}

int
if_pfe_msg_dispatch(pfe_peer *peer, uint32_t listener_index, ipc_msg_hdr *msg)
{
	if (!if_pfe_pic_check_msg_types(peer, msg))
		return 0;
	pfe_ipc_stats_rx_increment(peer, msg->type, msg->subtype);
	if (msg->type == IPC_MSG_TYPE_IFM) {
		if (msg->error != 0) {
			if_pfe_msg_if_error(msg);
			return 0;
		}
		return if_pfe_msg_if_reply(msg, listener_index);
	}
	pfe_ipc_handler_t fn = pfe_ipc_handler_get(msg->type);
	if (fn == nullptr) {
		if_pfe_rx_stats.unknown_types++;
		if (rts_log_allowed(&if_pfe_rx_log_limit))
			kern_log(LOG_ERR, "%s: recvd unknown message %d\n", "if_pfe_msg_handler",
			    int(msg->type));
		return EINVAL;
	}
	int error = fn(peer, msg, reinterpret_cast<const uint8_t *>(msg + 1), msg->length);
	if (error == EOPNOTSUPP) {
		// A subtype the family does not serve is dropped, not the stream.
		if_pfe_rx_stats.unknown_subtypes++;
		if (rts_log_allowed(&if_pfe_rx_log_limit))
			kern_log(LOG_INFO, "%s: type %d subtype %d not served, dropped\n",
			    "if_pfe_msg_handler", int(msg->type), int(msg->subtype));
		return 0;
	}
	return error;
}

int
if_pfe_msg_handler(mbuf *m, uint32_t listener_index)
{
	if (m == nullptr) {
		kern_log(LOG_DEBUG, "if_pfe_msg_handler: header == NULL\n");
		return EINVAL;
	}
	pfe_peer *peer = pfe_listener_index_to_peer(listener_index);
	if_pfe_rx_stats.streams++;
	if (peer == nullptr) {
		// The peer left while its data waited.
		m_freem(m);
		return EINVAL;
	}
	int total = m_pkthdr(m).len;
	if (total < int(sizeof(ipc_msg_hdr))) {
		// Too short to hold the outer header: nothing to pull up.
		m_freem(m);
		if_pfe_rx_stats.bad_streams++;
		return EINVAL;
	}
	if (m->len < int(sizeof(ipc_msg_hdr)) && (m = m_pullup(m, sizeof(ipc_msg_hdr))) == nullptr) {
		if_pfe_rx_stats.bad_streams++;
		return ENOBUFS;
	}
	ipc_msg_hdr outer;
	hdr_ntoh(mtod<const uint8_t *>(m), &outer);
	if (outer.type != IPC_MSG_TYPE_HEADER) {
		if_pfe_rx_stats.bad_headers++;
		if (rts_log_allowed(&if_pfe_rx_log_limit))
			kern_log(LOG_DEBUG, "if_pfe_msg_handler: header.type != "
			    "IPC_MSG_TYPE_HEADER\n");
		m_freem(m);
		return 0;
	}
	int remaining = outer.length;
	int off = sizeof(ipc_msg_hdr);
	int result = 0;
	bool bad = false;
	while (remaining > 0 && result == 0) {
		uint8_t raw[sizeof(ipc_msg_hdr)];
		if (m_copydata_nopanic(m, off, sizeof(raw), raw) != 0) {
			result = EINVAL;
			bad = true;
			break;
		}
		auto *msg = reinterpret_cast<ipc_msg_hdr *>(if_pfe_msg);
		hdr_ntoh(raw, msg);
		off += sizeof(raw);
		if (msg->length > IF_PFE_MSG_MAX) {
			result = E2BIG;
			bad = true;
			break;
		}
		remaining -= int(msg->length) + int(sizeof(ipc_msg_hdr));
		if (remaining < 0 ||
		    m_copydata_nopanic(m, off, msg->length, if_pfe_msg + sizeof(ipc_msg_hdr)) != 0) {
			result = EINVAL;
			bad = true;
			break;
		}
		off += msg->length;
		result = if_pfe_msg_dispatch(peer, listener_index, msg);
	}
	if (bad) {
		if_pfe_rx_stats.bad_streams++;
		if (rts_log_allowed(&if_pfe_rx_log_limit))
			kern_log(LOG_INFO, "%s: malformed stream from listener %u, error %d\n",
			    "if_pfe_msg_handler", unsigned(listener_index), result);
	}
	m_freem(m);
	return result;
}

} // namespace kernel
