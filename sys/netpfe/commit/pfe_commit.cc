// A peer's commit proposals and markers: attaching and detaching the pairs,
// the engines' acknowledgements, the re-proposal timer and the renumbering
// of a reconnecting peer's proposal.

#include "netpfe/commit/pfe_commit.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_ifstate.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_proxy.h"
#include "ifjournal/rtsock_ifstate_slave_ack.h"
#include "ifjournal/rtsock_commit_ifstate.h"
#include "sys/errno.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint32_t PEER_TYPE_BACKUP_RE = 7;
constexpr uint32_t PEER_TYPE_LCC_RE = 12;	// a line-card chassis's routing engine

rts_commit_ifs *
cp_of(const pfe_peer *peer)
{
	return peer->pfe_commit_proposal_ifstate != nullptr ?
	    rts_commit_of(peer->pfe_commit_proposal_ifstate) : nullptr;
}

void
periodic_ack_timeout(void *arg)
{
	rts_commit_proposal_timo(static_cast<pfe_peer *>(arg));
}

// The acknowledgements-required word: a backup routing engine's peer is
// connected or the system is a multichassis member (or the platform asks
// for acknowledgements throughout).
bool
acks_required()
{
	return vlx_cap_p->has_slave_peers || pfe_platform_ack_required;
}

bool
is_backup_peer(const pfe_peer *peer)
{
	return peer != nullptr && peer == get_slave_peer();
}

void
trace_line(const char *fmt, const pfe_peer *peer)
{
	if (rts_ifstate_trace_enabled)
		kern_log(LOG_INFO, fmt, int(peer->pfe_type), int(peer->pfe_index));
}

bool
acks_expected(const pfe_peer *peer)
{
	return ((peer->pfe_ack_capable || peer->pfe_type == PEER_TYPE_BACKUP_RE) &&
		   pfe_platform_ack_required) ||
	    pfe_replicated();
}

} // namespace

uint32_t
pfe_peer_get_cp_seqno(const pfe_peer *peer)
{
	rts_commit_ifs *cp = cp_of(peer);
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
	rts_commit_of(marker)->seqno = rts_commit_of(proposal)->seqno;
	kern_log(LOG_DEBUG, "%s: New CM seq 0x%x\n", "pfe_peer_update_cm_seqno",
	    rts_commit_of(marker)->seqno);
}

void
pfe_peer_update_cp_seq_on_slave(pfe_peer *peer, uint32_t seqno)
{
	if (rts_commit_ifs *cp = cp_of(peer))
		cp->seqno = seqno;
	peer->pfe_cp_seq = uint16_t(seqno >> 16);
}

// ----- the queue records of a peer's two pairs

void
rts_commit_ifstate_attach(pfe_peer *peer, uint32_t seqno)
{
	rts_commit_record_attach(&peer->pfe_commit_ifstate, IFS_TYPE_COMMIT, peer->pfe_type,
	    peer->pfe_index, seqno, 0, peer->pfe_ifs_client);
}

void
rts_commit_proposal_ifstate_attach(pfe_peer *peer, uint32_t seqno)
{
	rts_commit_record_attach(&peer->pfe_commit_proposal_ifstate, IFS_TYPE_COMMIT_PROPOSAL,
	    peer->pfe_type, peer->pfe_index, seqno, 0, peer->pfe_ifs_client);
}

void
rts_commit_ifstate_detach(pfe_peer *peer)
{
	rts_commit_record_detach(&peer->pfe_commit_ifstate, peer->pfe_ifs_client);
}

namespace {

// An acknowledged proposal still queued for the backup forgets the
// acknowledgement; one waiting for its timer stops waiting. The delete
// then travels through the queue.
void
proposal_detach(pfe_peer *peer, rts_ifstate **slot)
{
	rts_ifstate *record = *slot;
	if (record == nullptr)
		return;
	if (vlx_cap_p->commit_master) {
		if (rts_ifstate_is_queued(record))
			rts_commit_of(record)->flags &= uint8_t(~RTS_COMMIT_ADVANCE_MARKER);
		else
			rts_clear_periodic_ack_timer(peer);
	}
	rts_commit_record_detach(slot, peer->pfe_ifs_client);
}

} // namespace

