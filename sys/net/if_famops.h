#pragma once
// What the interface core asks of an address family that only the family
// can answer. Each family registers its record at start-up and the core
// finds it by family number; a family without a record, or a record with
// an empty slot, has nothing to add there.

#include "sys/types.h"

namespace kernel {

struct ifa;
struct iff;
struct ifl;
struct rt;
struct rtb;

struct iff_family_ops {
	// Before a family joins a unit: EEXIST when the unit already keeps
	// multicast memberships of the family in another route table than
	// the family's; 0 otherwise.
	int (*mcast_check)(iff *f, ifl *l);
	// The local route of the family's table that covers the 16-byte
	// prefix of one of its addresses, or null: its next hop is the
	// address's prefix next hop.
	rt *(*prefix_route)(iff *f, const uint8_t *prefix);
	// The family's part of an address's destination change in table t
	// (flags bit 0: down); always 0.
	int (*ifdest_change)(ifa *a, rtb *t, uint8_t flags);
	// An address of the family in full where the record's 16 bytes are
	// too few (ISO NETs run to 20): its bytes into out (room for
	// IFA_ADDR_MAX) and its length in bits; 0 for the record's own.
	uint16_t (*local_addr)(const ifa *a, uint8_t *out);
};

constexpr int IFA_ADDR_MAX = 20;

// An address as the messages report it: its bytes into out (room for
// IFA_ADDR_MAX) and its length in bits, the family's full form where it
// keeps one, else the record's 16 bytes at host_plen.
uint16_t iff_ifa_local(const ifa *a, uint16_t host_plen, uint8_t *out);

// Registers (or with null removes) the record of family af, 1 to
// AF_MAX_RT; a number out of range panics.
void iff_family_register(int af, const iff_family_ops *ops);
// The record of family af, or null.
const iff_family_ops *iff_family_find(int af);

} // namespace kernel
