// A peer's commit proposals and markers: attaching and detaching the pairs,
// the engines' acknowledgements, the re-proposal timer and the renumbering
// of a reconnecting peer's proposal.

#include "netpfe/pfe_commit.h"
#include "netpfe/pfe_commit_relay.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "netpfe/pfe_ctrl.h"
#include "netpfe/pfe_ipc.h"
#include "netpfe/pfe_peer.h"
#include "netpfe/pfe_peer_ifstate.h"
#include "netpfe/pfe_peer_life.h"
#include "netpfe/pfe_proxy.h"
#include "ifjournal/rtsock_ifstate_slave_ack.h"
#include "ifjournal/rtsock_commit_ifstate.h"
#include "sys/errno.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Keeps, for each peer, a commit marker and a commit proposal in the ifstate queue, plus a second
// such pair for the backup's acknowledgements. A proposal goes out with a sequence number and
// comes back as a cookie, the low 32 bits of its address; a matching acknowledgement advances the
// marker and takes the proposal off the queue, at once or, while a backup exists, in a later
// cleanup. The periodic timer then puts the proposal back under a new number. The peer layer
// reaches this code through hooks set by pfe_commit_init.
constexpr uint32_t PEER_TYPE_BACKUP_RE = 7;

// Null means that the peer has no proposal attached; callers use this as their test before
// touching sequence numbers or flags.
rts_commit_ifs *
cp_of(const pfe_peer *peer)
{
	return peer->pfe_commit_proposal_ifstate != nullptr ?
	    rts_commit_of(peer->pfe_commit_proposal_ifstate) : nullptr;
}

void
periodic_ack_timeout(void *arg)
{
	auto *peer = static_cast<pfe_peer *>(arg);
	rts_commit_ifs *cp = cp_of(peer);
	if (cp == nullptr)
		return;
	// An idle peer is not asked again; a dump keeps the queue still.
	if (rts_ifs_dump_in_progress || rts_ifstate_is_queued(&cp->ifs) ||
	    !rts_commit_client_has_pending(peer->pfe_commit_ifstate, peer->pfe_ifs_client)) {
		// The callout fires once per setting, so it must be set again here or the peer would not
		// be asked again.
		rts_install_periodic_ack_timer(peer);
		return;
	}
	// The timer is left unset on this path; it starts again once the proposal has been
	// acknowledged and taken off the queue.
	rts_commit_proposal_reinsert(peer, 0);
}

bool
acks_expected(const pfe_peer *peer)
{
	// Replication alone is enough. Otherwise the platform must require acknowledgements and the
	// peer must be able to give them or be of type 7.
	return ((peer->pfe_ack_capable || peer->pfe_type == PEER_TYPE_BACKUP_RE) &&
		   pfe_platform_ack_required) ||
	    pfe_replicated();
}

} // namespace

uint32_t
pfe_peer_get_cp_seqno(const pfe_peer *peer)
{
	rts_commit_ifs *cp = cp_of(peer);
	// Zero is also the answer when no proposal is attached.
	return cp != nullptr ? cp->seqno : 0;
}

uint32_t
pfe_peer_get_cm_seqno(const pfe_peer *peer)
{
	return peer->pfe_commit_ifstate != nullptr ? rts_commit_of(peer->pfe_commit_ifstate)->seqno :
						     0;
}

void
pfe_peer_update_cm_seqno(rts_ifstate *marker, rts_ifstate *proposal)
{
	// The marker takes the proposal's number, not the one the peer sent in its acknowledgement.
	rts_commit_of(marker)->seqno = rts_commit_of(proposal)->seqno;
	kern_log(LOG_DEBUG, "%s: New CM seq 0x%x\n", "pfe_peer_update_cm_seqno",
	    rts_commit_of(marker)->seqno);
}

void
pfe_peer_update_cp_seq_on_slave(pfe_peer *peer, uint32_t seqno)
{
	if (rts_commit_ifs *cp = cp_of(peer))
		cp->seqno = seqno;
	// The high 16 bits are kept on the peer even when it has no proposal: 0x00030007 stores 3.
	peer->pfe_cp_seq = uint16_t(seqno >> 16);
}

