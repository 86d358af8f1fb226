#pragma once
// Class update vectors: per peer class, one update function per ifstate
// type, which turns a record into the messages that class of peer takes.
//
// fn(peer, op, object, handle): op 1 add, 2 change, 3 delete; object is the
// record, handle its object handle. Nonzero: the record is done for the
// peer (sent, or nothing to send); zero: it stays queued and is offered
// again. An empty slot means nothing is sent for that type.

#include "netpfe/peer/pfe_peer.h"
#include "sys/types.h"

namespace kernel {

using peer_update_fn = int (*)(pfe_peer *peer, int op, void *object, void *handle);

inline constexpr int PFE_UPDATE_VECTORS = 24;

extern peer_update_fn *peer_update_vectors[PFE_UPDATE_VECTORS];
extern peer_update_fn pfe_peer_update_vector[IFSTATE_TYPES];
extern peer_update_fn re_peer_update_vector[IFSTATE_TYPES];
extern peer_update_fn pic_peer_update_vector[IFSTATE_TYPES];
extern peer_update_fn pfe_slave_update_vector[IFSTATE_TYPES];

// Stores a class's vector; EINVAL for a class outside the table.
[[nodiscard]] int peer_update_vector_register(uint32_t pclass, peer_update_fn *vector);
// The function of a class for an ifstate type, or null.
peer_update_fn peer_get_update_fn(uint32_t pclass, int type);
peer_update_fn peer_get_slave_update_vector(int type);
// Whether the routing-engine class has a function for the type: the
// records the backup routing engine must see.
bool slave_update_vector_exists_for_ifstate(int type);

// The class vectors' module loads: "resync_pfe", "resync_re".
void resync_class_pfe_init();
void resync_class_re_init();
// The PIC class vector, registered by the PIC update layer.
void peer_update_pic_register();

} // namespace kernel
