#pragma once
// The labelled next hops the ISO families derive from their own next
// hops (the SNPA next hops of LAN units, the family next hop of the
// point-to-point, bundle and tunnel units): only the pops toward the
// customer, sent through by the forwarding engines alone.

#include "sys/types.h"

namespace kernel {

struct iff;
struct rnh;

// The member allocation: addr the ISO or link address record the request
// gave (its first byte its length) or null. Shared or made and attached.
[[nodiscard]] int tag_if_nhalloc_iso(rnh *parent, const uint8_t *tag, const uint8_t *addr,
    rnh **out);
// The request: a parent that is not unicast 22, then an operation other
// than the pops toward the customer 45; 0 or the allocation's error.
[[nodiscard]] int tag_if_nhrequest_iso(iff *f, rnh *parent, const uint8_t *addr, rnh **out,
    const void *tag);

} // namespace kernel