// ----- the queue records of a peer's two pairs

void
rts_commit_ifstate_attach(pfe_peer *peer, uint32_t seqno)
{
	// The last argument is 0 for the peer's ordinary pair and 1 for the slave acknowledgement
	// pair; otherwise the attach calls differ only in the field and record type.
	rts_commit_record_attach(&peer->pfe_commit_ifstate, IFS_TYPE_COMMIT, peer->pfe_type,
	    peer->pfe_index, seqno, 0);
}

void
rts_commit_proposal_ifstate_attach(pfe_peer *peer, uint32_t seqno)
{
	rts_commit_record_attach(&peer->pfe_commit_proposal_ifstate, IFS_TYPE_COMMIT_PROPOSAL,
	    peer->pfe_type, peer->pfe_index, seqno, 0);
}

void
rts_commit_ifstate_detach(pfe_peer *peer)
{
	rts_commit_record_detach(&peer->pfe_commit_ifstate);
}

void
rts_commit_proposal_ifstate_detach(pfe_peer *peer)
{
	rts_commit_record_detach(&peer->pfe_commit_proposal_ifstate);
}

void
rts_slave_ack_ifstate_attach(pfe_peer *peer, uint32_t seqno)
{
	rts_commit_record_attach(&peer->pfe_slave_ack_commit_ifstate, IFS_TYPE_COMMIT,
	    peer->pfe_type, peer->pfe_index, seqno, 1);
}

void
rts_slave_ack_proposal_ifstate_attach(pfe_peer *peer, uint32_t seqno)
{
	rts_commit_record_attach(&peer->pfe_slave_ack_proposal_ifstate, IFS_TYPE_COMMIT_PROPOSAL,
	    peer->pfe_type, peer->pfe_index, seqno, 1);
}

void
rts_slave_ack_commit_ifstate_detach(pfe_peer *peer)
{
	rts_commit_record_detach(&peer->pfe_slave_ack_commit_ifstate);
}

void
rts_slave_ack_proposal_ifstate_detach(pfe_peer *peer)
{
	rts_commit_record_detach(&peer->pfe_slave_ack_proposal_ifstate);
}

// ----- pairs

void
rts_commit_proposal_attach(pfe_peer *peer, uint32_t seqno)
{
	// Marker and proposal start from the same number.
	rts_commit_ifstate_attach(peer, seqno);
	rts_commit_proposal_ifstate_attach(peer, seqno);
	if (rts_ifs_client_ack_enabled && peer->pfe_ifs_client != nullptr && acks_expected(peer))
		rts_ifstate_client_update_flags(peer->pfe_ifs_client, IFCL_FLAG_ACK, 0);
	if (rts_ifstate_trace_enabled)
		kern_log(LOG_INFO, "+++ rts_commit_proposal_attach, type = %d, idx = %d: seqno 0x%x\n",
		    int(peer->pfe_type), int(peer->pfe_index), seqno);
}

void
rts_commit_proposal_detach(pfe_peer *peer)
{
	// The timer is stopped before the proposal goes, because its callback works on that proposal
	// through the peer.
	callout_stop(&peer->pfe_periodic_ack_timo);
	rts_commit_ifstate_detach(peer);
	rts_commit_proposal_ifstate_detach(peer);
	// The flag is cleared without asking acks_expected again, so it also goes when the settings
	// that led to it have changed since the attach.
	if (rts_ifs_client_ack_enabled && peer->pfe_ifs_client != nullptr)
		rts_ifstate_client_update_flags(peer->pfe_ifs_client, 0, IFCL_FLAG_ACK);
	if (rts_ifstate_trace_enabled)
		kern_log(LOG_INFO, "+++ rts_commit_proposal_detach, type = %d, idx = %d\n",
		    int(peer->pfe_type), int(peer->pfe_index));
}

void
rts_slave_ack_proposal_attach(pfe_peer *peer, uint32_t seqno)
{
	rts_slave_ack_ifstate_attach(peer, seqno);
	rts_slave_ack_proposal_ifstate_attach(peer, seqno);
	if (rts_ifstate_trace_enabled)
		kern_log(LOG_INFO,
		    "+++ rts_slave_ack_proposal_attach, type = %d, idx = %d: seqno 0x%x\n",
		    int(peer->pfe_type), int(peer->pfe_index), seqno);
}