void
rts_commit_proposal_ifstate_detach(pfe_peer *peer)
{
	proposal_detach(peer, &peer->pfe_commit_proposal_ifstate);
}

void
rts_slave_ack_ifstate_attach(pfe_peer *peer, uint32_t seqno)
{
	rts_commit_record_attach(&peer->pfe_slave_ack_commit_ifstate, IFS_TYPE_COMMIT,
	    peer->pfe_type, peer->pfe_index, seqno, 1, peer->pfe_ifs_client);
}

void
rts_slave_ack_proposal_ifstate_attach(pfe_peer *peer, uint32_t seqno)
{
	rts_commit_record_attach(&peer->pfe_slave_ack_proposal_ifstate, IFS_TYPE_COMMIT_PROPOSAL,
	    peer->pfe_type, peer->pfe_index, seqno, 1, peer->pfe_ifs_client);
}

void
rts_slave_ack_commit_ifstate_detach(pfe_peer *peer)
{
	rts_commit_record_detach(&peer->pfe_slave_ack_commit_ifstate, peer->pfe_ifs_client);
}

void
rts_slave_ack_proposal_ifstate_detach(pfe_peer *peer)
{
	proposal_detach(peer, &peer->pfe_slave_ack_proposal_ifstate);
}

// ----- pairs

void
rts_commit_proposal_attach(pfe_peer *peer, uint32_t seqno)
{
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
	rts_clear_periodic_ack_timer(peer);
	rts_commit_ifstate_detach(peer);
	rts_commit_proposal_ifstate_detach(peer);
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
	rts_slave_ack_commit_ifstate_detach(peer);
	rts_slave_ack_proposal_ifstate_detach(peer);
	if (rts_ifstate_trace_enabled)
		kern_log(LOG_INFO, "+++ rts_slave_ack_proposal_detach, type = %d, idx = %d\n",
		    int(peer->pfe_type), int(peer->pfe_index));
}

void
rts_install_periodic_ack_timer(pfe_peer *peer)
{
	if (callout_pending(&peer->pfe_periodic_ack_timo))
		return;
	(void)callout_reset(&peer->pfe_periodic_ack_timo, pfe_commit_interval_ticks(peer, hz),
	    periodic_ack_timeout, peer);
}

void
rts_clear_periodic_ack_timer(pfe_peer *peer)
{
	callout_stop(&peer->pfe_periodic_ack_timo);
}

void
rts_commit_arm_ack_timeout(pfe_peer *peer)
{
	rts_clear_periodic_ack_timer(peer);
	(void)callout_reset(&peer->pfe_periodic_ack_timo, hz, periodic_ack_timeout, peer);
}

namespace {

// The engine was asked for its queued proposal and has not answered.
bool
ack_overdue(pfe_peer *peer)
{
	rts_commit_ifs *cp = cp_of(peer);
	rts_ifstate_client *client = peer->pfe_ifs_client;
	return cp != nullptr && client != nullptr && !is_backup_peer(peer) &&
	    peer->pfe_class == PFE_PEER_CLASS_PFE && rts_ifstate_is_queued(&cp->ifs) &&
	    !(cp->flags & RTS_COMMIT_ADVANCE_MARKER) && client->cursor != &cp->ifs &&
	    rts_ifstate_ops(&cp->ifs, client) == 0;
}

} // namespace

void
rts_commit_proposal_timo(pfe_peer *peer)
{
	rts_clear_periodic_ack_timer(peer);
	// A dump keeps the queue still.
	if (rts_ifs_dump_in_progress) {
		rts_install_periodic_ack_timer(peer);
		return;
	}
	if (ack_overdue(peer)) {
		rts_commit_ifs *cp = cp_of(peer);
		kern_log(LOG_WARNING, "%s: no ack from peer type %d idx %d for seq 0x%x, asking again\n",
		    "rts_commit_proposal_timo", int(peer->pfe_type), int(peer->pfe_index), cp->seqno);
		(void)pfe_msg_peer_ack(peer, rts_ifstate_cookie(&cp->ifs), cp->seqno, cp->flags);
		rts_commit_arm_ack_timeout(peer);
		return;
	}
	(void)rts_commit_proposal_reinsert(peer, 0);
	if (is_backup_peer(peer))
		pfe_update_ifs_token_buckets(peer);
}

