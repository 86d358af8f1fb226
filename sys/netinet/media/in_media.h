#pragma once
// What the IPv4 bindings of the WAN media share: the family's own next
// hop made on first use (the unnumbered next-hop request), the address
// request of the bindings without neighbours (a local next hop and a
// subnet route through a unicast next hop of the family), the down and
// busy checks in front of every output, and the send behind a link
// header (fragmented above the family MTU). Everything runs in the
// network stack's context under its serialisation; nothing here locks.

#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "net/rnh/rnh.h"
#include "netinet/in_procs.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

MALLOC_DECLARE(M_SOCKET);

struct mbuf;
struct ifa_req;
struct net_request;

// The smallest family MTU a request may give: 1 to 63 are refused (0 is
// the default).
constexpr uint32_t IN_MEDIA_MIN_MTU = 64;
constexpr bool
in_media_mtu_refused(uint32_t mtu)
{
	return mtu >= 1 && mtu < IN_MEDIA_MIN_MTU;
}

// The index a next hop made while executing routing-socket request req
// takes: on a mirrored kernel the one its additional data records for
// item `item` of a request of message type `type` (8 address), else 0
// (a new one).
uint32_t in_media_nhindex(const net_request *req, uint8_t type, uint32_t item);


// nhrequest contract of the bindings with one family next hop: an op that
// iff_nh_op_bad refuses 22; a type other than unicast 0 with no next hop; otherwise the family's
// next hop (in_iff ii_nh), made on first use with `output` (unicast, the
// request's index, the unit's private range, kernel flag 0x8, attached)
// and held by the family with a reference of its own, then referenced
// once more per request. 12 without memory.
[[nodiscard]] int in_media_unnum_nexthop(iff *f, int op, int type, uint32_t index,
    rnh_output_t output, rnh **out);
// The labelled next hop of a point-to-point parent for the request's
// label descriptor, made by the label layer (gw: the IPv4 gateway, or
// null; index: the request's, 0 for any); 45 while that layer is not
// there.
[[nodiscard]] int in_media_labelled_nh(rnh *parent, const void *tag, const uint8_t *gw,
    uint32_t index, rnh **out);
// A labelled request of a binding with one family next hop: the family's
// next hop made (or found) by the binding's own request without labels
// and with no index of its own (the request's index is the labelled next
// hop's), then its labelled next hop, which the request holds instead;
// with pe_ce one that only pops toward the customer (45 for others).
using in_media_nhrequest_fn = int (*)(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);
[[nodiscard]] int in_media_labelled_request(in_media_nhrequest_fn request, iff *f, int op,
    int type, uint32_t index, const uint8_t *gw, const void *tag, rnh **out,
    bool pe_ce = false);
// The nhresolve slot of such bindings: only a labelled gateway (address
// length 0 or 32, else 22) resolves, through the next hop found; without
// a descriptor the table's own resolve runs (none: 2).
[[nodiscard]] int in_media_labelled_resolve(rtb *t, rnh *found, uint16_t plen,
    const uint8_t *addr, rnh **out, const void *tag);
// The same for the bindings whose labelled next hops only pop toward the
// customer: the operation checked first (45).
[[nodiscard]] int in_media_pe_ce_resolve(rtb *t, rnh *found, uint16_t plen,
    const uint8_t *addr, rnh **out, const void *tag);
// The family's delete of that next hop: its labelled next hops
// forgotten, detached (a discard while still held), then the family's
// own reference dropped: freed once its last holder lets go.
void in_media_family_nh_drop(iff *f);
// A family's delete: that next hop dropped, the family detached and freed.
int in_media_family_delete(iff *f);

// The address request of the bindings without neighbours. A member gives
// its next-hop output, its route flags, the mask of request flags it
// keeps and, for the log lines, its routine's name (null: none).
struct in_media_ifa_member {
	rnh_output_t output;
	uint16_t rt_flags;
	uint16_t flag_mask;
	const char *name;
	bool check_zero;	// the must-be-zero arguments are checked (22)
	bool labelled;		// the destination next hop's labelled twins go with it
	// The subnet's next hop, not attached (null: a unicast one with
	// `output`); nothing left allocated on failure.
	rnh *(*subnet_nh)(iff *f, const uint8_t *dst, uint32_t index, ifa *a);
	// Releases such a next hop (null: in_media_nhdrop).
	void (*subnet_nh_drop)(rnh *nh);
	// Whether the address takes /32 routes to its subnet's broadcast
	// (type 11) and network (receive) addresses; null: never.
	bool (*bcast_routes)(iff *f, const ifa_req *rq);
	// Told of the subnet route before the last address of the subnet takes
	// it away (the member's host routes under it go first); may be null.
	void (*subnet_gone)(iff *f, rtb *t, rt *subnet);
	// Flag changes (operation 2) are taken; else 45.
	bool changes;
	// The local address's next hop (null: in_nhlocal).
	int (*nhlocal)(const net_request *req, const uint8_t *addr, iff *f, rnh **out);
	// The walk step that gives the unit's routes under a subnet the
	// subnet's new owner when its primary address moves (null: only the
	// subnet's next hop follows).
	int (*rtchange)(void *owner, rt *r);
};
[[nodiscard]] int in_media_ifarequest(const in_media_ifa_member &m, iff *f, int op,
    const ifa_req *rq, ifa **out);
