#pragma once
// What the IPv6 wire self-tests share: em0 brought up with unit 0, its
// IPv6 family and the addresses fe80::1/64 and 2001:db8:1::1/64, as the
// interface daemon would make them, and the wait for the link-local
// address to pass its duplicate detection.

#include "sys/types.h"

namespace kernel {

struct iff;

// Prints "selftest: NAME em0 up ..." with each request's error; em0's
// unit index, or 0 when a step failed.
uint32_t inet6_wire_configure(const char *name);
// The unit's IPv6 family, under Giant.
iff *inet6_wire_family(uint32_t unit);
// Waits (at most 30 s) until the link-local address is usable.
bool inet6_wire_wait_linklocal(uint32_t unit);
// Sleeps, letting the network run.
void inet6_wire_nap(int ticks);

} // namespace kernel
