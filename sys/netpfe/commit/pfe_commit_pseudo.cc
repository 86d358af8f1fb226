// Pseudo PFE peers of a replicating backup routing engine: connectionless
// mirrors of the master's engines whose proposal and marker stand where
// the master's do, moved only by the changes the master relays.

#include "netpfe/commit/pfe_commit.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_ifstate.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_proxy.h"
#include "ifjournal/rtsock_commit_ifstate.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t PEER_TYPE_BACKUP_RE = 7;
constexpr uint8_t PFE_CLOSE_HARD_RESTART = 9;

// This routing engine takes its state from a master: it is no master.
bool
is_master()
{
	return !pfe_replicated();
}

// The client's position becomes its marker: everything before it counts
// as seen.
void
rts_set_pfe_peer_nextptr_to_commit_marker(pfe_peer *peer)
{
	// Needs both the client and its marker, and does nothing when either is missing, so the commit
	// pair has to be attached before this is called.
	rts_ifstate_client *c = peer->pfe_ifs_client;
	rts_ifstate *m = peer->pfe_commit_ifstate;
	if (c == nullptr || m == nullptr)
		return;
	// The walk stops in front of the marker, so the marker and the records behind it keep this
	// client's pending operations. With the marker at the queue's head, nothing is cleared.
	for (rts_ifstate *r = rts_ifstate_head; r != nullptr && r != m; r = r->next)
		rts_ifstate_clear_client_ops(r, c);
}

} // namespace

void
rts_ifstate_reset_commit_point_on_slave(pfe_peer *peer)
{
	rts_ifstate *cp = peer->pfe_commit_proposal_ifstate;
	if (rts_ifstate_is_queued(cp))
		rts_commit_record_unqueue(cp);
}

void
rts_ifstate_propose_commit_point_on_slave(pfe_peer *peer)
{
	// At the tail, the proposal stands behind every record queued so far, so a later marker
	// advance covers those records and none queued after them.
	rts_commit_record_requeue(peer->pfe_commit_proposal_ifstate);
}

void
rts_ifstate_commit_point_on_slave(pfe_peer *peer)
{
	rts_ifstate *cp = peer->pfe_commit_proposal_ifstate;
	// The marker moves while the proposal still holds its place in the queue, since that place is
	// its target; unqueuing the proposal first would lose the position.
	rts_commit_marker_advance(peer->pfe_commit_ifstate, cp, peer->pfe_ifs_client);
	if (rts_ifstate_is_queued(cp))
		rts_commit_record_unqueue(cp);
}

int
rts_pseudo_pfe_peer_change(uint32_t type, uint32_t index, uint8_t change_flags, uint32_t seqno)
{
	if (is_master())
		return EINVAL;
	pfe_peer *peer = pfe_peer_lookup(type, index);
	if (peer == nullptr || peer->pfe_commit_proposal_ifstate == nullptr || peer->pfe_issu_peer)
		return EINVAL;
	// The relayed flags come from a routing-socket message: a combination
	// the master never sends is refused rather than trusted.
	uint8_t f = change_flags & (RTS_COMMIT_ADVANCE_MARKER | RTS_COMMIT_PROPOSAL_ENQUEUE |
	    RTS_COMMIT_PROPOSAL_RESET);
	// Bits outside the three are masked off above and cause no refusal. Advance alone, enqueue
	// alone, and enqueue with reset pass; reset alone, advance with enqueue, or no bit at all
	// gives EINVAL before the queue is touched.
	if (f != RTS_COMMIT_ADVANCE_MARKER && f != RTS_COMMIT_PROPOSAL_ENQUEUE &&
	    f != (RTS_COMMIT_PROPOSAL_ENQUEUE | RTS_COMMIT_PROPOSAL_RESET))
		return EINVAL;
	if (f & RTS_COMMIT_PROPOSAL_ENQUEUE) {
		// A reset takes the proposal out before it is queued again. The relayed number is stored
		// on this path only; an advance ignores seqno.
		if (f & RTS_COMMIT_PROPOSAL_RESET)
			rts_ifstate_reset_commit_point_on_slave(peer);
		rts_ifstate_propose_commit_point_on_slave(peer);
		pfe_peer_update_cp_seq_on_slave(peer, seqno);
	} else {
		// The marker moves first, so the sweep and the prod that follow run with the peer's new
		// position in place.
		rts_ifstate_commit_point_on_slave(peer);
		peer_slave_sweep(peer);
		peer_prod(peer, 0);
	}
	if (rts_ifstate_trace_enabled)
		kern_log(LOG_INFO, "%s: type = %d, idx = %d, flags = %x\n", "rts_pseudo_pfe_peer_change",
		    int(type), int(index), unsigned(change_flags));
	return 0;
}