// The subnet of address a now named by p (null: unchanged): the routes
// under it through the walk step (null: none), then its next hop.
void in_media_owner_moved(int (*rtchange)(void *, rt *), iff *f, rtb *t, ifa *a, ifa *p);
// A bcast_routes test: the request carries a broadcast argument.
bool in_media_bcast_requested(iff *f, const ifa_req *rq);

// Output checks: device down (state bits 0x0b) or, with family_bit, the
// family hard down (else the unit down): 50; transmitter busy: a device
// output drop and 55. The packet is freed on an error.
[[nodiscard]] int in_media_down_check(iff *f, mbuf *m, bool family_bit);
// The steps in front of a send: those checks, for a packet to a next hop
// with flags bit 0 the forwarding step, then the output features with
// flags. True when the packet goes on; false when it was taken, with
// *error what the output returns.
[[nodiscard]] bool in_media_out_ready(iff *f, rnh *nh, mbuf *m, int flags, bool family_bit,
    int *error);
// Sends m through f's unit behind hdrlen bytes of hdr (none: 0), cut into
// fragments (with fragflags) above the family MTU; the packet's output
// index is the unit's, and with count what left is counted on the unit.
// Takes m.
int in_media_send(iff *f, mbuf *m, int fragflags, const uint8_t *hdr, int hdrlen, bool count);
// The bundles' send: the features, then the bundle's cookie header from
// its builder, put in front by the builder itself within the family MTU
// or in front of each fragment above it; with a non-zero rcvidx every
// packet and fragment carries it. Builder and fragmentation errors come
// back as they are; what left is counted on the unit. Takes m.
int in_media_cookie_send(iff *f, mbuf *m, int flags, int fragflags, wan_cookie_fn add,
    uint32_t rcvidx);
// That send after the features, for family af (2 or 28): frag cuts a
// packet behind the header (0 with the list in *chain; m taken). With
// whole the packet goes in one piece whatever its length.
using in_media_frag_fn = int (*)(mbuf *m, int fragflags, uint32_t mtu, int hdrlen,
    const uint8_t *hdr, mbuf **chain);
int in_media_cookie_out(iff *f, mbuf *m, int af, int fragflags, wan_cookie_fn add, uint32_t rcvidx,
    bool whole, in_media_frag_fn frag);
// The outputs of the bundles, around their send: unicast (the unit's
// down bits, the forwarding step, send with the output flags as both
// flags) and multicast (the family's hard-down bit, send with 0 and 2).
using in_media_send_fn = int (*)(iff *f, mbuf *m, int flags, int fragflags);
int in_media_rnhoutput(rnh *nh, mbuf *m, int flags, in_media_send_fn send);
int in_media_moutput(iff *f, mbuf *m, in_media_send_fn send);
// The nhfree slot of the bindings with one family next hop: the family
// forgets it, its labelled next hops go, it is freed.
void in_media_nhfree(rnh *nh);
// The names it goes by in those bindings.
inline constexpr auto in_mfr_nhfree = in_media_nhfree, in_mlppp_nhfree = in_media_nhfree,
		      in_vp_nhfree = in_media_nhfree;
// Adds a sent packet to the unit's output counters.
void in_media_count(ifl *l, uint32_t bytes, uint32_t packets);

// A next hop of the type to dst through f, owned by address record a,
// with the destination's IPv4 socket address (M_SOCKET, 16 bytes, family
// 2); not attached. Null without memory, nothing left allocated.
rnh *in_media_nhalloc(rnh_output_t output, uint8_t type, iff *f, const uint8_t *dst,
    uint32_t index, ifa *a);
// Detaches such a next hop and frees its socket address.
void in_media_nhdrop(rnh *nh);

} // namespace kernel
