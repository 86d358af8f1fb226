#pragma once
// The IPv6 state of every route table: its auxiliary record, its seven
// permanent next hops and permanent routes, made and removed by the table
// operation the route-table layer calls for family 28; the procedures of
// each table and of its local family; the outputs of the permanent next
// hops.

#include "sys/types.h"

namespace kernel {

struct rtb;
struct rt;
struct rnh;
struct iff;
struct iff_procs;
struct rt_procs;
struct rtb_request;
struct mbuf;
struct iflist;

// Table auxiliary record (M_RTABLE, zeroed): an IPv6 socket address of
// which only the address is written, the table's primary local address
// (the default source); all zero: none.
struct in6_rtb_aux {
	uint8_t sin6_len;
	uint8_t sin6_family;
	uint16_t sin6_port;
	uint32_t sin6_flowinfo;
	uint8_t sin6_addr[16];
	uint32_t sin6_scope_id;
};
static_assert(sizeof(in6_rtb_aux) == 28);
static_assert(offsetof(in6_rtb_aux, sin6_addr) == 8);

// Table option bit 0: a multicast table, with the all-nodes and ff00::/8
// permanent routes. Bits 2 to 15 must be clear.
constexpr uint16_t IN6_RTB_MCAST = 0x1;
constexpr uint16_t IN6_RTB_FLAGS_VALID = 0x3;
constexpr uint32_t IN6_RTB_PERM_ROUTES = 2;
constexpr uint32_t IN6_RTB_PERM_ROUTES_MCAST = 4;

// The table operation of family 28: 1 add (after the table was
// allocated), 3 delete (before it is freed); others 45.
[[nodiscard]] int ip6_rttable_op(rtb *t, int op, int flags, int deftype);
// Makes whichever permanent next hops the table lacks: 0 or 12.
[[nodiscard]] int ip6_add_all_perm_nh(rtb *t, iff *f);
// Tree release callback of a half-built table.
void ip6_delete_perm(void *ignored, rt *r);
// A table's permanent next hop of the type, or the table next hop into
// the IPv6 table numbered tindex: 2, 12 or 45 (other types).
[[nodiscard]] int ip6_getnh(rtb *t, int type, uint32_t index, uint32_t tindex, rnh **out);
// The next-hop request of the local family: permanent and table next
// hops (22 when a change is asked of them).
[[nodiscard]] int in6_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
// Releases a next hop of the local family by its type.
void ip6_nhfree(rnh *nh);
// A unit's family joins (1) or leaves (3) all of IPv6 multicast.
[[nodiscard]] int ip6_ifmulticast(rtb *t, iff *f, int op);

// Outputs of the permanent next hops; each consumes the packet.
int in6_recv_output(rnh *nh, mbuf *m, int flags);
int in6_mcast_output(rnh *nh, mbuf *m, int flags);
int in6_mdiscard_output(rnh *nh, mbuf *m, int flags);
int in6_reject_output(rnh *nh, mbuf *m, int flags);

extern const rtb_request ip6_rtb, vlx_pvt1_ip6_rtb;
extern const iff_procs ip6null_procs;
extern const rt_procs ip6_route_procs;

} // namespace kernel
