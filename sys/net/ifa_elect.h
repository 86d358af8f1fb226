#pragma once
// The family primary and the route-table primary of a family's sorted
// address records, elected after a record was added, removed or had its
// requests changed, alike for every family, with the group preference
// (net/ifa_group.h) and the reports that follow. The family keeps its list,
// its order and its subnet groups; its data says how wide an address is,
// which addresses never become primary, which family a table designates
// and where the table primary's address is published. Runs inside the
// address requests, which the interface layer serialises.

#include "sys/types.h"

namespace kernel {

struct ifa;
struct iff;
struct rtb;

// The flag bits every family gives one meaning.
constexpr uint16_t IFA_REQ_PRIMARY = 0x1;	// requested: wins the family primary
constexpr uint16_t IFA_OWN_LINK = 0x8;		// its own link address: never a primary
constexpr uint16_t IFA_TABLE_PRIMARY = 0x20;	// the route table's primary
constexpr uint16_t IFA_FAMILY_PRIMARY = 0x80;	// the family's primary

struct ifa_family {
	int af;				// the route family of its tables and units
	uint8_t addrlen;		// address bytes, compared whole
	// Whether a belongs to n's group, the records that share n's subnet
	// next hop (false when n has none).
	bool (*same_group)(const ifa *a, const ifa *n);
	// An address that never becomes the family's primary by its value.
	bool (*reserved)(const iff *f, const ifa *a);
	// The family whose primary stands in for the table's.
	iff *(*designated)(const rtb *t);
	// Publishes the table primary's address (zeros for none).
	void (*publish)(rtb *t, const uint8_t *addr);
	// A stand-in of another family marks the table as on the loopback
	// device when its own family is; else never.
	bool standin_loopback;
	// Tells the family of a record added (op 1), changed (2) or deleted
	// (3) before the reports; null: nothing to tell.
	void (*notice)(int op, iff *f, ifa *a);
};

// Records whose election bits changed, each told once.
struct ifa_reports {
	ifa *r[6] = {};
	void add(ifa *a);
	// ifa_changed_secondary for each but except.
	void tell(const ifa *except) const;
};

// The record carrying IFA_FAMILY_PRIMARY, or null.
ifa *ifa_family_primary(const iff *f);
// Whether f's unit is on the loopback device, or on a device with an index.
bool ifa_on_lodev(const iff *f);
bool ifa_devindexed(const iff *f);
// Whether a may be f's primary.
bool ifa_candidate(const ifa_family *fam, const iff *f, const ifa *a);
// The first candidate; with want_req the first carrying IFA_REQ_PRIMARY
// when one does.
ifa *ifa_first_candidate(const ifa_family *fam, const iff *f, bool want_req);

// n was just linked into f's list and took its place in its group: it
// may win the family primary and then the table's (the loopback device
// first, then the designated family, then the lowest unit index); the
// family is told (op 1), the records whose bits changed reported, and n
// attached on a device with an index.
void ifa_joined(const ifa_family *fam, iff *f, ifa *n, ifa_reports *c);
// Takes d off f's list, and the group's preference and the primaries it
// held pass on (the family told, op 3): the group's new preferred record,
// null when it did not change or d was not on the list.
ifa *ifa_delete(const ifa_family *fam, iff *f, ifa *d);
// r's requests changed: its group's preference and the family primary
// follow them (the family told, op 2). The group's new preferred record,
// null when it did not change or r has no local address.
ifa *ifa_change(const ifa_family *fam, iff *f, ifa *r);

} // namespace kernel
