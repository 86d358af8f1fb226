#pragma once
// The STP state relay's reaction to ifstate clients opening and closing.
// Until the relay is built it keeps no per-client state.

#include "sys/types.h"

namespace kernel {

struct rts_ifstate_client;

void stp_handle_client_open(rts_ifstate_client *client, uint64_t *interests);
void stp_handle_client_close(rts_ifstate_client *client);

} // namespace kernel
