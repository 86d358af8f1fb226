#pragma once
// The routes the routing daemon points at a tunnel unit's receive next
// hop (a PIM decapsulation unit's Registers, a multicast tunnel's
// arriving packets): each carries a data record of kind 6 linked on the
// unit, so that the family's delete takes them all.

#include "net/route/route.h"
#include "sys/types.h"

namespace kernel {

struct tun_route_rec {
	rtdata_nh head;
	tun_route_rec *next;
	tun_route_rec **prev;
	uint8_t af;		// the family of the route's table
};

constexpr uint16_t RTD_KIND_TUNNEL_RECV = 6;
constexpr uint8_t RT_TUNNEL_RECV = 9, RT_TUNNEL_RECV_REPLICA = 12;

// A request for the route (plen, key) of route type 9 through ifindex in
// t over nh (route flags flags), its record on *list: op 1 add (17 when
// there is one), 2 add or find, 3 delete (49 when there is none); 12
// without memory. *out the route (none for a delete).
int tun_route_request(tun_route_rec **list, rtb *t, int op, uint16_t plen, const uint8_t *key,
    uint32_t ifindex, uint16_t flags, rnh *nh, rt **out);
// Deletes every listed route from the table it is in, with its record.
void tun_route_remove_all(tun_route_rec **list);
// A route type the daemon gives such routes: 9, or 12 on a replica.
bool tun_route_type_ok(uint8_t type);

} // namespace kernel
