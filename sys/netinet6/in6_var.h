#pragma once
// IPv6 interface addresses: the checks an address combination must pass
// before a binding builds anything for it, and the lookups of a family's
// own addresses. Records are the interface core's (net/if_var.h ifa): the
// local address in ifa_addr, the destination prefix in ifa_dest with its
// length in ifa_plen.

#include "sys/types.h"

namespace kernel {

struct ifa;
struct iff;

// Interface classes of address validation.
enum : int { IN6_IFCLASS_MULTI = 1, IN6_IFCLASS_P2P = 2, IN6_IFCLASS_LOOPBACK = 3 };

// 0, 49 (a combination the class does not take), 39 (an address the
// class needs is missing), or 22 for a class it does not know. owner: the
// record whose route covers the new local address, or null. Lengths are
// bit counts; an absent address has length 0.
[[nodiscard]] int in6_chkaddrs(int ifclass, const ifa *owner, uint16_t subnetlen,
    uint16_t dstlen, const uint8_t *dst, uint16_t locallen, const uint8_t *local,
    bool loopback_ok);

// Whether the family has a record whose local address is addr.
bool in6_addr_scope_check(const uint8_t *addr, const iff *f);

} // namespace kernel
