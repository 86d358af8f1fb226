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
	RTS_CP_ACKED = 0x01,		// acknowledged, still to be forwarded to the backup
	RTS_CP_REPROPOSED = 0x02,	// put at the tail again by a re-proposal
	RTS_CP_RENUMBERED = 0x04,	// renumbered after a reconnect
	RTS_CP_REPROPOSE_QUEUED = 0x08,	// re-proposal asked while still queued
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

// Creates a record owned by *owner: a marker (26) at the queue's head, a
// proposal (27) at its tail.
void rts_commit_record_attach(rts_ifstate **owner, int type, uint32_t peer_type,
    uint32_t peer_index, uint32_t seqno, uint8_t slave_ack);
// Deletes it: the delete travels through the queue like any other.
void rts_commit_record_detach(rts_ifstate **owner);
// Puts the record at the tail again (it leaves its place first).
void rts_commit_record_requeue(rts_ifstate *record);
// Takes the record out of the queue; it stays owned.
void rts_commit_record_unqueue(rts_ifstate *record);
// Moves the marker just after the proposal with the proposal's number, and
// releases the client's hold on every record from the old place on.
void rts_commit_marker_advance(rts_ifstate *marker, rts_ifstate *proposal,
    rts_ifstate_client *client);
// Whether a record after the marker still waits for the client's
// acknowledgement.
bool rts_commit_client_has_pending(rts_ifstate *marker, rts_ifstate_client *client);
// Registers the two record types (once).
void rts_commit_ifstate_init(void *);

} // namespace kernel
