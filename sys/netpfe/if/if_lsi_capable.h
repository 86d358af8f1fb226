#pragma once
// Which families can feed VPN and VPLS labels to the lsi device: core-
// facing MPLS families on units whose forwarding engine can look such
// labels up carry the mark, and their devices (an aggregate's, and its
// member links') get the lsi statistics blocks. The interface core asks
// as every family attaches (op 1) and detaches (any other op).

#include "sys/types.h"

namespace kernel {

struct ifl;
struct iff;

// The mark in a family's low flag word.
constexpr uint64_t IFFF_LSI_CAPABLE = 0x10000000;

// Whether the unit's forwarding engine can look lsi labels up, by the
// product, the device's media type and link encapsulation.
bool lsi_capable_ifl(const ifl *l);
// An MPLS family (37) bound to its logical router's default MPLS table.
bool core_facing_iff(const iff *f);
// Marks or unmarks f, or the MPLS family of the aggregate unit a member
// family (45) names, and gives the devices their statistics. Always 0.
int lsi_capable_iff(int op, iff *f);

} // namespace kernel
