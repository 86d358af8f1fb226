#pragma once
// The addresses of the two engines' connection ends and the set-up of the
// connections (run by the connection manager's thread).

#include <cstdint>

namespace kernel {

// This engine's internal address and the other engine's (the server's
// for a connecting engine), network order.
uint32_t kkcm_local_ipv4addr();
uint32_t kkcm_peer_ipv4addr();

// 0 with both connections up, else the error with none left open.
[[nodiscard]] int kvr_kkcm_setup_connections();

} // namespace kernel
