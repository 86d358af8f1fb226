#pragma once
// The IPv4 side of the firewall filters for routing-engine traffic.

#include "sys/types.h"

namespace kernel {

// The protocol's name in the firewall log; "unkn" for any other.
const char *ip_proto_to_string(int protocol);

} // namespace kernel