void
rts_slave_ack_proposal_detach(pfe_peer *peer)
{
	// Unlike rts_commit_proposal_detach, this leaves the periodic timer and the client's
	// acknowledgement flag alone, as they belong to the ordinary pair.
	rts_slave_ack_commit_ifstate_detach(peer);
	rts_slave_ack_proposal_ifstate_detach(peer);
	if (rts_ifstate_trace_enabled)
		kern_log(LOG_INFO, "+++ rts_slave_ack_proposal_detach, type = %d, idx = %d\n",
		    int(peer->pfe_type), int(peer->pfe_index));
}

// Setting a callout that is already pending replaces it, so repeated calls push the next run back
// and do not add a second one.
void
rts_install_periodic_ack_timer(pfe_peer *peer)
{
	(void)callout_reset(&peer->pfe_periodic_ack_timo, pfe_commit_interval_ticks(peer, hz),
	    periodic_ack_timeout, peer);
}

void
rts_commit_proposal_reinsert(pfe_peer *peer, int)
{
	rts_commit_ifs *cp = cp_of(peer);
	if (cp == nullptr)
		return;
	if (rts_ifstate_is_queued(&cp->ifs)) {
		// A proposal still in the queue keeps its number, which the peer may yet acknowledge; the
		// request is only noted in the flags.
		cp->flags |= RTS_CP_REPROPOSE_QUEUED;
		return;
	}
	cp->seqno = pfe_peer_get_next_cp_seqno(peer, 0, cp->seqno);
	cp->flags = uint8_t((cp->flags & ~RTS_CP_REPROPOSE_QUEUED) | RTS_CP_REPROPOSED);
	rts_commit_record_requeue(&cp->ifs);
}

// Gives the proposal a new number whether or not it is queued, and restarts the full timer
// interval.
void
rts_commit_proposal_update_reconnect_seqno(pfe_peer *peer)
{
	rts_commit_ifs *cp = cp_of(peer);
	if (cp == nullptr)
		return;
	cp->seqno = pfe_peer_get_next_cp_seqno(peer, 0, cp->seqno);
	rts_install_periodic_ack_timer(peer);
	// Only a re-proposed record that is still queued and not yet acknowledged is announced again,
	// and only while a backup exists.
	if (slave_peer_exists() && rts_ifstate_is_queued(&cp->ifs) &&
	    !(cp->flags & RTS_CP_ACKED) && (cp->flags & RTS_CP_REPROPOSED)) {
		cp->flags |= RTS_CP_RENUMBERED;
		// The seen mark is cleared before the change is posted, so that the record counts as
		// unseen by the backup under its new number.
		cp->ifs.ifs_ident.flags &= uint8_t(~RTS_IFS_FLAG_SLAVE_SEEN);
		rts_ifstate_chg(&cp->ifs, nullptr, 0);
	}
}

int
rts_handle_periodic_pfe_ack(pfe_peer *peer, uint32_t cookie, uint32_t seqno)
{
	rts_commit_ifs *cp = cp_of(peer);
	// Four cases count as stale: no proposal, a cookie for another record, a proposal no longer
	// queued, and a repeat after RTS_CP_ACKED was set. They are logged and change nothing.
	if (cp == nullptr || cookie != uint32_t(uintptr_t(cp)) || !rts_ifstate_is_queued(&cp->ifs) ||
	    (cp->flags & RTS_CP_ACKED)) {
		kern_log(LOG_INFO, "%s: stale ack from peer type %d index %d cookie 0x%x\n",
		    "rts_handle_periodic_pfe_ack", int(peer->pfe_type), int(peer->pfe_index), cookie);
		return 0;
	}
	// A differing number is counted but does not reject the acknowledgement: with 0x10005 received
	// and 0x10006 proposed, the marker still advances and takes 0x10006.
	if (seqno != cp->seqno) {
		peer->pfe_periodic_ack_count++;
		if (rts_ifstate_trace_enabled)
			kern_log(LOG_DEBUG, "%s: seq 0x%x, proposal 0x%x\n",
			    "rts_handle_periodic_pfe_ack", seqno, cp->seqno);
	}
	rts_commit_marker_advance(peer->pfe_commit_ifstate, &cp->ifs, peer->pfe_ifs_client);
	pfe_peer_update_cm_seqno(peer->pfe_commit_ifstate, &cp->ifs);
	// The backup learns of the acknowledgement from the proposal itself.
	if (slave_peer_exists() && peer != get_slave_peer()) {
		// For an engine's acknowledgement while a backup exists, the proposal stays queued and the
		// timer unset; rts_commit_proposal_cleanup finishes both steps later. The flag also makes
		// a second acknowledgement stale.
		cp->flags |= RTS_CP_ACKED;
		return 0;
	}
	rts_commit_record_unqueue(&cp->ifs);
	rts_install_periodic_ack_timer(peer);
	return 0;
}

