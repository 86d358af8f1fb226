#pragma once
// What segment authentication keeps beyond the shared TCP declarations.

#include "vlx/vlx_ratelimit.h"

namespace kernel {

// The one limiter of the authentication-failure messages: bursts of ten,
// then about one a second.
extern vlx_ratelimit_throttle_state tcp_auth_log_throttle;

} // namespace kernel
