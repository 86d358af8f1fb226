#pragma once
// The preferred record of each group of a family's address records, the
// records that share one subnet (destination) next hop, as a record
// starting the group takes it, as it passes on when a record leaves and
// as it follows the records' requests. The group's first record owns it.
// How a record joins inside a group stays the family's.

#include "net/ifa_elect.h"

namespace kernel {

constexpr uint16_t IFA_REQ_PREFERRED = 0x2;	// requested: wins its group
constexpr uint16_t IFA_PREFERRED = 0x40;	// its group's preferred record

// n starts its group: alone (head null), or in front of head, and then
// owns the group's records. Alone it is preferred when it has a subnet
// next hop and not its own link address; in front, when it asks for it,
// or lacks its own link address while the preferred record does not ask.
// The group's preferred record after (null when none).
ifa *ifa_group_lead(const ifa_family *fam, ifa *n, ifa *head, ifa_reports *c);
// Takes d off f's list, told as detaching on a device with an index:
// false when it was not on the list.
bool ifa_unlink(iff *f, ifa *d);
// d left f's list. When d owned its group the next record owns the rest;
// when d was preferred, the first record with a local address that asks
// for it (not one with its own link address when d owned the group), else
// the first with a local address and without, is: that record, or null.
ifa *ifa_group_deleted(const ifa_family *fam, iff *f, ifa *d, ifa_reports *c);
// r's requests changed: in its group the first record with a local
// address and without its own link address that asks for it, else the
// first such, becomes preferred: that record, or null when it stayed.
ifa *ifa_group_changed(const ifa_family *fam, ifa *r, ifa_reports *c);

} // namespace kernel
