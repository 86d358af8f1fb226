#pragma once
// The throttle of the lines a peer's frames can make the WAN media write
// where no debug switch covers them: a burst, then about one a second.
// The counters the drops go to keep the whole number.

#include "vlx/vlx_ratelimit.h"

namespace kernel {

extern vlx_ratelimit_throttle_state wan_rx_log_throttle;

inline bool
wan_rx_log_allows()
{
	return vlx_ratelimit_throttle_allows(&wan_rx_log_throttle) != 0;
}

} // namespace kernel
