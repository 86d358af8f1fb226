#pragma once
// The labelled next hops the WAN members make: the base record, the
// descriptor, then the member's fields: the parent's index, the gateway
// record when one was given (IPv4: length 16, family 2; IPv6: length 28,
// family 28; ISO: the given record as long as its first byte says, at
// most the field; the next hop's address then designates it), and the parent
// itself, which the labelled next hop holds a reference on until it is
// freed (some families keep no reference of their own on their next
// hop).

#include "nettag/tag_desc.h"
#include "net/rnh/rnh.h"
#include "sys/socket.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct rtb;

struct tag_member_nh {
	rnh base;
	tagt desc;
	uint32_t parent;
	uint8_t gw[28];
	rnh *held;
};
static_assert(offsetof(tag_member_nh, desc) == sizeof(rnh));
static_assert(offsetof(tag_member_nh, parent) == sizeof(rnh) + sizeof(tagt));

// Fills a new member next hop of parent (gw: an address of family af, or
// null): its fields, the parent held, unicast with output, attached.
void tag_member_attach(rnh *made, rnh *parent, int af, const uint8_t *gw, rnh_output_t output);
// The common member allocation: the parent must be unicast (22); the next
// hop is shared or made through the common allocation (with the request's
// index, 0 for any) and attached. 0 or the allocation's error, *out null
// then.
[[nodiscard]] int tag_member_nhalloc(rnh *parent, const uint8_t *tag, int af, const uint8_t *gw,
    uint32_t index, rnh_output_t output, rnh **out);
// The members of the families whose labelled next hops only pop toward
// the customer (IPv6, ISO, IPv4 on IP-IP units): the parent must be unicast (22), the
// descriptor's operation one of those pops (else 45); then made as
// tag_member_nhalloc does, with a discard output (only the engines send
// through them).
[[nodiscard]] int tag_pe_ce_nhalloc(rnh *parent, const void *tag, int af, const uint8_t *gw,
    rnh **out);
// Their resolve: the operation first (45), then an address length of 0
// or the family's whole address (else 22), which is the gateway.
[[nodiscard]] int tag_pe_ce_nhresolve(rnh *parent, const void *tag, int af, uint16_t plen,
    const uint8_t *gw, rnh **out);
// The request and resolve slots of such a family of address family AF
// (AF_INET, AF_INET6).
template <int AF>
int
tag_pe_ce_request(iff *, rnh *parent, rnh **out, const void *tag)
{
	return tag_pe_ce_nhalloc(parent, tag, AF, nullptr, out);
}
template <int AF>
int
tag_pe_ce_resolve(rtb *, rnh *parent, uint16_t plen, const uint8_t *gw, rnh **out,
    const void *tag)
{
	return tag_pe_ce_nhresolve(parent, tag, AF, plen, gw, out);
}
// The last reference of a member next hop went: its entry, the record,
// then the hold on the parent.
void tag_member_release(rnh *nh);

} // namespace kernel
