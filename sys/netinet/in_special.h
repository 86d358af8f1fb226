#pragma once
// IPv4 next hops that end inside the router or refuse a packet (receive,
// broadcast, all-hosts, multicast discard, reject, prohibit), the local
// next hops of each table's local addresses, and the two lookups socket
// traffic makes before the route table: the table choice and a longest
// match that follows table next hops. Everything runs under Giant.

#include "net/rnh/rnh.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct rt;
struct rtb;
struct net_request;
struct iff;

// Output routines: (next hop, packet, flags); flag 1 means received. The
// packet is always consumed.
int in_recv_output(rnh *nh, mbuf *m, int flags);
int in_bmcast_output(rnh *nh, mbuf *m, int flags);
int in_mdiscard_output(rnh *nh, mbuf *m, int flags);
int in_reject_output(rnh *nh, mbuf *m, int flags);

// Table-walk callback of the table delete: removes clone routes.
int in_remove_clone(void *table, rt *r);

// A local next hop (type 8): one per address and table, shared by every
// configuration of the address there.
struct in_nhlocal_rnh {
	rnh base;
	uint32_t inl_usecount;
	patnode inl_node;		// in the table's local-address tree
	uint8_t inl_sin[16];		// IPv4 socket address; the key at 4
};
static_assert(offsetof(in_nhlocal_rnh, inl_usecount) == 108);
static_assert(offsetof(in_nhlocal_rnh, inl_sin) - offsetof(in_nhlocal_rnh, inl_node) ==
    sizeof(patnode));

// The table's local-address tree, kept in its family words.
patroot *in_rtb_localtree(rtb *t);

// Finds or makes the local next hop of addr in the table of family f:
// 22 without out, 2 without family, table or local family, 12 when it
// cannot be made (nothing is left half made). req: the request served
// (net/net_request.h; null, the kernel acting).
[[nodiscard]] int in_nhlocal_generic(const net_request *req, const uint8_t *addr, iff *f,
    rnh **out, uint32_t route_ifl, rnh_output_t output, uint8_t flags);
[[nodiscard]] int in_nhlocal(const net_request *req, const uint8_t *addr, iff *f, rnh **out);
// The index a new local next hop takes (0: any). On a replica serving an
// address request, the master's index; a request that is not one is
// refused with 22.
[[nodiscard]] int in_nhlocal_getnhidx(const net_request *req, const uint8_t *addr, iff *f,
    uint32_t *out, rtb *t);
// Drops one use; the last removes the route, the tree entry and the
// address record. 22 for a next hop that is not a local one.
[[nodiscard]] int in_nhfree(rnh *nh, iff *f);

// What a socket's control block contributes to the table choice; the
// transport fills it from its PCB.
struct in_pcb_rtb {
	uint32_t bound_ifl;	// bound logical interface, 0 none
	uint16_t rtbindex;	// route-table option, 0 none
	uint8_t lrid;		// the socket's logical router, 255 none
};
rtb *in_rtb_lookup(int af, const in_pcb_rtb *pcb, uint32_t bound, uint16_t tindex,
    uint32_t pinned);
// Longest match that follows table next hops (at most 16); with flag,
// the route in the starting table that led into another table.
rt *in_src_rtlookup(int type, const uint8_t *addr, uint32_t ifl, rtb *t0, int flag);

} // namespace kernel
