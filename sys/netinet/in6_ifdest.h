#pragma once
// The IPv6 part of an interface-destination change: an address's
// neighbour-discovery route goes down and up with its destination.

#include "sys/types.h"

namespace kernel {

struct ifa;
struct rtb;

// Retypes the route of the address's neighbour-discovery next hop (its
// link) in the table to 10 (flags bit 0 set: down) or 7; always 0.
int in6_rt_ifdest_request_ifa(ifa *a, rtb *t, uint8_t flags);

} // namespace kernel
