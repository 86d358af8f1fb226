#pragma once
// Commit points relayed to the backup routing engine, the backup's
// acknowledgements and what it has seen of the queue.

#include "netpfe/pfe_peer.h"
#include "netpfe/pfe_commit_request.h"
#include "sys/types.h"

namespace kernel {

struct ipc_msg_hdr;
struct rts_ifstate;

// IPC type 20: the routing engines' control messages.
constexpr uint16_t IPC_MSG_TYPE_RE = 20;
enum : uint16_t {
	RE_MSG_COMMIT_PROPOSAL = 2,	// master to backup: a commit-proposal message
	RE_MSG_SLAVE_ACK = 3,		// backup to master: {u32 cookie, u32 flags}, host order
};

// Per listener: the backup's acknowledgements handled, and those of the
// mode the backup is not in.
extern uint32_t rts_slave_acks_received[PFE_LISTENERS];
extern uint32_t rts_slave_acks_other_mode[PFE_LISTENERS];

// The commit-proposal message of the owner's proposal record (op 1 attach,
// 2 change), and the delete form from the record's identity words and slot
// byte (1: the backup's second pair).
int rts_commit_proposalmput(int op, uint32_t seq, const pfe_peer *owner, rts_ifstate *record,
    rts_commit_msg *msg);
int rts_commit_proposaldelmput(uint32_t peer_type, uint32_t peer_index, uint8_t slot,
    rts_commit_msg *msg);

// Slot 27 of the PIC class: the PIC's own proposal is asked for.
int commit_proposal_pic_update(pfe_peer *peer, int op, void *record, void *handle);

// The first engine proposal whose acknowledgement the backup has still to
// hear, and its forwarding: a change that advances the backup's marker,
// then the proposal leaves the master's queue.
rts_ifstate *rts_get_periodic_ack_work_for_slave();
bool rts_ifs_is_periodic_ack(rts_ifstate *record);
void rts_forward_periodic_ack_to_slave(pfe_peer *slave, rts_ifstate *record);

// Whether a record needs no acknowledgement from the backup: its type
// never goes to it, it is private, or the backup has nothing pending on it.
bool rts_ifs_no_slave_ack(rts_ifstate *record);
// Whether a backup is connected that acknowledges record by record.
bool rts_slave_plain_ack();

// Whether the backup has seen a record (always, without a backup); the
// marks all go when the backup does.
bool rts_slave_has_seen(rts_ifstate *record);
void rts_clear_slave_has_seen();
// Per-record acknowledgements: the backup's position passes the record it
// waited for, which counts as seen.
void rts_advance_slave_state(pfe_peer *peer, rts_ifstate *record);

// IPC type 20 from a routing-engine peer: the slave acknowledgement (3);
// any other subtype EOPNOTSUPP.
int re_msg_handler(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen);

void pfe_commit_relay_init(void *);

} // namespace kernel
