#pragma once
// The route-table start-up of the IPv4 and IPv6 families, IPv4's least
// table operation (test fixtures use it) and the families' unicast
// next-hop request.

#include "net/route/route_families.h"
#include "sys/types.h"

namespace kernel {

struct rtb;
struct iff;
struct rnh;

int in_rt_table_op(rtb *t, int op, int a, int b);
// Registers both families' prefix readers and records for the interface
// core and the local families' procedures, and makes IPv6's tables
// (ip6_rtable_init); IPv4's follow from ip_rtable_init
// (netinet/in_rtb.h).
void in_rtable_init(void *);
// A unicast next hop through a family to a gateway (a counted socket
// address: byte 0 its length, byte 1 its family).
[[nodiscard]] int in_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
// Registers both families' prefix readers for resolve next hops.
void in_rtr_register();

} // namespace kernel
