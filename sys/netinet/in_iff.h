#pragma once
// What the interface model asks of the IPv4 and IPv6 layers when a family
// comes or an address is reported: the multicast check of a family's
// table, and the local route of an IPv6 prefix.

#include "sys/types.h"

namespace kernel {

struct iff;
struct ifl;
struct rt;

// A multicast layer keeps an interface multicast record per unit with
// memberships; it installs the lookup of that record's route-table index
// (false when the unit has none). Without a multicast layer no unit has
// memberships.
using in_mif_rtb_fn = bool (*)(uint32_t iflidx, uint16_t *rtbindex);
extern in_mif_rtb_fn in_mif_rtb;
extern in_mif_rtb_fn in6_mif_rtb;

// 17 when the unit already has memberships in another table than the
// family's; 0 otherwise (and for families of other numbers).
[[nodiscard]] int in_mcast_check_iff(iff *f, ifl *l);
[[nodiscard]] int in6_mcast_check_iff(iff *f, ifl *l);

// The local route (type 9) of the family's table that covers the 16-byte
// prefix, or null.
rt *ip6_rtmatch_sraddr(iff *f, const uint8_t *prefix);

// Registers both families' records with the interface core
// (net/if_famops.h): the multicast checks, and IPv6's prefix routes and
// destination changes.
void in_iff_register();

} // namespace kernel