bool
rts_slave_can_cp_enqueued(pfe_peer *peer, rts_ifstate *proposal)
{
	if (proposal == nullptr)
		return false;
	bool ack_pair = rts_commit_of(proposal)->slave_ack;
	rts_ifstate *marker = ack_pair ? peer->pfe_slave_ack_commit_ifstate : peer->pfe_commit_ifstate;
	if (marker == nullptr || !rts_ifstate_is_queued(marker))
		return false;
	// Anything after the acknowledgement marker is the backup's to see;
	// after its own marker only what is not a commit point.
	for (rts_ifstate *r = marker->next; r != nullptr; r = r->next) {
		uint8_t t = r->ifs_ident.type;
		if (ack_pair || (t != IFS_TYPE_COMMIT && t != IFS_TYPE_COMMIT_PROPOSAL))
			return true;
	}
	return false;
}

namespace {

// One proposal back at the tail with the next number of its generation:
// 1 when it was put there.
uint8_t
reinsert_one(pfe_peer *peer, rts_ifstate *record, uint8_t force)
{
	rts_ifstate_client *client = peer->pfe_ifs_client;
	if (client == nullptr || record == nullptr ||
	    (!vlx_cap_p->commit_master && !peer->pfe_issu_peer) || !acks_required() ||
	    rts_ifstate_is_queued(record))
		return 0;
	if (!force) {
		if (!(client->flags & IFCL_FLAG_COMMIT) ||
		    (is_backup_peer(peer) && !rts_slave_can_cp_enqueued(peer, record))) {
			rts_install_periodic_ack_timer(peer);
			return 0;
		}
	}
	rts_commit_ifs *cp = rts_commit_of(record);
	// A pending acknowledgement, reset or reinsertion is over.
	cp->flags = RTS_COMMIT_PROPOSAL_ENQUEUE;
	// The backup's acknowledgement pointer is left where it is: it names a
	// record in the queue, and the backup reaches the proposal at the tail
	// in order after it.
	cp->seqno = pfe_peer_get_next_cp_seqno(peer, 0, cp->seqno);
	rts_commit_record_requeue(record);
	trace_line("+++ commit timeout, peer type %d, idx %d\n", peer);
	return 1;
}

// A reinsertion asked for now: 1 done (or nothing to do), 0 deferred
// until the proposal leaves the queue.
uint8_t
request_one(pfe_peer *peer, rts_ifstate *record)
{
	if (record == nullptr)
		return 1;
	if (rts_ifstate_is_queued(record)) {
		rts_commit_of(record)->flags |= RTS_COMMIT_REINSERT_PENDING;
		return 0;
	}
	rts_commit_proposal_timo(peer);
	return 1;
}

} // namespace

uint8_t
rts_commit_proposal_reinsert(pfe_peer *peer, uint8_t force)
{
	uint8_t own = reinsert_one(peer, peer->pfe_commit_proposal_ifstate, force);
	if (is_backup_peer(peer))
		(void)reinsert_one(peer, peer->pfe_slave_ack_proposal_ifstate, force);
	return own;
}

uint8_t
rts_commit_proposal_request_reinsert(pfe_peer *peer)
{
	if (!is_backup_peer(peer))
		return request_one(peer, peer->pfe_commit_proposal_ifstate);
	uint8_t result = request_one(peer, peer->pfe_slave_ack_proposal_ifstate);
	(void)request_one(peer, peer->pfe_commit_proposal_ifstate);
	return result;
}

