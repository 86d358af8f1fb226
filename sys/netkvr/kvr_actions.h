#pragma once
// The replication requests of the daemons: the action table the routing
// socket's type-80 request calls (kvr_action_funcs, netkvr/kvr_event.h),
// and the socket layer's tear-down of a registered socket.

#include "netkvr/kvr_event.h"
#include "netkvr/kvr_sock.h"

namespace kernel {

// The record behind a descriptor of the calling process: 0, the
// descriptor layer's error, or 2 for a socket without one.
[[nodiscard]] int kvr_sdrl_fd_to_kvr_sock(int fd, kvsock **out);

int kvr_action_handle_alloc(int op, kvr_event *rec);
int kvr_action_handle_free(int op, kvr_event *rec);
int kvr_action_replicate(int op, kvr_event *rec);
int kvr_action_unreplicate(int op, kvr_event *rec);
int kvr_action_half_duplex(int op, kvr_event *rec);
int kvr_action_split(int op, kvr_event *rec);
int kvr_action_merge(int op, kvr_event *rec);
int kvr_action_close(int op, kvr_event *rec);
int kvr_action_fd_to_handle(int op, kvr_event *rec);
int kvr_action_handle_to_kvsock(int op, kvr_event *rec);

// Installs the actions and the socket layer's hooks (start-up).
void kvr_actions_init(void *);

} // namespace kernel
