#pragma once
// Commit proposals and markers of a peer: their sequence numbers and the
// rate at which an acknowledged proposal is put at the queue's tail again.

#include "ifjournal/rtsock_commit_ifstate.h"
#include "sys/types.h"

namespace kernel {

struct ipc_msg_hdr;
struct pfe_peer;
struct rts_ifstate;
struct rts_ifstate_client;

extern int ifs_commit_pfe_frequency;
extern int ifs_commit_backupre_frequency;

// A new epoch (and counter 2) when new_epoch is set, else the number
// after previous in previous's epoch.
uint32_t pfe_peer_get_next_cp_seqno(pfe_peer *peer, uint8_t new_epoch, uint32_t previous);
uint32_t pfe_peer_get_next_cm_seqno(uint32_t seqno);
// Ticks between re-proposals: hz / frequency, the frequency held to 1 .. hz
// and stored back so held (the backup routing engine's peer has its own).
int pfe_commit_interval_ticks(const pfe_peer *peer, int hz_ticks);

// The numbers of the peer's proposal and marker; 0 when it has none.
uint32_t pfe_peer_get_cp_seqno(const pfe_peer *peer);
uint32_t pfe_peer_get_cm_seqno(const pfe_peer *peer);
void pfe_peer_update_cm_seqno(rts_ifstate *marker, rts_ifstate *proposal);
void pfe_peer_update_cp_seq_on_slave(pfe_peer *peer, uint32_t seqno);

// The peer's pair, numbered seqno: the marker at the queue's head, the
// proposal at its tail. Detaching queues both deletes and stops the
// re-proposals.
void rts_commit_proposal_attach(pfe_peer *peer, uint32_t seqno);
void rts_commit_proposal_detach(pfe_peer *peer);
// The backup routing engine's second pair, for compressed acknowledgements.
void rts_slave_ack_proposal_attach(pfe_peer *peer, uint32_t seqno);
void rts_slave_ack_proposal_detach(pfe_peer *peer);

// The queue records of the pairs, one by one.
void rts_commit_ifstate_attach(pfe_peer *peer, uint32_t seqno);
void rts_commit_proposal_ifstate_attach(pfe_peer *peer, uint32_t seqno);
void rts_commit_ifstate_detach(pfe_peer *peer);
void rts_commit_proposal_ifstate_detach(pfe_peer *peer);
void rts_slave_ack_ifstate_attach(pfe_peer *peer, uint32_t seqno);
void rts_slave_ack_proposal_ifstate_attach(pfe_peer *peer, uint32_t seqno);
void rts_slave_ack_commit_ifstate_detach(pfe_peer *peer);
void rts_slave_ack_proposal_ifstate_detach(pfe_peer *peer);

// The backup routing engine's acknowledgement (cookie and flags in host
// order: bit 0 compressed, bit 1 the normal pair): EINVAL from any other
// peer; one of the other mode changes nothing.
int rts_slave_ack_handler(pfe_peer *peer, const uint8_t *payload, uint32_t plen);
// The backup's acknowledgement, plain (the cookie must name the record
// awaited) or compressed (it must name the proposal of the pair: own pair
// or the acknowledgement pair). Cookies are compared, never followed.
void rts_handle_slave_ack(uint32_t cookie, bool compressed, bool own_pair);
void rts_handle_compressed_slave_ack(uint32_t cookie, bool own_pair);
// The backup's acknowledgement pointer when it registers.
void rts_init_slave_ack_ptr();
// The backup went away: its pairs go, and proposals stop waiting for it.
void rts_cleanup_slave();
void rts_commit_proposal_cleanup(pfe_peer *peer);

// Re-proposals: the timer puts an acknowledged proposal at the tail again,
// with the next number of its epoch, once the peer has new state (client
// flag IFCL_FLAG_COMMIT). Arming does nothing while the timer is armed.
void rts_install_periodic_ack_timer(pfe_peer *peer);
void rts_clear_periodic_ack_timer(pfe_peer *peer);
// The timer's routine, also called directly: the reinsertion without force
// and, for the backup routing engine, the refill of its tokens.
void rts_commit_proposal_timo(pfe_peer *peer);
// Puts the peer's proposal (and the backup's second one) at the tail when
// this engine proposes commits, acknowledgements are required, it is out
// of the queue and, unless forced, the peer has new state: 1 when the
// peer's own proposal went.
uint8_t rts_commit_proposal_reinsert(pfe_peer *peer, uint8_t force);
// A reinsertion now: 1 done or nothing to do; 0 when a proposal is still
// queued, which is then reinserted as it leaves the queue. For the backup,
// the result is that of its second proposal.
uint8_t rts_commit_proposal_request_reinsert(pfe_peer *peer);
// An engine was asked to acknowledge its queued proposal: unless the
// answer comes within a second, the timer asks again with the same cookie
// and number (the proposal keeps its place, so a late answer still covers
// only what stood before it).
void rts_commit_arm_ack_timeout(pfe_peer *peer);
// Whether anything but commit points follows the marker matching the
// backup's proposal.
bool rts_slave_can_cp_enqueued(pfe_peer *peer, rts_ifstate *proposal);
// The queue's question for every interested client of a queued record:
// sets the client's new-state flag when the record matters to its peer.
void rts_pfe_client_has_new_state(rts_ifstate_client *client, rts_ifstate *record);
// Every routing-socket write that changed state: reinsertion requests for
// every engine's proposal when forced, and for the backup's, paced by its
// tokens unless forced.
void peer_cp_enqueue(int force);
// The backup's token bucket, refilled by whole seconds.
void pfe_update_ifs_token_buckets(pfe_peer *peer);
// A reconnecting peer that keeps its proposal: next number, timer armed.
void rts_commit_proposal_update_reconnect_seqno(pfe_peer *peer);

// An engine's acknowledgement of its proposal (cookie: the proposal's
// address as the request carried it). Anything but the current queued
// proposal is logged and dropped; a differing number is counted in
// pfe_periodic_ack_count and still taken. Always 0.
int rts_handle_periodic_pfe_ack(pfe_peer *peer, uint32_t cookie, uint32_t seqno);
int rts_pfe_ack_handler(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen);

// Slot 27 of the engines' and of the routing engine's update vectors.
int commit_proposal_pfe_update(pfe_peer *peer, int op, void *record, void *handle);
int commit_proposal_re_update(pfe_peer *peer, int op, void *record, void *handle);

// A pseudo peer's proposal out of the queue, at its tail again, and its
// marker moved after it (the proposal then leaves the queue).
void rts_ifstate_reset_commit_point_on_slave(pfe_peer *peer);
void rts_ifstate_propose_commit_point_on_slave(pfe_peer *peer);
void rts_ifstate_commit_point_on_slave(pfe_peer *peer);

// Pseudo PFE peers (a replicating backup only; EINVAL elsewhere).
struct pfe_peer_rcv_info;
[[nodiscard]] int rts_pseudo_pfe_peer_attach(uint32_t type, uint32_t index, uint32_t tnp_addr,
    uint32_t slot, uint32_t pclass, const pfe_peer_rcv_info *rcv_info, uint32_t boot_time,
    uint32_t seqno, uint8_t change_flags, uint8_t family);
[[nodiscard]] int rts_pseudo_pfe_peer_change(uint32_t type, uint32_t index,
    uint8_t change_flags, uint32_t seqno);
[[nodiscard]] int rts_pseudo_pfe_peer_detach(uint32_t type, uint32_t index);
[[nodiscard]] int rts_pseudo_pfe_peer_detach_all();

// Installs the commit protocol's hooks into the peer layer.
void pfe_commit_init(void *);

} // namespace kernel
