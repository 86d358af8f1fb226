#pragma once
// The routes a routing socket installed for next-hop resolution, removed
// when the socket closes; and the resolve requests (plain message type 11)
// the kernel sends that socket when a packet hits such a route.

#include <cstddef>

#include "net/rnh/rnh_resolve.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/types.h"

namespace kernel {

struct rnh;
struct rt;
struct rtb;
struct rtcb;

// One object a socket created for resolution (M_RTABLE).
struct rtcb_route {
	rtcb_route *rr_next;	// newest first
	void *rr_object;
	rtb *rr_table;
};

// 0; 22 for a null argument; 17 when the object is already listed; 12
// without memory.
[[nodiscard]] int rtcb_add_route(rtcb *cb, void *object, rtb *table);
void rtcb_delete_route(void *object, rtcb *cb);
// At detach: each object is deleted through the resolver, or on a backup
// routing engine (for a shared object) only its identity is detached.
void rtcb_delete_allroutes(rtcb *cb);
int rtcb_route_count(rtcb *cb);

// The resolver's side, rts_rtr_hooks, is the resolve next-hop kind's
// (net/rnh/rnh_resolve.h); without it the entries are only forgotten.

constexpr uint8_t RTS_RESOLVE_TYPE = 11;
constexpr uint8_t RTS_RESOLVE_VERSION = 89;
constexpr uint32_t RTS_RESOLVE_MAX_ADDR = 20;	// the longest family address, 160 bits

// The resolve request: 40 bytes, then the address in 32-bit words.
struct rts_resolvem {
	rts_msghdr hdr;		// version 89, type 11, op 1, origin 1, fixlen 40
	uint8_t af;		// the socket's protocol
	uint8_t pad0[3];
	uint32_t nh_index;	// the resolve next hop
	uint32_t ifindex;	// where the packet came in
	uint16_t zero;
	uint16_t addr_bits;
};
static_assert(sizeof(rts_resolvem) == 40);
static_assert(offsetof(rts_resolvem, af) == 24 && offsetof(rts_resolvem, nh_index) == 28 &&
    offsetof(rts_resolvem, ifindex) == 32 && offsetof(rts_resolvem, addr_bits) == 38);

inline uint32_t
rts_resolve_msglen(uint32_t bits)
{
	return 40 + 4 * ((bits + 31) / 32);
}

// Asks the socket to resolve addr. A null address means the route is going
// away: it leaves the socket's list (*route names it). Otherwise *route is
// cleared and the request is queued on the socket: 0, 22 on a replicated
// engine, without a socket or for an address over 160 bits, 55 without room or buffers, 12 when next hops
// are in their red zone.
int rts_resolve(rtcb *cb, rnh *nh, uint32_t ifindex, uint32_t addr_bits, const uint8_t *addr,
    rt **route);

} // namespace kernel
