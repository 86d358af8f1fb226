// The WAN media's throttle of lines received frames drive (wan_rx_log.h).

#include "netwan/wan_rx_log.h"

namespace kernel {

vlx_ratelimit_throttle_state wan_rx_log_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;

} // namespace kernel
