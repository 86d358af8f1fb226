#pragma once
// What the ifstate queue asks of the forwarding-engine peer layer. Until the
// peer layer is built these are their least forms: no backup routing engine
// is ever connected, and the peer client types only relay open and close to
// the STP state relay.

#include "sys/types.h"

namespace kernel {

struct rts_ifstate_client;
struct rts_ifstate_client_methods;

bool slave_peer_exists();
bool pfe_peer_ifclient_is_slave(uint32_t client_id);

// Client methods of peer client types 1, 2 and 3.
extern const rts_ifstate_client_methods peer_client_methods;
void peer_ifstate_wakeup(rts_ifstate_client **owner);
void peer_ifstate_handle_client_open(rts_ifstate_client **owner, uint64_t *interests);
void peer_ifstate_handle_client_close(rts_ifstate_client **owner);

} // namespace kernel
