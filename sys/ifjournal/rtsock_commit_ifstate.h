#pragma once
// Commit markers (ifstate type 26) and commit proposals (type 27): one pair
// per peer that acknowledges state, and a second pair for the backup routing
// engine's compressed acknowledgements. A proposal at the queue's tail is a
// commit point: when the peer acknowledges it, the peer's marker moves just
// after it, and everything before the marker is acknowledged by the peer.

#include "ifjournal/rtsock_ifstate.h"
#include "sys/types.h"

namespace kernel {

struct rts_commit_ifs {
	rts_ifstate ifs;
	uint32_t peer_type;
	uint32_t peer_index;
	uint8_t slave_ack;	// 1: the backup routing engine's second pair
	uint8_t flags;		// proposals: RTS_CP_* below
	uint16_t reserved;
	uint32_t seqno;
};

// Proposal flags.
enum : uint8_t {
	// Acknowledged, and the marker moved after it; the backup routing
	// engine has still to be told.
	RTS_COMMIT_ADVANCE_MARKER = 0x01,
	// Put at the tail again; a reinsertion sets exactly this.
	RTS_COMMIT_PROPOSAL_ENQUEUE = 0x02,
	// Renumbered on a reconnect: the backup drops its copy first.
	RTS_COMMIT_PROPOSAL_RESET = 0x04,
	// A reinsertion asked while still queued, done once it leaves the
	// queue. Never sent.
	RTS_COMMIT_REINSERT_PENDING = 0x08,
};

// A proposal the backup routing engine has been sent: the engines are
// asked for it only then. A flag of the record's identity the queue itself
// does not use.
constexpr uint8_t RTS_IFS_FLAG_SLAVE_SEEN = 0x20;
static_assert(!(RTS_IFS_FLAG_SLAVE_SEEN & (RTS_IFS_FLAG_PRIVATE | RTS_IFS_FLAG_DELETED |
    RTS_IFS_FLAG_PFE_DEL | RTS_IFS_FLAG_RELEASING)));

inline rts_commit_ifs *
rts_commit_of(rts_ifstate *record)
{
	return reinterpret_cast<rts_commit_ifs *>(record);
}

inline bool
rts_ifstate_is_queued(const rts_ifstate *record)
{
	return record != nullptr && record->rts_ifs_prev != nullptr;
}

// Creates a record owned by *owner: a marker (26) at the queue's head,
// added for its own peer's client alone (peer_client, may be null); a
// proposal (27) at its tail, added for every interested client.
void rts_commit_record_attach(rts_ifstate **owner, int type, uint32_t peer_type,
    uint32_t peer_index, uint32_t seqno, uint8_t slave_ack, rts_ifstate_client *peer_client);
// Deletes it with its owner slot: the delete travels through the queue like
// any other; a marker's delete is for its own peer's client alone.
void rts_commit_record_detach(rts_ifstate **owner, rts_ifstate_client *peer_client);
// Puts a record that is out of the queue at the tail, as a change for every
// interested client; one in the queue stays where it is.
void rts_ifstate_enqueue_at_tail(rts_ifstate *record);
// Puts the record at the tail again (it leaves its place first).
void rts_commit_record_requeue(rts_ifstate *record);
// Takes the record out of the queue; it stays owned.
void rts_commit_record_unqueue(rts_ifstate *record);
// Moves the marker just after the proposal with the proposal's number, and
// releases the client's acknowledgement hold on every record from the old
// place up to the proposal.
void rts_commit_marker_advance(rts_ifstate *marker, rts_ifstate *proposal,
    rts_ifstate_client *client);
// Whether a record after the marker still waits for the client's
// acknowledgement.
bool rts_commit_client_has_pending(rts_ifstate *marker, rts_ifstate_client *client);
// The methods of the two types; the marker's retrospect keeps a new
// client from seeing other peers' markers.
extern const rts_ifstate_methods rts_commit_methods;
extern const rts_ifstate_methods rts_commit_proposal_methods;
// Registers the two record types (once).
void rts_commit_ifstate_init(void *);

} // namespace kernel
