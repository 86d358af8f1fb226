// Firewall filters to the routing-engine peers (the backup and the
// line-card chassis' engines): the filter message in routing-socket form,
// encoded, as IPC 11/14, the program in chunks that each fit one IPC
// message, resumed across deliveries through the peer's progress cache;
// every message carries its ifstate record as the acknowledgement cookie.

#include "netpfe/cos/pfe_dfw.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "netpfe/cos/pfe_dfw_stats.h"

#include "idl/dfw_idl.h"
#include "ifjournal/ifs_dfw_records.h"
#include "ifjournal/ifs_rtsock_report.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/dfw/dfw_store.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The filter message's fixed part, and its length with n program bytes
// (the routing socket's own rule: the bytes padded to 4).
constexpr uint32_t RTS_DFW_RE_FIXLEN = 60;

uint32_t
rts_dfwmlen_re(uint32_t n)
{
	return RTS_DFW_RE_FIXLEN + ((n + 3) & ~3u);
}

int
client_id(const pfe_peer *peer)
{
	return peer->pfe_ifs_client != nullptr ? int(peer->pfe_ifs_client->id) : -1;
}

// The record's address in the message's cookie word, then the send: 1
// when it went out.
int
send_with_cookie(pfe_peer *peer, rts_ifstate *record, mbuf *msg)
{
	auto *m = reinterpret_cast<dfw_msg *>(rtsm_hdr(msg));
	m->dfw_spare = rts_ifstate_cookie(record);
	return peer_send_idl(peer, IPC_MSG_TYPE_DFW, DFW_PFE_RE_FILTER, msg);
}

} // namespace

int
dfw_re_delete(pfe_peer *peer, rts_ifstate *record)
{
	if (rts_msg_builders == nullptr || rts_msg_builders->dfw_del == nullptr)
		return 0;
	mbuf *msg = nullptr;
	if (rts_msg_builders->dfw_del(record, &msg) != 0 || msg == nullptr) {
		m_freem(msg);
		return 0;
	}
	return send_with_cookie(peer, record, msg);
}

int
dfw_re_update(pfe_peer *peer, int op, void *object, void *handle)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	if (op == IFS_OP_DEL) {
		int sent = dfw_re_delete(peer, record);
		rts_ifstate_log_consumer(client_id(peer), &record->ifs_ident, "%s: op %d sent=%d",
		    "dfw_re_update", op, sent);
		return sent;
	}
	dfw_filter *e = dfw_of_owner(static_cast<rts_ifstate **>(handle));
	if (e == nullptr || (op != IFS_OP_ADD && op != IFS_OP_CHG)) {
		re_ack_at_once(peer, record);
		return 1;
	}
	if (rts_msg_builders == nullptr || rts_msg_builders->dfw_put == nullptr)
		return 0;
	const uint32_t total = dfw_image_size(e->dfw_dph);
	dfwpc *c = dfwpc_get(peer);
	if (c == nullptr)
		return 0;
	// Here the cache's third word keeps what remains to be sent.
	int64_t remaining = total;
	uint32_t offset = 0;
	if (dfwpc_match(c, e->dfw_af, e->dfw_index, e->dfw_gen) && c->offset <= total &&
	    c->next <= total - c->offset) {
		remaining = c->next;
		offset = c->offset;
	} else {
		dfwpc_invalidate(c);
	}
	while (peer_check_socket_writeable(peer) == 0) {
		uint32_t len = rts_dfwmlen_re(uint32_t(remaining)), chunk = uint32_t(remaining);
		if (!pfe_ipc_sz_ok_to_send(len)) {
			len = pfe_ipc_max_size();
			chunk = len - RTS_DFW_RE_FIXLEN;
		}
		mbuf *msg = nullptr;
		if (rts_msg_builders->dfw_put(op, e->dfw_af, e->dfw_index, total, offset, chunk,
		    e->dfw_dph, &msg) != 0 || msg == nullptr) {
			m_freem(msg);
			break;
		}
		if (send_with_cookie(peer, record, msg) == 0)
			break;
		const uint32_t step = len - RTS_DFW_RE_FIXLEN;
		offset += step;
		remaining -= step;
		if (remaining <= 0) {
			dfwpc_invalidate(c);
			rts_ifstate_log_consumer(client_id(peer), &record->ifs_ident,
			    "%s: op %d sent=%d", "dfw_re_update", op, 1);
			return 1;
		}
		dfwpc_write(c, e->dfw_af, e->dfw_index, e->dfw_gen, uint32_t(remaining), offset);
	}
	return 0;
}

} // namespace kernel
