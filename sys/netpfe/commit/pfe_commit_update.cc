// Slot 27 of the engines' update vector: a peer's proxy reaching the
// peer's own commit proposal asks the peer to acknowledge it, and arms the
// time-out after which it asks again. The routing
// engines' slot relays proposals to the backup (pfe_commit_relay.cc).

#include "netpfe/commit/pfe_commit.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_peer.h"
#include "ifjournal/rtsock_commit_ifstate.h"

namespace kernel {

int
commit_proposal_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (op == IFS_OP_DEL || record != peer->pfe_commit_proposal_ifstate)
		return 1;	// another peer's proposal, or a pair going away
	rts_commit_ifs *cp = rts_commit_of(record);
	if (pfe_msg_peer_ack(peer, rts_ifstate_cookie(record), cp->seqno, cp->flags) != 0)
		return 0;
	// Should the answer be lost, the engine is asked again.
	rts_commit_arm_ack_timeout(peer);
	return 1;
}

} // namespace kernel
