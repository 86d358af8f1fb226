#pragma once
// Resolve and hold next hops. A resolve next hop sits on a subnet route
// and stands for every address of the subnet whose link-level address is
// not known yet; a packet that reaches it asks the family's resolver, and
// meanwhile a host route with a hold next hop queues a few packets for a
// bounded time. Resolution changes the host route's next hop and sends
// the held packets; the time-out deletes the route and drops them.
// No locks of their own: every change runs serialised by the network
// stack's lock, the time-out callout included.

#include "net/rnh/rnh.h"
#include "net/route/route.h"

namespace kernel {

struct mbuf;

// The block a creator hands in.
struct rtr_params {
	uint16_t rtp_host_plen;		// the length of a host route of the family
	uint8_t rtp_hold_limit;		// packets a hold next hop queues
	uint8_t rtp_hold_time;		// seconds; 0 means RTR_DEFAULT_HOLD_TIME
};
static_assert(sizeof(rtr_params) == 4);
constexpr uint8_t RTR_DEFAULT_HOLD_TIME = 10;

// Asks the family to resolve addr: 0 with *host the host route when it is
// already known (or null while resolution goes on), or an error number.
using rtr_resolver_t = int (*)(void *arg, rnh *resolve, uint32_t rcv_ifl, uint16_t plen,
    const uint8_t *addr, rt **host);

struct rnh_resolve {
	rnh base;
	rtr_params rr_params;
	rtr_resolver_t rr_resolver;
	void *rr_arg;			// the resolver's argument: the next hop's identity
	rtb *rr_table;
};

struct rnh_hold {
	rnh base;
	mbuf *rh_head;			// held packets, oldest first, through nextpkt
	mbuf *rh_tail;
	rnh_resolve *rh_resolve;	// null once the resolve next hop is gone
	rtb *rh_table;
	uint8_t rh_limit;
	uint8_t rh_count;
	uint32_t rh_expiry;		// seconds of uptime
	rnh_hold *rh_prev;		// rtr_timeout_list, earliest expiry first
	rnh_hold *rh_next;
	rtdata rh_data;			// the host route's data: rtr_data
};

// The route-data record of the host routes made here.
constexpr uint16_t RTR_DATA_KIND = 7;

// Pulls the destination (host prefix length bits) out of a packet: the
// family's prefix-extraction routine, registered per family.
using rtr_extract_t = int (*)(rtb *t, mbuf *m, uint16_t plen, uint8_t *addr);
extern rtr_extract_t rtr_prefix_extract[RT_NAF];

extern rnh_hold *rtr_timeout_list;
extern uint32_t rtr_timeout_time;
extern uint32_t rtr_hold_discard;
extern int enable_iri_arp;

rt *rtr_add(rtb *t, uint16_t plen, const uint8_t *prefix, uint8_t rtype, uint32_t ifindex,
    uint8_t nhflags, ifa *addr, const rtr_params *params, rtr_resolver_t resolver, void *arg);
rnh *rtr_nhalloc(rtb *t, iff *f, ifa *addr, uint32_t index, uint8_t flags,
    const rtr_params *params, rtr_resolver_t resolver, void *arg);
// What a routing daemon's route request carries for a resolve next hop.
struct rtr_nhblock {
	rtr_params params;
	rtr_resolver_t resolver;
	void *arg;
};
[[nodiscard]] int rtr_nhrequest(rtb *t, uint16_t plen, uint8_t type, uint32_t index, int kind,
    const rtr_nhblock *blk, rnh **result);
void rtr_delete(rtb *t, rt *subnet);
void rtr_user_delete(rt *route);
void rtr_detach_nh_ident(rt *route);
rt *rtr_resolve(rnh *resolve, const uint8_t *addr, uint16_t plen, uint32_t ifindex);
int rtr_output(rnh *nh, mbuf *m, int flags);
int rtr_hold_output(rnh *nh, mbuf *m, int flags);
int rtr_clone_change(rtb *t, int op, rt *host, rnh *nh);
void rtr_timeout(rnh_hold *hold, uint32_t seconds);
void rtr_do_timeout();
// What a routing socket does with the routes it installed for resolution
// when it closes: the resolve kind's own routines, which rtr_init sets at
// start-up and the socket reads; without them the socket only forgets its
// entries.
struct rtr_hooks {
	int (*rtr_delete)(rtb *table, void *object);
	void (*rtr_detach_nh_ident)(void *object);
	bool (*is_private)(void *object);
};
extern const rtr_hooks *rts_rtr_hooks;
// Sets rts_rtr_hooks: a closing socket's resolve routes are deleted here.
void rtr_init(void *);

} // namespace kernel
