#pragma once
// What aggregated Ethernet adds to an aggregate unit's statistics: each
// described member's LACP counters and state, read from the bundle's port
// of the same slot as the request completes.

#include "sys/types.h"

namespace kernel {

struct agg_statblk;
struct aeifd_lacp;
struct ifd;
struct ifl;

// Fills the LACP part of every valid member record of the first nslots.
// With LACP off only the packet counters and the mode are the port's; the
// states read current, not periodic, collecting and distributing.
void ae_stat_fill_lacp(agg_statblk *blk, const aeifd_lacp *b, uint32_t nslots);

// The driver's unit-statistics reply hook of bundle units: member records
// are placed by the slot of the member unit's device, when that unit is
// in this bundle unit.
[[nodiscard]] int if_pfe_ae_iflstat_ipc(ifd *d, ifl *l, void *reply, int index);

} // namespace kernel
