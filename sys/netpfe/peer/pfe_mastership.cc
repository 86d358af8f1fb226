// What a change of this routing engine's mastership asks of the peers,
// and the next-hop share of a chassis switchover, handed to the board's
// mastership code at start-up.

#include "net/rnh/rnh.h"
#include "net/rnh/rnh_mnh.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "sys/kernel.h"
#include "vlx/vlx_mastership.h"

namespace kernel {

void
cleanup_peers(uint8_t keep)
{
	if (keep == 0) {
		pfe_peer_mark_close_all();
		return;
	}
	for (pfe_peer *peer : pfe_listeners) {
		if (peer == nullptr)
			continue;
		if (peer->pfe_issu_peer) {
			peer_socket_close(peer);
			peer->pfe_issu_peer = 0;
		}
		if (peer->pfe_mgmt_state == PFE_STATE_VALID)
			pfe_peer_reconnect_timeout(peer);
	}
}

namespace {

void
switchover_nh_cleanup()
{
	rnh_noref_cleanup();
	mnh_handle_in_flight();
}

void
pfe_mastership_hooks(void *)
{
	mastership_cleanup_peers = cleanup_peers;
	chassis_switchover_nh_cleanup = switchover_nh_cleanup;
}

} // namespace

// Before mastership can first change (its start-up is at the end of this
// subsystem).
SYSINIT(pfe_mastership_hooks, SI_SUB_CONFIGURE, SI_ORDER_FIRST, pfe_mastership_hooks, nullptr);

} // namespace kernel
