#pragma once
// The IPv4 state of every route table: its auxiliary record, its eight
// permanent next hops and permanent routes, made and removed by the
// table operation the route-table layer calls for family 2.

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

// Table auxiliary record (M_RTABLE, zeroed): an IPv4 socket address of
// which only the address is written, the table's primary local address.
struct in_rtb_aux {
	uint8_t sin_len;
	uint8_t sin_family;
	uint16_t sin_port;
	uint8_t sin_addr[4];
	uint8_t sin_zero[8];
};
static_assert(sizeof(in_rtb_aux) == 16);
static_assert(offsetof(in_rtb_aux, sin_addr) == 4);


// IPv4 table flag word: bit 0 gives the table the multicast and broadcast
// permanent routes; bits 2 to 15 must be clear.
constexpr uint16_t IN_RTB_BMCAST = 0x1;
constexpr uint16_t IN_RTB_FLAGS_VALID = 0x3;
// Permanent routes: the default and 0.0.0.0/32, or five with bit 0.
constexpr uint32_t IN_RTB_PERM_ROUTES = 2;
constexpr uint32_t IN_RTB_PERM_ROUTES_BMCAST = 5;

// The table operation of family 2: 1 add (after the table was allocated),
// 3 delete (before it is freed); others 45. flags is the request's flag
// byte, deftype the requested next-hop type of the default route.
[[nodiscard]] int ip_rttable_op(rtb *t, int op, int flags, int deftype);
// Makes whichever of the eight permanent next hops the table lacks on the
// family, in slot order: 0 or 12 (those made so far stay).
[[nodiscard]] int ip_add_all_perm_nh(rtb *t, iff *f);
// Tree release callback: a permanent route leaves the ifstate queue and is
// freed.
void ip_delete_perm(void *ignored, rt *r);
// The family's next-hop request on a table: the table next hop (type 15)
// or a permanent one by type.
[[nodiscard]] int ip_getnh(rtb *t, int type, uint32_t index, rnh **out);

// The packet's destination cut to plen bits (the prefix procedure).
[[nodiscard]] int ip_prefix(rtb *t, mbuf *m, uint16_t plen, uint8_t *addr);
// The prefix procedure of tables snooped for layer-2 intercept: the
// destination and source (64 bits) of the packet's first buffer, then, on
// a packet with the intercept tag, its VLAN identifier in key bytes 8 and
// 9. The key holds at least 10 bytes. Errors as ip_prefix_extract's.
[[nodiscard]] int ip_snoop_prefix(rtb *t, mbuf *m, uint16_t plen, uint8_t *key);
constexpr int MTAG_L2_INTERCEPT = 46;

// Registers family 2 with the route-table layer and makes the built-in
// tables 0, 1 and 2; a failure panics.
void ip_rtable_init();
extern const rtb_request ip_rtb, vlx_pvt1_ip_rtb, vlx_pvt2_ip_rtb;

// The IPv4 procedures of each table's local family and of every table.
extern const iff_procs ipnull_procs;
extern const rt_procs ip_route_procs;

} // namespace kernel