int
rts_pseudo_pfe_peer_attach(uint32_t type, uint32_t index, uint32_t tnp_addr, uint32_t slot,
    uint32_t pclass, const pfe_peer_rcv_info *rcv_info, uint32_t boot_time, uint32_t seqno,
    uint8_t change_flags, uint8_t family)
{
	if (is_master() || !pfe_replicated())
		return EINVAL;
	// An existing peer is taken over only when it is closed and has no proposal left; otherwise a
	// repeated attach fails and leaves the present pair alone.
	if (pfe_peer *old = pfe_peer_lookup(uint16_t(type), uint16_t(index)))
		if (old->pfe_mgmt_state != PFE_STATE_CLOSED ||
		    old->pfe_commit_proposal_ifstate != nullptr)
			return EINVAL;
	(void)peer_alloc_slave(type, index, tnp_addr, slot, pclass, rcv_info, boot_time, family);
	// The allocation's own result is dropped; this lookup decides whether the attach can go on.
	pfe_peer *peer = pfe_peer_lookup(uint16_t(type), uint16_t(index));
	if (peer == nullptr) {
		kern_log(LOG_ERR, "rts_commit_proposal_attach: peer not found, type %d idx %d\n",
		    int(type), int(index));
		return EINVAL;
	}
	if (peer->pfe_commit_proposal_ifstate == nullptr)
		rts_commit_proposal_attach(peer, seqno);
	pfe_peer_update_cp_seq_on_slave(peer, seqno);
	// This has to follow the attachment of the pair, which supplies the marker it reads.
	rts_set_pfe_peer_nextptr_to_commit_marker(peer);
	// A failed advance is only logged: the peer stays attached and the caller still gets 0.
	if (change_flags & RTS_COMMIT_ADVANCE_MARKER) {
		if (int error = rts_pseudo_pfe_peer_change(type, index, change_flags, seqno))
			kern_log(LOG_ERR,
			    "%s: Advance marker failed for pseudo peer_type=%d index=%d, err=%d\n",
			    "rts_pseudo_pfe_peer_attach", int(type), int(index), error);
	}
	return 0;
}

int
rts_pseudo_pfe_peer_detach(uint32_t type, uint32_t index)
{
	if (is_master() && !pfe_replicated())
		return EINVAL;
	pfe_peer *peer = pfe_peer_lookup(type, index);
	// An unknown peer, like one already closed below, counts as detached, so repeating the call
	// does no harm.
	if (peer == nullptr)
		return 0;
	if (peer->pfe_issu_peer)
		return EINVAL;
	if (peer->pfe_mgmt_state == PFE_STATE_CLOSED)
		return 0;
	if (is_master() || peer->pfe_type == PEER_TYPE_BACKUP_RE) {
		peer->pfe_close_reason = PFE_CLOSE_HARD_RESTART;
		pfe_peer_mark_close(peer);
	} else {
		peer->pfe_close_reason = PFE_CLOSE_PSEUDO;
		pfe_peer_close(peer);
	}
	return 0;
}

int
rts_pseudo_pfe_peer_detach_all()
{
	if (is_master() && !pfe_replicated())
		return EINVAL;
	// Single results are dropped, so a peer that refuses, such as one with pfe_issu_peer set,
	// neither stops the loop nor changes the returned 0.
	for (pfe_peer *p : pfe_listeners)
		if (p != nullptr)
			(void)rts_pseudo_pfe_peer_detach(p->pfe_type, p->pfe_index);
	return 0;
}

} // namespace kernel