int
rts_pfe_ack_handler(pfe_peer *peer, const ipc_msg_hdr *, const uint8_t *payload, uint32_t plen)
{
	if (peer == nullptr || plen < 12)
		return 0;
	// The payload is three big-endian words, 12 bytes in all; shorter ones are dropped above. The
	// flags are only traced.
	uint32_t cookie = be32_get(payload), flags = be32_get(payload + 4),
	    seqno = be32_get(payload + 8);
	if (rts_ifstate_trace_enabled)
		kern_log(LOG_INFO,
		    "PFE_MSG_PEER_ACK from peer type %d index %d cookie 0x%x flags %d, seq 0x%x\n",
		    int(peer->pfe_type), int(peer->pfe_index), cookie, int(flags), seqno);
	return rts_handle_periodic_pfe_ack(peer, cookie, seqno);
}

int
rts_slave_ack_handler(pfe_peer *peer, const uint8_t *payload, uint32_t plen)
{
	// Only the current backup may acknowledge here, with at least two words: the cookie and the
	// flags.
	if (peer == nullptr || peer != get_slave_peer() || plen < 8)
		return EINVAL;
	uint32_t cookie, flags;
	// Both words are copied in host byte order, unlike the big-endian engine acknowledgement;
	// memcpy also puts no alignment demand on the payload.
	memcpy(&cookie, payload, 4);
	memcpy(&flags, payload + 4, 4);
	bool compressed = flags & 0x1;
	// An acknowledgement of the other mode is counted by the caller and
	// changes nothing.
	if (compressed != slave_peer_compressed_ack())
		return 0;
	if (!compressed) {
		// Per-record mode: the pointer passes the acknowledged record.
		auto *r = reinterpret_cast<rts_ifstate *>(uintptr_t(cookie));
		// The pointer moves only if the cookie names the record it stands on; an acknowledgement
		// for another record is ignored.
		if (rts_slave_ack_ptr == r)
			rts_advance_slave_ack_ptr(r);
		return 0;
	}
	// Bit 1 chooses the pair in compressed mode: flags 3 acknowledge the backup's ordinary
	// proposal, flags 1 its slave acknowledgement proposal.
	bool normal = flags & 0x2;
	rts_ifstate *cp = normal ? peer->pfe_commit_proposal_ifstate :
				   peer->pfe_slave_ack_proposal_ifstate;
	rts_ifstate *cm = normal ? peer->pfe_commit_ifstate : peer->pfe_slave_ack_commit_ifstate;
	if (cp == nullptr || cm == nullptr || cookie != uint32_t(uintptr_t(cp)) ||
	    !rts_ifstate_is_queued(cp))
		return 0;
	// The marker is advanced while the proposal is still in the queue, the same order as for an
	// engine's acknowledgement.
	rts_commit_marker_advance(cm, cp, peer->pfe_ifs_client);
	rts_commit_record_unqueue(cp);
	return 0;
}

