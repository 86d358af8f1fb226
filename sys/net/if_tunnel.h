#pragma once
// Trackers of tunnel destinations. A tunnel family attaches a cookie to
// the tracker of its far end's route; the tracker gives the path MTU and
// whether the far end is reachable, and calls each cookie's route-change
// callback when a lowered path MTU comes in. Kept to what the IPsec
// services families ask until the tunnel media layer lands: the tracker
// reads its route once, at the attach, and learns of later changes only
// through if_tunnel_pmtu (a message-too-big naming the tunnel).
//
// Callers hold Giant (the request context and the packet paths both run
// under it).

#include "sys/types.h"

namespace kernel {

struct ifl;
struct rnh;
struct rt;
struct rtb;
struct if_tunnel;
struct tunnel_cookie;

constexpr uint32_t IF_TUNNEL_KEY_MAX = 16;
// The path MTU of a route whose next hop tells none.
constexpr uint32_t IF_TUNNEL_DEFAULT_MTU = 1500;
// Down states: 0 up; 1 no route to the destination; 2 a route that
// discards or rejects.
enum : int { IF_TUNNEL_UP = 0, IF_TUNNEL_NOROUTE = 1, IF_TUNNEL_UNREACH = 2 };
enum : int { IF_TUNNEL_ENCAP_ADD = 1, IF_TUNNEL_ENCAP_DELETE = 3 };

using if_tunnel_rtchange_t = void (*)(tunnel_cookie *c, uint32_t mtu, int down);

// A family's attachment to a tracker; embedded in the family record,
// owned by it.
struct tunnel_cookie {
	tunnel_cookie *tc_next;		// the tracker's attachments
	if_tunnel *tc_tracker;		// null while not attached
	ifl *tc_owner;
	if_tunnel_rtchange_t tc_rtchange;
	uint32_t tc_flags;
	// The unit the tunnel's packets leave through (the route's next
	// hop's), set by if_tunnel_set_encap_ifl; null when none.
	ifl *tc_encap;
	uint16_t tc_encap_cookie;	// 13 bits used
	uint16_t tc_decap_cookie;
};

// A tracker: one per (table, key), shared by its attachments and freed
// with the last of them.
struct if_tunnel {
	if_tunnel *it_next;
	rtb *it_table;
	uint8_t it_key[IF_TUNNEL_KEY_MAX];
	uint16_t it_bits;
	rt *it_route;			// the longest match at the attach, or null
	uint32_t it_pmtu;
	tunnel_cookie *it_cookies;
};

// The tracker of (table, key), made when there is none; null without
// memory or for a key longer than IF_TUNNEL_KEY_MAX bytes.
if_tunnel *if_tunnel_new(rtb *t, const uint8_t *key, uint16_t bits);
// Attaches the cookie to the tracker of (table, key) and gives its path
// MTU and down state: 0, 22 (no table, bad key, cookie attached) or 12.
[[nodiscard]] int if_tunnel_add(rtb *t, tunnel_cookie *c, const uint8_t *key, uint16_t bits,
    uint32_t *mtu, int *down);
// Moves an attached cookie to another tracker (the old one goes when it
// was the last attachment); the out values as for an add.
void if_tunnel_change(tunnel_cookie *c, if_tunnel *to, uint32_t *mtu, int *down);
// Detaches the cookie; nothing for one not attached.
void if_tunnel_delete(tunnel_cookie *c);
// Op 1: the encapsulating unit becomes the unit of the next hop given
// (none for null); op 3 clears it.
void if_tunnel_set_encap_ifl(tunnel_cookie *c, int op, rnh *nh);
// A lowered path MTU of a tracker: every attachment's callback hears of
// it. Nothing for a value that lowers nothing.
void if_tunnel_pmtu(if_tunnel *x, uint32_t mtu);
// The tracker of (table, key), or null.
if_tunnel *if_tunnel_find(rtb *t, const uint8_t *key, uint16_t bits);

} // namespace kernel