void
rts_pfe_client_has_new_state(rts_ifstate_client *client, rts_ifstate *record)
{
	// Set already: nothing to learn until the marker moves.
	if (client == nullptr || client->rts_ifcl_type == IFSTATE_CLIENT_USER_DAEMON ||
	    (client->flags & IFCL_FLAG_COMMIT))
		return;
	pfe_peer *peer = client->owner != nullptr ? peer_from_ifs_client(client->owner) : nullptr;
	if (peer == nullptr || (!acks_required() && !peer->pfe_issu_peer))
		return;
	uint8_t type = record->ifs_ident.type;
	bool set = false;
	if (peer->pfe_class == PFE_PEER_CLASS_PFE || peer->pfe_class == PFE_PEER_CLASS_PIC ||
	    (peer->pfe_class == PFE_PEER_CLASS_RE && peer->pfe_type == PEER_TYPE_LCC_RE)) {
		pfe_peer *backup = get_slave_peer();
		bool backups_own = backup != nullptr && record == backup->pfe_commit_proposal_ifstate;
		set = type != IFS_TYPE_COMMIT && (type != IFS_TYPE_COMMIT_PROPOSAL || backups_own);
	} else if (peer->pfe_class == PFE_PEER_CLASS_RE && peer->pfe_type == PEER_TYPE_BACKUP_RE) {
		set = peer->pfe_compressed_ack != 0;
	}
	if (set)
		rts_ifstate_client_update_flags(client, IFCL_FLAG_COMMIT, 0);
}

void
rts_commit_proposal_update_reconnect_seqno(pfe_peer *peer)
{
	rts_commit_ifs *cp = cp_of(peer);
	if (cp == nullptr)
		return;
	cp->seqno = pfe_peer_get_next_cp_seqno(peer, 0, cp->seqno);
	rts_install_periodic_ack_timer(peer);
	if (slave_peer_exists() && rts_ifstate_is_queued(&cp->ifs) &&
	    !(cp->flags & RTS_COMMIT_ADVANCE_MARKER) && (cp->flags & RTS_COMMIT_PROPOSAL_ENQUEUE)) {
		cp->flags |= RTS_COMMIT_PROPOSAL_RESET;
		cp->ifs.ifs_ident.flags &= uint8_t(~RTS_IFS_FLAG_SLAVE_SEEN);
		rts_ifstate_chg(&cp->ifs, nullptr, 0);
	}
}

int
rts_handle_periodic_pfe_ack(pfe_peer *peer, uint32_t cookie, uint32_t seqno)
{
	rts_commit_ifs *cp = cp_of(peer);
	// The cookie names the record it was sent for: the proposal or none.
	if (cp == nullptr || rts_ifstate_cookie_lookup(cookie) != &cp->ifs)
		return 0;
	if (cp->peer_type == PEER_TYPE_BACKUP_RE) {
		kern_log(LOG_ERR, "%s: periodic ack for slave CP is unexpected\n",
		    "rts_handle_periodic_pfe_ack");
		return 0;
	}
	if (!rts_ifstate_is_queued(&cp->ifs)) {
		kern_log(LOG_ERR, "%s: periodic ack when CP not in ifstate chain\n",
		    "rts_handle_periodic_pfe_ack");
		return 0;
	}
	// Acknowledged already and waiting for the backup: the marker stands
	// behind it.
	if (cp->flags & RTS_COMMIT_ADVANCE_MARKER)
		return 0;
	// An acknowledgement of another sequence is not this proposal's: the
	// state behind the marker was not confirmed, so the marker stays and
	// the time-out asks again.
	if (seqno != cp->seqno) {
		char line[80];
		snprintf(line, sizeof(line), "CP ack mismatch cpseq=%d ack seq=%d, ptype=%d pidx=%d\n",
		    int(cp->seqno), int(seqno), int(peer->pfe_type), int(peer->pfe_index));
		rts_ifstate_log_producer(IFS_EV_ERROR, &cp->ifs.ifs_ident, "%s", line);
		peer->pfe_periodic_ack_count++;
		return 0;
	}
	// The answer came: no time-out asks again.
	rts_clear_periodic_ack_timer(peer);
	rts_ifstate_client *client = peer->pfe_ifs_client;
	rts_commit_marker_advance(peer->pfe_commit_ifstate, &cp->ifs, client);
	pfe_peer_update_cm_seqno(peer->pfe_commit_ifstate, &cp->ifs);
	if (client != nullptr) {
		// New state is what stands behind the marker now.
		rts_ifstate_client_update_flags(client, 0, IFCL_FLAG_COMMIT);
		for (rts_ifstate *r = peer->pfe_commit_ifstate->next;
		     r != nullptr && !(client->flags & IFCL_FLAG_COMMIT); r = r->next)
			if (rts_ifstate_interested(client, r))
				rts_pfe_client_has_new_state(client, r);
	}
	pfe_peer *backup = get_slave_peer();
	if (backup != nullptr && backup != peer) {
		// The proposal stays queued until the backup has been told.
		cp->flags = uint8_t(RTS_COMMIT_ADVANCE_MARKER | (cp->flags & RTS_COMMIT_REINSERT_PENDING));
		if (backup->pfe_ifs_client != nullptr) {
			if (backup->pfe_ifs_client->cursor == nullptr)
				peer_prod(backup, 1);
			if (backup->pfe_compressed_ack)
				rts_ifstate_client_update_flags(backup->pfe_ifs_client, IFCL_FLAG_COMMIT, 0);
		}
	} else {
		rts_commit_record_unqueue(&cp->ifs);
		if (cp->flags & RTS_COMMIT_REINSERT_PENDING) {
			cp->flags &= uint8_t(~RTS_COMMIT_REINSERT_PENDING);
			rts_commit_proposal_timo(peer);
		} else {
			rts_install_periodic_ack_timer(peer);
		}
	}
	trace_line("+++ periodic ack, peer type %d idx %d\n", peer);
	return 0;
}