// Completes an acknowledgement that rts_handle_periodic_pfe_ack left waiting for the backup. A
// proposal not yet acknowledged loses only its renumbered flag and stays as it is.
void
rts_commit_proposal_cleanup(pfe_peer *peer)
{
	rts_commit_ifs *cp = cp_of(peer);
	if (cp == nullptr)
		return;
	cp->flags &= uint8_t(~RTS_CP_RENUMBERED);
	if (cp->flags & RTS_CP_ACKED) {
		cp->flags &= uint8_t(~RTS_CP_ACKED);
		if (rts_ifstate_is_queued(&cp->ifs))
			rts_commit_record_unqueue(&cp->ifs);
		// The acknowledgement handler returned before setting the timer, so without this the peer
		// would get no further periodic proposal.
		rts_install_periodic_ack_timer(peer);
	}
}

// Releases everything that waits on the backup. Its own pairs go first, while get_slave_peer can
// still find it; then the backup is forgotten, and only after that are the other peers' proposals
// settled.
void
rts_cleanup_slave()
{
	if (pfe_peer *s = get_slave_peer()) {
		if (s->pfe_slave_ack_proposal_ifstate != nullptr) {
			// The client's acknowledgement state is cleared through the marker, so this must come
			// before the detach that gives the marker up.
			rts_ifstate_clear_client_ack(s->pfe_ifs_client, s->pfe_slave_ack_commit_ifstate);
			rts_slave_ack_proposal_detach(s);
		}
		if (s->pfe_commit_proposal_ifstate != nullptr) {
			rts_ifstate_clear_client_ack(s->pfe_ifs_client, s->pfe_commit_ifstate);
			rts_commit_proposal_detach(s);
		}
	}
	clear_slave_peer();
	rts_clear_slave_has_seen();
	// In a multi-chassis system the pairs stay and stop waiting for the
	// backup; otherwise they existed for it alone and go.
	for (pfe_peer *p : pfe_listeners) {
		if (p == nullptr || p->pfe_commit_proposal_ifstate == nullptr)
			continue;
		if (pfe_multi_chassis > 0) {
			rts_commit_proposal_cleanup(p);
		} else {
			rts_ifstate_clear_client_ack(p->pfe_ifs_client, p->pfe_commit_ifstate);
			rts_commit_proposal_detach(p);
		}
	}
	peer_prod_all();
}

namespace {

void
hook_attach(pfe_peer *peer, uint32_t seq)
{
	rts_commit_proposal_attach(peer, seq);
}

void
hook_slave_attach(pfe_peer *peer, int)
{
	// The slave pair starts from a fresh number: the second argument is 1 and there is no previous
	// number, whereas re-proposals pass 0 and continue from the current one. The hook's int
	// argument is ignored.
	rts_slave_ack_proposal_attach(peer, pfe_peer_get_next_cp_seqno(peer, 1, 0));
}

uint32_t
hook_next(pfe_peer *peer, int new_epoch, int previous)
{
	// The hook's int values are narrowed to the types of the call, so new_epoch must fit in 8
	// bits: 256 would arrive as 0.
	return pfe_peer_get_next_cp_seqno(peer, uint8_t(new_epoch), uint32_t(previous));
}

void
hook_seqs(pfe_peer *peer, uint32_t *marker, uint32_t *proposal)
{
	*marker = pfe_peer_get_cm_seqno(peer);
	*proposal = pfe_peer_get_cp_seqno(peer);
}

} // namespace

void
pfe_commit_init(void *)
{
	// The commit records are initialised before the hooks are set, since a hook may attach records
	// as soon as it can be called.
	rts_commit_ifstate_init(nullptr);
	peer_commit_hooks.slave_ack_proposal_detach = rts_slave_ack_proposal_detach;
	peer_commit_hooks.slave_ack_proposal_attach = hook_slave_attach;
	peer_commit_hooks.commit_proposal_detach = rts_commit_proposal_detach;
	peer_commit_hooks.commit_proposal_attach = hook_attach;
	peer_commit_hooks.commit_proposal_reinsert = rts_commit_proposal_reinsert;
	peer_commit_hooks.next_cp_seqno = hook_next;
	pfe_peer_commit_seqs = hook_seqs;
	rts_pfe_ack_handler_hook = rts_pfe_ack_handler;
}
SYSINIT(pfe_commit_init, SI_SUB_IFSTATE, SI_ORDER_ANY, pfe_commit_init, nullptr);

} // namespace kernel
