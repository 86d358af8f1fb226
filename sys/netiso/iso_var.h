#pragma once
// The ISO family on the interface model: its link procedure table, its
// route tables and their auxiliary records, the choice of a table and of
// a primary address, and the family's lookups of interfaces.

#include "net/if_var.h"
#include "netiso/iso.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;
struct rt;
struct rtb;
struct rtb_request;
struct rt_procs;
struct socket;
struct iff_config_req;

// The link procedure table of an ISO family: the ten family slots, then
// output and the sender's link address of a received frame.
struct iso_link_procs {
	iff_procs base;
	int (*output)(ifl *l, mbuf *m, const iso_link_address *dst);
	int (*sdl)(iff *f, mbuf *m, iso_link_address *out);
};
static_assert(sizeof(iso_link_procs) == 48);

// A table's auxiliary record: its primary address (length 0: none).
struct iso_rtb_aux {
	iso_sockaddr ira_primary;
};
static_assert(sizeof(iso_rtb_aux) == 32);

extern const iso_link_procs isonull_procs;
extern const iso_link_procs iso_loop_procs;
// The ISO family's binding on loopback units (its link table iso_loop_procs).
[[nodiscard]] int iso_loop_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
extern const rt_procs iso_route_procs;
extern const rtb_request iso_rtb;

// The link table of a family, or null when it carries a plain one.
const iso_link_procs *iso_procs_of(const iff *f);
// The ISO family of the packet's receiving interface.
iff *iso_recv_family(const mbuf *m);
// The table of an ISO family, or null.
rtb *iso_family_table(const iff *f);
// The table's local ISO family (on its ".local." unit), or null.
iff *iso_local_family(const rtb *t);

void iso_init();
[[nodiscard]] int iso_rttable_op(rtb *t, int op, int flags, int deftype);
[[nodiscard]] int iso_add_all_perm_nh(rtb *t, iff *f);
[[nodiscard]] int iso_getnh(rtb *t, int type, uint32_t index, uint32_t tindex, rnh **out);
[[nodiscard]] int clnp_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
void clnp_nhfree(rnh *nh);
// The next-hop request of links whose neighbours the routing socket does
// not make (ATM): 45; a family that is not ISO's 22.
[[nodiscard]] int iso_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
// A next-hop request carrying label data (tag) answers with the labelled
// next hop the MPLS layer derives from the family's own next hop parent,
// addr the request's address record or null: the parent unicast (22),
// only the pops toward the customer (45), no MPLS layer 45; *out null on
// an error. Without label data parent itself.
[[nodiscard]] int iso_labelled_nh(iff *f, rnh *parent, const uint8_t *addr, const void *tag,
    rnh **out);
// The table of a socket or a packet: by interface, by table index, by
// the block's bound table, by its socket's logical router, else logical
// router 0's default. pcb_rtb is the block's bound table index (0: none),
// lrid the socket's logical router (255: none).
rtb *iso_rtb_lookup(uint16_t pcb_rtb, uint8_t lrid, uint32_t iflidx, int rtbindex);
// The table's primary address; without table or record a static one-byte
// zero address, rewritten on each such call.
const iso_address *iso_primary(const rtb *t);
int iso_reject_output(rnh *nh, mbuf *m, int flags);
int iso_recv_output(rnh *nh, mbuf *m, int flags);
int iso_null_output(ifl *l, mbuf *m, const iso_link_address *dst);
int iso_null_sdl(iff *f, mbuf *m, iso_link_address *out);
int iso_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *prefix, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t flags, const uint8_t *gw, rt **out);
int iso_mfilter(iff *f, int op, uint16_t plen, const uint8_t *group);
int iso_iffchange(iff *f, uint32_t mtu, uint64_t flags, uint64_t flags2);
// A change of the link address asks nothing of a family without
// neighbour next hops; the Ethernet binding renews its own
// (iso_ether_ifaddrchange).
void iso_ifaddrchange(iff *f);

// The packet and its next hop into the second stage: a reference is
// taken for the queue; 0, or 55 when the queue is full (packet dropped).
int clnp_second_stage(mbuf *m, rnh *nh);

} // namespace kernel