int
rts_pfe_ack_handler(pfe_peer *peer, const ipc_msg_hdr *, const uint8_t *payload, uint32_t plen)
{
	if (peer == nullptr || plen < 12)
		return 0;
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
	if (peer == nullptr || peer != get_slave_peer() || plen < 8)
		return EINVAL;
	uint32_t cookie, flags;
	memcpy(&cookie, payload, 4);
	memcpy(&flags, payload + 4, 4);
	bool compressed = flags & 0x1;
	// An acknowledgement of the other mode is counted by the caller and
	// changes nothing.
	if (compressed != slave_peer_compressed_ack())
		return 0;
	rts_handle_slave_ack(cookie, compressed, flags & 0x2);
	return 0;
}

void
rts_handle_slave_ack(uint32_t cookie, bool compressed, bool own_pair)
{
	if (rts_ifstate_trace_enabled)
		kern_log(LOG_INFO, "*** handle_slave_ack, cookie = %#x compressed %d\n", cookie,
		    int(compressed));
	if (cookie == 0)
		return;
	if (compressed) {
		rts_handle_compressed_slave_ack(cookie, own_pair);
		return;
	}
	// The cookie names the record it was sent for: the one awaited or none.
	rts_ifstate *awaited = rts_slave_ack_ptr;
	if (awaited != nullptr && rts_ifstate_cookie_lookup(cookie) == awaited)
		rts_advance_slave_state(get_slave_peer(), awaited);
}

void
rts_handle_compressed_slave_ack(uint32_t cookie, bool own_pair)
{
	pfe_peer *backup = get_slave_peer();
	if (backup == nullptr)
		return;
	rts_ifstate *cm = own_pair ? backup->pfe_commit_ifstate : backup->pfe_slave_ack_commit_ifstate;
	rts_ifstate *cp = own_pair ? backup->pfe_commit_proposal_ifstate :
				     backup->pfe_slave_ack_proposal_ifstate;
	const char *fn = "rts_handle_compressed_slave_ack";
	if (cp == nullptr) {
		kern_log(LOG_ERR, "%s: invalid ifstate CP %p\n", fn, cp);
		return;
	}
	if (cm == nullptr || !rts_ifstate_is_queued(cm) || !rts_ifstate_is_queued(cp)) {
		kern_log(LOG_ERR, "%s: CM or CP not in ifstate chain cm %p cp %p\n", fn, cm, cp);
		return;
	}
	rts_ifstate_client *client = backup->pfe_ifs_client;
	if (rts_ifstate_cookie_lookup(cookie) == cp) {
		rts_ifstate *r = cm->next;
		while (r != nullptr && r != cp)
			r = r->next;
		if (r == nullptr) {
			// The proposal does not follow its marker: the backup starts
			// over rather than the kernel stopping.
			kern_log(LOG_ERR, "%s: Unexpected end of ifstate chain\n", fn);
			pfe_peer_set_state(backup, PFE_STATE_RESYNC);
			return;
		}
		for (r = cm->next; r != cp; r = r->next)
			r->ifs_ident.flags |= RTS_IFS_FLAG_SLAVE_SEEN;
		rts_commit_marker_advance(cm, cp, own_pair ? client : nullptr);
	} else {
		kern_log(LOG_ERR, "%s: message ifstate %#x != CP %p\n", fn, cookie, cp);
	}
	if (client != nullptr && !rts_slave_can_cp_enqueued(backup, backup->pfe_commit_proposal_ifstate) &&
	    !rts_slave_can_cp_enqueued(backup, backup->pfe_slave_ack_proposal_ifstate))
		rts_ifstate_client_update_flags(client, 0, IFCL_FLAG_COMMIT);
	rts_commit_record_unqueue(cp);
	rts_slave_ack_ptr = cm;
	rts_clear_periodic_ack_timer(backup);
	rts_install_periodic_ack_timer(backup);
	peer_prod_all();
}

