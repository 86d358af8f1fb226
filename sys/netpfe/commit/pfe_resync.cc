// A peer's request for a resynchronisation (control subtype 9): the peer
// passes to Resync, its proxy walks the whole queue to it, and the resync
// acknowledgement follows once the queue is drained.

#include "netpfe/commit/pfe_commit_relay.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int
pfe_resync_msg_handler(pfe_peer *sender, const ipc_msg_hdr *, const uint8_t *payload,
    uint32_t plen)
{
	if (payload == nullptr || plen < 8)
		return EINVAL;
	uint32_t type = be32_get(payload), index = be32_get(payload + 4);
	pfe_peer *peer = pfe_peer_lookup(type & 0xffff, index & 0xffff);
	if (peer == nullptr) {
		kern_log(LOG_ERR, "PFE: Resync for peer, invalid type(%d) or index(%d)\n", int(type),
		    int(index));
		return ENOENT;
	}
	// A peer asks for its own resync only: another's state is not the
	// sender's to change.
	if (peer != sender) {
		kern_log(LOG_ERR, "PFE: Resync for peer (type %u, index %u) from another peer\n",
		    type, index);
		return EPERM;
	}
	if (peer->pfe_listener_slot == nullptr) {
		kern_log(LOG_ERR, "PFE: Resync for peer (type %u, index %u) with no listener\n", type,
		    index);
		return ENOENT;
	}
	if (!peertype_is_capab(type & 0xff, PEERTYPE_CAPAB_RESYNC))
		return 0;
	pfe_peer_clear_timeout(peer);
	pfe_peer_set_state(peer, PFE_STATE_RESYNC);
	// Another routing engine learns which versions this one speaks before
	// it takes state, except inside an in-service upgrade.
	bool upgrading = sysctl_issu_state >= 4 && sysctl_issu_state <= 11;
	if (peer->pfe_class == PFE_PEER_CLASS_RE && !upgrading) {
		(void)re_msg_rts_version_info(peer);
		(void)re_msg_ipc_version_info(peer);
	}
	return 0;
}

pfe_ctrl_rx_t pfe_resync_msg_handler_hook = pfe_resync_msg_handler;

} // namespace kernel
