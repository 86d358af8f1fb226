#pragma once
// What the ifstate queue asks of the commit protocol: the backup routing
// engine's acknowledgement pointer on the queue, and the notices about new
// state and closing clients. Until the commit protocol is built these are
// their least forms: the pointer follows the queue and nothing else happens.

namespace kernel {

struct rts_ifstate;
struct rts_ifstate_client;

// The record the backup routing engine acknowledges next, or null.
extern rts_ifstate *rts_slave_ack_ptr;

void rts_set_slave_ack_ptr(rts_ifstate *record);
bool is_slave_next_ack_ptr(rts_ifstate *record);
void rts_advance_slave_ack_ptr(rts_ifstate *record);
void rts_pfe_client_has_new_state(rts_ifstate_client *client, rts_ifstate *record);
void rts_clear_all_commit_proposal_ops(rts_ifstate_client *client);

} // namespace kernel
