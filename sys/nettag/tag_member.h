#pragma once
// The labelled next hops the WAN members make: the base record, the
// descriptor, then the member's fields: the parent's index, the IPv4
// gateway record when one was given (the next hop's address then
// designates it), and the parent itself, which the labelled next hop holds
// a reference on until it is freed (some families keep no reference of
// their own on their next hop).

#include "nettag/tag_desc.h"
#include "net/rnh.h"
#include "sys/types.h"

namespace kernel {

struct tag_member_nh {
	rnh base;
	tagt desc;
	uint32_t parent;
	uint8_t gw[16];
	rnh *held;
};
static_assert(offsetof(tag_member_nh, desc) == sizeof(rnh));
static_assert(offsetof(tag_member_nh, parent) == sizeof(rnh) + sizeof(tagt));

// Fills a new member next hop of parent (gw: 4 bytes or null): its fields,
// the parent held, unicast with output, attached.
void tag_member_attach(rnh *made, rnh *parent, const uint8_t *gw, rnh_output_t output);
// The last reference of a member next hop went: its entry, the record,
// then the hold on the parent.
void tag_member_release(rnh *nh);

} // namespace kernel
