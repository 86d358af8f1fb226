// Slot 27 of the update vectors: a peer's proxy reaching the peer's own
// commit proposal asks the peer to acknowledge it; the routing engine's
// proxy reaching an acknowledged proposal of another peer lets it leave
// the queue.

#include "netpfe/pfe_commit.h"
#include "netpfe/pfe_ctrl.h"
#include "netpfe/pfe_peer.h"
#include "netrtsock/rtsock_commit_ifstate.h"

namespace kernel {

int
commit_proposal_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (op == IFS_OP_DEL || record != peer->pfe_commit_proposal_ifstate)
		return 1;	// another peer's proposal, or a pair going away
	rts_commit_ifs *cp = rts_commit_of(record);
	return pfe_msg_peer_ack(peer, uint32_t(uintptr_t(cp)), cp->seqno, cp->flags) == 0 ? 1 : 0;
}

int
commit_proposal_re_update(pfe_peer *, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (op == IFS_OP_DEL)
		return 1;
	rts_commit_ifs *cp = rts_commit_of(record);
	if (cp->slave_ack || !(cp->flags & RTS_CP_ACKED))
		return 1;
	pfe_peer *owner = pfe_peer_lookup(cp->peer_type, cp->peer_index);
	if (owner == nullptr || owner->pfe_commit_proposal_ifstate != record)
		return 1;
	cp->flags &= uint8_t(~RTS_CP_ACKED);
	rts_commit_record_unqueue(record);
	rts_install_periodic_ack_timer(owner);
	return 1;
}

} // namespace kernel
