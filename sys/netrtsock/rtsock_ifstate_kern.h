#pragma once
// Kernel glue of the ifstate queue for routing sockets.

#include "sys/types.h"

namespace kernel {

struct rts_ifstate_client;
struct rts_ifstate_client_methods;

void rts_ifstate_kern_init(void *);

// Client type 0: routing sockets in ifstate mode.
extern const rts_ifstate_client_methods rtsock_client_methods;
void rts_ifstate_wakeup(rts_ifstate_client **owner);
void rts_ifstate_handle_client_open(rts_ifstate_client **owner, uint64_t *interests);
void rts_ifstate_handle_client_close(rts_ifstate_client **owner);

} // namespace kernel
