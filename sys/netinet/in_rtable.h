#pragma once
// The route-table side of the IPv4 and IPv6 families in their least form:
// the table operation that builds a table's permanent next hops and its
// default route, the families' next-hop procedures, and the built-in
// tables made at start-up.

#include "net/route_families.h"
#include "sys/types.h"

namespace kernel {

struct rtb;
struct iff;
struct rnh;

int in_rt_table_op(rtb *t, int op, int a, int b);
int in6_rt_table_op(rtb *t, int op, int a, int b);
// Registers IPv6's least table operation with its built-in tables, and
// both families' prefix readers and records for the interface core;
// IPv4's tables follow from ip_rtable_init (netinet/in_rtb.h).
void in_rtable_init(void *);
// A unicast next hop through a family to a gateway (a counted socket
// address: byte 0 its length, byte 1 its family).
[[nodiscard]] int in_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    rnh **out);
// Registers both families' prefix readers for resolve next hops.
void in_rtr_register();

} // namespace kernel