void
rts_init_slave_ack_ptr()
{
	pfe_peer *backup = get_slave_peer();
	rts_slave_ack_ptr = nullptr;
	if (backup == nullptr || rts_ifstate_head == nullptr)
		return;
	if (!backup->pfe_compressed_ack) {
		rts_ifstate *head = rts_ifstate_head;
		if (!rts_ifs_no_slave_ack(head)) {
			rts_slave_ack_ptr = head;
			return;
		}
		head->ifs_ident.flags |= RTS_IFS_FLAG_SLAVE_SEEN;
		rts_slave_ack_ptr = head;
		rts_advance_slave_ack_ptr(head);
		return;
	}
	rts_ifstate *cm = backup->pfe_commit_ifstate;
	if (cm == nullptr || !rts_ifstate_is_queued(cm))
		return;
	for (rts_ifstate *r = rts_ifstate_head; r != nullptr && r != cm; r = r->next)
		r->ifs_ident.flags |= RTS_IFS_FLAG_SLAVE_SEEN;
	rts_slave_ack_ptr = cm;
}

void
rts_commit_proposal_cleanup(pfe_peer *peer)
{
	rts_commit_ifs *cp = cp_of(peer);
	if (cp == nullptr)
		return;
	cp->flags &= uint8_t(~RTS_COMMIT_PROPOSAL_RESET);
	if (cp->flags & RTS_COMMIT_ADVANCE_MARKER) {
		cp->flags &= uint8_t(~RTS_COMMIT_ADVANCE_MARKER);
		if (rts_ifstate_is_queued(&cp->ifs))
			rts_commit_record_unqueue(&cp->ifs);
		rts_install_periodic_ack_timer(peer);
	}
}

void
rts_cleanup_slave()
{
	if (pfe_peer *s = get_slave_peer()) {
		if (s->pfe_slave_ack_proposal_ifstate != nullptr) {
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
	rts_slave_ack_proposal_attach(peer, pfe_peer_get_next_cp_seqno(peer, 1, 0));
}

uint32_t
hook_next(pfe_peer *peer, int new_epoch, int previous)
{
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
	rts_commit_ifstate_init(nullptr);
	peer_commit_hooks.slave_ack_proposal_detach = rts_slave_ack_proposal_detach;
	peer_commit_hooks.slave_ack_proposal_attach = hook_slave_attach;
	peer_commit_hooks.commit_proposal_detach = rts_commit_proposal_detach;
	peer_commit_hooks.commit_proposal_attach = hook_attach;
	peer_commit_hooks.commit_proposal_reinsert = [](pfe_peer *peer, int force) {
		(void)rts_commit_proposal_reinsert(peer, uint8_t(force));
	};
	pfe_proxy_hooks.cp_enqueue = peer_cp_enqueue;
	peer_commit_hooks.next_cp_seqno = hook_next;
	peer_commit_hooks.init_slave_ack_ptr = rts_init_slave_ack_ptr;
	pfe_peer_commit_seqs = hook_seqs;
	rts_pfe_ack_handler_hook = rts_pfe_ack_handler;
}
SYSINIT(pfe_commit_init, SI_SUB_IFSTATE, SI_ORDER_ANY, pfe_commit_init, nullptr);

} // namespace kernel
