#pragma once
// The backup routing engine's acknowledgement cursor on the ifstate queue:
// the record it acknowledges next. It follows the queue's tail while the
// backup has caught up, moves on when its record leaves the queue, and the
// commit protocol advances it as the backup acknowledges.

namespace kernel {

struct rts_ifstate;
struct rts_ifstate_client;

// The record the backup routing engine acknowledges next, or null.
extern rts_ifstate *rts_slave_ack_ptr;

void rts_set_slave_ack_ptr(rts_ifstate *record);
bool is_slave_next_ack_ptr(rts_ifstate *record);
void rts_advance_slave_ack_ptr(rts_ifstate *record);
// A closing client's pending operations on every commit proposal go.
void rts_clear_all_commit_proposal_ops(rts_ifstate_client *client);

} // namespace kernel
