// The least proxy thread and ifstate registration: the proxy takes each
// record the peer sends, hands it to the IPC dispatch (so the
// peer-information message reaches the life cycle) and otherwise drops
// it, honours close requests, and ends when its record leaves its slot.
// Registration with the ifstate queue does nothing yet.

#include "netpfe/pfe_ipc.h"
#include "netpfe/pfe_peer.h"
#include "netpfe/pfe_peer_life.h"
#include "netpfe/pfe_proxy.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

int
peer_ifstate_register(pfe_peer *)
{
	return 0;
}

namespace {

// Takes the first record of the receive buffer; false when there is none.
bool
take_record(socket *so, uint8_t *buf, uint32_t cap, uint32_t *len)
{
	SOCKBUF_LOCK(&so->so_rcv);
	mbuf *rec = so->so_rcv.sb_mb;
	if (rec == nullptr) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		return false;
	}
	uint32_t n = 0;
	for (mbuf *m = rec; m != nullptr; m = m->next)
		n += uint32_t(m->len);
	uint32_t take = n < cap ? n : cap;
	m_copydata(rec, 0, int(take), buf);
	sbdrop_locked(&so->so_rcv, int(n));
	SOCKBUF_UNLOCK(&so->so_rcv);
	*len = take;
	return true;
}

} // namespace

void
peer_proxy(void *arg)
{
	auto *peer = static_cast<pfe_peer *>(arg);
	static uint8_t unit[16384];
	for (;;) {
		if (peer->pfe_listener_slot == nullptr) {
			pfe_peer_free(peer);
			kthread_exit(0);
		}
		if (peer->pfe_mark_flags & PFE_MARK_CLOSE) {
			pfe_peer_close(peer);
			continue;
		}
		if (peer->pfe_mark_flags & PFE_MARK_SOCKET_CLOSE) {
			peer->pfe_mark_flags &= uint8_t(~PFE_MARK_SOCKET_CLOSE);
			peer_socket_close(peer);
			pfe_peer_reconnect_timeout(peer);
			continue;
		}
		socket *so = peer->pfe_so;
		if (so != nullptr) {
			uint32_t len = 0;
			if (take_record(so, unit, sizeof(unit), &len)) {
				(void)pfe_ipc_dispatch_unit(peer, unit, len);
				continue;
			}
			if (so->so_error != 0 || (so->so_rcv.sb_state & SBS_CANTRCVMORE)) {
				peer->pfe_close_reason = PFE_CLOSE_SOCKET_ERROR;
				pfe_peer_close(peer);
				continue;
			}
		}
		(void)tsleep(peer, PSOCK, "proxy_work", hz);
	}
}

} // namespace kernel
