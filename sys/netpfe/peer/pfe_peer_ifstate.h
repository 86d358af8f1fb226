#pragma once
// The peer layer's side of the ifstate queue: a peer's registration as a
// client with the interest mask it announced and a full replay of the
// queue, the client methods of the peer client types, and the questions
// the queue asks about the backup routing engine's peer.

#include "sys/types.h"

namespace kernel {

struct pfe_peer;
struct rts_ifstate;
struct rts_ifstate_client;
struct rts_ifstate_client_methods;
struct rts_ifstate_peerops;

bool slave_peer_exists();
bool pfe_peer_ifclient_is_slave(uint32_t client_id);
// Those two, for the queue (installed by pfe_peer_init).
extern const rts_ifstate_peerops peer_ifstate_peerops;

// Client methods of peer client types 1, 2 and 3. The client's owner slot
// is the peer's pfe_ifs_client field, so the peer is found from it; an
// owner that is no peer's field is woken by nobody.
extern const rts_ifstate_client_methods peer_client_methods;
void peer_ifstate_wakeup(rts_ifstate_client **owner);
void peer_ifstate_handle_client_open(rts_ifstate_client **owner, uint64_t *interests);
void peer_ifstate_handle_client_close(rts_ifstate_client **owner);
pfe_peer *peer_from_ifs_client(rts_ifstate_client **owner);

// (Re)opens the peer's ifstate client with a full replay.
void peer_ifstate_register(pfe_peer *peer);
// Computes pfe_ifs_interests from what the peer announced.
void peer_set_ifs_interests(pfe_peer *peer);

// This engine is the backup member of a multi-chassis cluster (set by the
// platform code).
extern int pfe_cluster_backup;

// The commit protocol's markers on a peer's client; the commit protocol
// installs them. Null: the peer gets no markers.
struct peer_commit_ops {
	void (*slave_ack_proposal_detach)(pfe_peer *peer);
	void (*slave_ack_proposal_attach)(pfe_peer *peer, int arg);
	void (*commit_proposal_detach)(pfe_peer *peer);
	void (*commit_proposal_attach)(pfe_peer *peer, uint32_t seq);
	void (*commit_proposal_reinsert)(pfe_peer *peer, int arg);
	uint32_t (*next_cp_seqno)(pfe_peer *peer, int new_epoch, int previous);
	void (*init_slave_ack_ptr)();
	void (*system_state_changed)();
	void (*backup_alive)(int alive);
	bool (*single_or_switch_chassis)();
};
extern peer_commit_ops peer_commit_hooks;

} // namespace kernel
